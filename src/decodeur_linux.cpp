// The viewer's end of the helper on Linux: the request travels over a
// socket that is the helper's standard input, the open file beside it.

#include "decodeur.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

Decodeur::FichierChoisi::FichierChoisi(const QString &chemin)
{
    // Opened without waiting for a FIFO's writer, then looked at.
    const int fd = ::open(QFile::encodeName(chemin).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    poignee = fd;
    struct stat etat;
    if (fd >= 0 && fstat(fd, &etat) == 0 && S_ISREG(etat.st_mode) && fcntl(fd, F_SETFL, 0) == 0)
        octets = etat.st_size;
}

Decodeur::FichierChoisi::~FichierChoisi()
{
    if (poignee >= 0)
        ::close(int(poignee));
}

void Decodeur::configurer()
{
    // The helper's pictures are fresh memory, which the system hands over a
    // page at a time: glibc's allocator (2.35 and later) may ask for huge
    // pages instead, and a large picture then decodes in half the time.
    // Tunables of the user's own come after, so they prevail.
    QProcessEnvironment environnement = QProcessEnvironment::systemEnvironment();
    const QString reglages = environnement.value(QStringLiteral("GLIBC_TUNABLES"));
    const QString pagesEnormes = QStringLiteral("glibc.malloc.hugetlb=1");
    environnement.insert(QStringLiteral("GLIBC_TUNABLES"),
                         reglages.isEmpty() ? pagesEnormes : pagesEnormes + QLatin1Char(':') + reglages);
    setProcessEnvironment(environnement);
    setStandardInputFile(QProcess::nullDevice());
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    setChildProcessModifier([this] { dup2(socketDuDecodeur, STDIN_FILENO); });
#endif
}

void Decodeur::demarrer()
{
    int paire[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, paire) != 0)
        return;
    socketDemandes = paire[0];
    socketDuDecodeur = paire[1];
    start(QIODevice::ReadOnly);
    ::close(socketDuDecodeur);
    socketDuDecodeur = -1;
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
void Decodeur::setupChildProcess()
{
    dup2(socketDuDecodeur, STDIN_FILENO);
}
#endif

// The helper's own clocks stop it at the allowance of what its reader says
// it decodes; the viewer's stands behind them.
qint64 Decodeur::calculPermisMs(qint64)
{
    return protocole::tempsDeCalculMaxMs();
}

void Decodeur::tenir(qint64) {}

bool Decodeur::envoyer(const FichierChoisi &fichier, protocole::Demande &demande, const QByteArray &ecran)
{
    if (socketDemandes < 0)
        return false;
    protocole::Message message(demande);
    cmsghdr *entete = CMSG_FIRSTHDR(&message.entete);
    entete->cmsg_level = SOL_SOCKET;
    entete->cmsg_type = SCM_RIGHTS;
    entete->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = int(fichier.poignee);
    memcpy(CMSG_DATA(entete), &fd, sizeof fd);
    ssize_t envoyes;
    do
        envoyes = sendmsg(socketDemandes, &message.entete, MSG_NOSIGNAL);
    while (envoyes < 0 && errno == EINTR);
    if (envoyes != ssize_t(sizeof demande))
        return false;
    // The screen's profile, a message a piece.
    for (int suite = 0; suite < ecran.size(); suite += int(envoyes)) {
        do
            envoyes = send(socketDemandes, ecran.constData() + suite,
                           size_t(qMin(protocole::morceauDeProfil, ecran.size() - suite)), MSG_NOSIGNAL);
        while (envoyes < 0 && errno == EINTR);
        if (envoyes <= 0)
            return false;
    }
    return true;
}

void Decodeur::libererSysteme()
{
    if (socketDemandes >= 0)
        ::close(socketDemandes);
    socketDemandes = -1;
}
