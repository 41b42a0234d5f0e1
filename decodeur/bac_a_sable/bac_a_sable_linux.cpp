// The helper's limits and sandbox on Linux, and the order in which it puts
// them on: resource limits and clocks that kill (limites_linux.cpp);
// namespaces of its own, where the system allows them, in which only the
// folders it may read are there (espaces_linux.cpp); Landlock for the files
// (landlock_linux.cpp); seccomp for the rest, an allow-list
// (seccomp_linux.cpp).

#include "bac_a_sable.h"
#include "couches_linux.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <link.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bacASable {

namespace couches {

// A number from /proc/self/status ("VmData:", "Threads:"), or -1.
qint64 etat(const char *champ)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray cle = QByteArray(champ) + ':';
    for (const QByteArray &ligne : status.readAll().split('\n')) {
        if (ligne.startsWith(cle)) {
            bool ok = false;
            const qint64 valeur = ligne.mid(cle.size()).trimmed().split(' ').value(0).toLongLong(&ok);
            return ok ? valeur : -1;
        }
    }
    return -1;
}

namespace {

// The folder of every library loaded so far: what they load later comes
// from beside them.
int ajouterDossierDeBibliotheque(dl_phdr_info *info, size_t, void *dossiers)
{
    const QString chemin = QFile::decodeName(info->dlpi_name);
    if (chemin.startsWith(QLatin1Char('/')))
        static_cast<QStringList *>(dossiers)->append(QFileInfo(chemin).path());
    return 0;
}

} // namespace

// Every folder the helper may still read from once shut in: `dossiers`, the
// folder of every library loaded, the system's libraries, fontconfig's
// configuration and caches, its own entries in /proc (glibc reads its
// memory map there) and the count of processors. Sorted, each once, none
// inside another of them.
QStringList dossiersPermis(QStringList dossiers)
{
    dl_iterate_phdr(ajouterDossierDeBibliotheque, &dossiers);
    dossiers << QStringLiteral("/usr/lib") << QStringLiteral("/lib") << QStringLiteral("/lib64")
             << QStringLiteral("/usr/lib64") << QStringLiteral("/usr/local/lib") << QStringLiteral("/etc/fonts")
             << QStringLiteral("/usr/share/fontconfig") << QStringLiteral("/usr/share/fonts")
             << QStringLiteral("/usr/local/share/fonts") << QStringLiteral("/var/cache/fontconfig")
             << QStringLiteral("/proc/self") << QStringLiteral("/sys/devices/system/cpu");
    for (QString &dossier : dossiers)
        dossier = QDir::cleanPath(dossier);
    dossiers.sort();
    QStringList permis;
    for (const QString &dossier : std::as_const(dossiers)) {
        if (!dossier.startsWith(QLatin1Char('/')) || (!permis.isEmpty() && (dossier == permis.last()
            || dossier.startsWith(permis.last() + QLatin1Char('/')) || permis.last() == QLatin1String("/"))))
            continue;
        permis << dossier;
    }
    return permis;
}

} // namespace couches

using namespace couches;

void isoler()
{
    // Whatever the viewer left open without meaning to pass it on.
    if (close_range(3, ~0u, 0) != 0) {
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
    }
    // A session of its own, so no terminal is its own and no signal for the
    // viewer's group reaches it; killed with the viewer; no core file, no
    // tracing by others.
    setsid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_DUMPABLE, 0);
    limite(RLIMIT_CORE, 0);
    if (chdir("/") != 0)
        _exit(EXIT_FAILURE);
}

bool recevoir(protocole::Demande &demande, QFile &fichier, QByteArray &ecran)
{
    // The request comes in one message on the socket that is the standard
    // input, the open file beside it, then the screen's profile in messages
    // of their own; the file then becomes the standard input.
    protocole::Message message(demande);
    ssize_t lus;
    do
        lus = recvmsg(STDIN_FILENO, &message.entete, MSG_CMSG_CLOEXEC);
    while (lus < 0 && errno == EINTR);
    const cmsghdr *entete = lus == ssize_t(sizeof demande) ? CMSG_FIRSTHDR(&message.entete) : nullptr;
    if (!entete || (message.entete.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || entete->cmsg_level != SOL_SOCKET
        || entete->cmsg_type != SCM_RIGHTS || entete->cmsg_len != CMSG_LEN(sizeof(int)))
        return false;
    int fd;
    memcpy(&fd, CMSG_DATA(entete), sizeof fd);
    bool ok = demande.octetsDuProfil <= quint32(protocole::octetsDuProfilMax);
    if (ok)
        ecran.resize(int(demande.octetsDuProfil));
    for (int recus = 0; ok && recus < ecran.size();) {
        // A message at a time, each one piece.
        const ssize_t morceau = read(STDIN_FILENO, ecran.data() + recus, size_t(ecran.size() - recus));
        ok = morceau > 0 || (morceau < 0 && errno == EINTR);
        recus += int(qMax(ssize_t(0), morceau));
    }
    struct stat etat;
    ok = ok && fstat(fd, &etat) == 0 && S_ISREG(etat.st_mode) && dup2(fd, STDIN_FILENO) == STDIN_FILENO;
    close(fd);
    return ok && fichier.open(STDIN_FILENO, QIODevice::ReadOnly);
}

bool accorder(qint64 ms)
{
    // Set once, then shut to whatever decodes the picture.
    return regler(ms) && fermerHorloges();
}

void separer(const QStringList &dossiersLisibles)
{
    // Namespaces are made by a process of one thread only.
    if (etat("Threads") == 1 && construireArbre(dossiersPermis(dossiersLisibles))) {
        // Whatever the new user may do in its namespaces is dropped too.
        __user_cap_header_struct entete{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct aucune[_LINUX_CAPABILITY_U32S_3] = {};
        syscall(SYS_capset, &entete, aucune);
    }
}

bool enfermer(const QStringList &dossiersLisibles)
{
    // Landlock binds only the thread that asks: there must be no other.
    if (etat("Threads") != 1 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    // Run as root, it drops every privilege root has.
    __user_cap_header_struct entete{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct aucune[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &entete, aucune) != 0)
        return false;
    // Without Landlock (kernels before 5.13, or one that turns it off),
    // seccomp still holds.
    restreindreFichiers(dossiersPermis(dossiersLisibles));
    return filtrerAppels();
}

bool ecrire(const char *octets, qint64 taille)
{
    while (taille > 0) {
        const ssize_t ecrits = write(STDOUT_FILENO, octets, size_t(qMin(taille, qint64(1) << 20)));
        if (ecrits < 0 && errno == EINTR)
            continue;
        if (ecrits <= 0)
            return false;
        octets += ecrits;
        taille -= ecrits;
    }
    return true;
}

} // namespace bacASable
