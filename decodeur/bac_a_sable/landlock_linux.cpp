// Landlock on Linux, where the kernel has it: what the helper may open,
// and that it may reach no network and no process outside itself.

#include "couches_linux.h"

#include <QFile>

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Rights that kernels newer than Debian 12's headers handle, named here so
// that the helper denies them too where the kernel knows them: more file
// rights, TCP (Landlock 4), abstract sockets and signals to processes
// outside the helper (Landlock 6).
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace bacASable::couches {

// Landlock, where the kernel has it: the files the helper may open from now
// on are those under `dossiers`, read only. Files already open (the picture,
// the answer's pipe) stay as they are. False where the kernel has none.
bool restreindreFichiers(const QStringList &dossiers)
{
    const long version = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (version < 1)
        return false;
    // Every right the kernel knows is handled, and so denied but where a
    // rule grants it; none is granted for the network, and no scope is
    // opened. The ruleset as the kernel reads it, whatever fields the
    // system's headers know: its size tells the kernel which it is given.
    struct
    {
        quint64 fichiers;
        quint64 reseau;
        quint64 portee;
    } regles{(LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1, 0, 0};
    size_t taille = sizeof regles.fichiers;
    if (version >= 2)
        regles.fichiers |= LANDLOCK_ACCESS_FS_REFER;
    if (version >= 3)
        regles.fichiers |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (version >= 4) {
        regles.reseau = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
        taille += sizeof regles.reseau;
    }
    if (version >= 5)
        regles.fichiers |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    if (version >= 6) {
        regles.portee = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
        taille += sizeof regles.portee;
    }
    const int ensemble = int(syscall(SYS_landlock_create_ruleset, &regles, taille, 0));
    if (ensemble < 0)
        return false;
    for (const QString &dossier : dossiers) {
        const int fd = open(QFile::encodeName(dossier).constData(), O_PATH | O_CLOEXEC);
        struct stat etat;
        if (fd < 0)
            continue; // a folder this machine does not have
        if (fstat(fd, &etat) == 0 && S_ISDIR(etat.st_mode)) {
            landlock_path_beneath_attr regle{LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR, fd};
            // A rule that fails only leaves that folder shut.
            syscall(SYS_landlock_add_rule, ensemble, LANDLOCK_RULE_PATH_BENEATH, &regle, 0);
        }
        close(fd);
    }
    const bool ok = syscall(SYS_landlock_restrict_self, ensemble, 0) == 0;
    close(ensemble);
    return ok;
}

} // namespace bacASable::couches
