// The helper's namespaces on Linux: where the system lets an unprivileged
// process make them, user, IPC, network and mount namespaces of its own, its
// file tree an empty, read-only tmpfs holding only the folders it may read.

#include "couches_linux.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bacASable::couches {

namespace {

bool ecrireFichier(const char *chemin, const QByteArray &contenu)
{
    const int fd = open(chemin, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, contenu.constData(), size_t(contenu.size())) == contenu.size();
    if (fd >= 0)
        close(fd);
    return ok;
}

// Makes `chemin` a folder in the new tree, with its parents.
bool creerDossiers(const QByteArray &chemin)
{
    for (int fin = chemin.indexOf('/', 1); ; fin = chemin.indexOf('/', fin + 1)) {
        if (mkdir(chemin.left(fin < 0 ? chemin.size() : fin).constData(), 0755) != 0 && errno != EEXIST)
            return false;
        if (fin < 0)
            return true;
    }
}

// The folder open as `source`, bound read only at `cible`, with the flags
// its own mount has and may not lose (nosuid, nodev, ...).
bool lier(int source, const QByteArray &cible)
{
    struct statvfs systeme;
    const QByteArray chemin = "/proc/self/fd/" + QByteArray::number(source);
    if (fstatvfs(source, &systeme) != 0 || !creerDossiers(cible)
        || mount(chemin.constData(), cible.constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return false;
    unsigned long drapeaux = MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV;
    const std::pair<unsigned long, unsigned long> gardes[] = {{ST_NOEXEC, MS_NOEXEC}, {ST_NOATIME, MS_NOATIME},
                                                             {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
    for (const auto &garde : gardes)
        drapeaux |= systeme.f_flag & garde.first ? garde.second : 0;
    return mount(nullptr, cible.constData(), nullptr, drapeaux, nullptr) == 0;
}

} // namespace

// New user, IPC, network and mount namespaces, the last one's tree holding
// only `dossiers`, read only, on an empty, read-only root. False where the
// system refuses them or a step fails; the helper then goes on in the
// system's tree, as where there are none.
bool construireArbre(const QStringList &dossiers)
{
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWNET) != 0)
        return false;
    // The same user inside; /proc/self is the process's to write only while
    // it may be traced.
    prctl(PR_SET_DUMPABLE, 1);
    const bool utilisateur = ecrireFichier("/proc/self/setgroups", "deny")
        && ecrireFichier("/proc/self/uid_map", QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1")
        && ecrireFichier("/proc/self/gid_map", QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1");
    prctl(PR_SET_DUMPABLE, 0);
    if (!utilisateur || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // Each folder, held open (in the new namespace's copy of the system's
    // tree) before the new root is built over /tmp, which may hold some.
    std::vector<std::pair<int, QByteArray>> sources;
    for (const QString &dossier : dossiers) {
        const QByteArray chemin = QFile::encodeName(dossier);
        const int fd = open(chemin.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            sources.emplace_back(fd, chemin); // else a folder this machine does not have
    }
    const QByteArray racine("/tmp");
    bool ok = mount("tmpfs", racine.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k,mode=0755") == 0;
    for (const auto &source : sources) {
        ok = ok && lier(source.first, racine + source.second);
        close(source.first);
    }
    // The old root goes, and the new one is shut for writing too.
    return ok && chdir(racine.constData()) == 0 && syscall(SYS_pivot_root, ".", ".") == 0
        && umount2(".", MNT_DETACH) == 0 && chdir("/") == 0
        && mount(nullptr, "/", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

} // namespace bacASable::couches
