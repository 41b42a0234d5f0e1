// Landlock on Linux, where the kernel has it: what the helper may open.

#include "couches_linux.h"

#include <QFile>

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Rights that kernels newer than Debian 12's headers handle, named here so
// that the helper denies them too where the kernel knows them.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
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
    // Every right the kernel knows is handled, and so denied but where a rule grants it.
    landlock_ruleset_attr regles{(LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1};
    if (version >= 2)
        regles.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
    if (version >= 3)
        regles.handled_access_fs |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (version >= 5)
        regles.handled_access_fs |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    const int ensemble = int(syscall(SYS_landlock_create_ruleset, &regles, sizeof regles, 0));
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
