// The helper's limits and sandbox on Linux: resource limits and clocks that
// kill; namespaces of its own, where the system allows them, in which only
// the folders it may read are there; Landlock for the files; seccomp for
// the rest, an allow-list.

#include "bac_a_sable.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

// Rights that kernels newer than Debian 12's headers handle, named here so
// that the helper denies them too where the kernel knows them.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif

namespace bacASable {

namespace {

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

bool limite(int ressource, rlim_t valeur)
{
    const rlimit r{valeur, valeur};
    return setrlimit(ressource, &r) == 0;
}

// The folder of every library loaded so far: what they load later comes
// from beside them.
int ajouterDossierDeBibliotheque(dl_phdr_info *info, size_t, void *dossiers)
{
    const QString chemin = QFile::decodeName(info->dlpi_name);
    if (chemin.startsWith(QLatin1Char('/')))
        static_cast<QStringList *>(dossiers)->append(QFileInfo(chemin).path());
    return 0;
}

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
    for (const QString &dossier : qAsConst(dossiers)) {
        if (!dossier.startsWith(QLatin1Char('/')) || (!permis.isEmpty() && (dossier == permis.last()
            || dossier.startsWith(permis.last() + QLatin1Char('/')) || permis.last() == QLatin1String("/"))))
            continue;
        permis << dossier;
    }
    return permis;
}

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

// The clocks that stop the helper: its processor time, all threads
// together, and the time that passes, counted from when limits are set.
struct Minuteurs
{
    timer_t processeur{};
    timer_t horloge{};
    timespec debutProcesseur{};
    timespec debutHorloge{};
} minuteurs;

timespec plus(timespec depuis, qint64 ms)
{
    depuis.tv_sec += time_t(ms / 1000);
    depuis.tv_nsec += long(ms % 1000) * 1000000;
    if (depuis.tv_nsec >= 1000000000) {
        depuis.tv_nsec -= 1000000000;
        ++depuis.tv_sec;
    }
    return depuis;
}

// Both clocks set to kill `ms` of processor time after the start, and
// half as long again and half a second of time that passes: a reader that
// sleeps spends no processor time.
bool regler(qint64 ms)
{
    const itimerspec processeur{{0, 0}, plus(minuteurs.debutProcesseur, ms)};
    const itimerspec horloge{{0, 0}, plus(minuteurs.debutHorloge, protocole::tempsDAttenteMs(ms))};
    return timer_settime(minuteurs.processeur, TIMER_ABSTIME, &processeur, nullptr) == 0
        && timer_settime(minuteurs.horloge, TIMER_ABSTIME, &horloge, nullptr) == 0;
}

// fstat, as glibc asks for it (newfstatat on an empty path), is trapped
// here and answered by fstat itself; newfstatat on a path is refused, so
// that a reader learns nothing of what files there are, or of their size
// and times.
void surAppelPiege(int, siginfo_t *info, void *contexte)
{
    auto &registres = static_cast<ucontext_t *>(contexte)->uc_mcontext;
#if defined(__x86_64__)
    greg_t *r = registres.gregs;
    const long arguments[] = {long(r[REG_RDI]), long(r[REG_RSI]), long(r[REG_RDX]), long(r[REG_R10])};
#else
    unsigned long long *r = registres.regs;
    const long arguments[] = {long(r[0]), long(r[1]), long(r[2]), long(r[3])};
#endif
    const int erreur = errno;
    const auto *chemin = reinterpret_cast<const char *>(arguments[1]);
    long reponse = -EPERM;
    if (info->si_syscall == SYS_newfstatat && (arguments[3] & AT_EMPTY_PATH) && (!chemin || !*chemin))
        reponse = syscall(SYS_fstat, arguments[0], arguments[2]) == 0 ? 0 : -errno;
#if defined(__x86_64__)
    r[REG_RAX] = reponse;
#else
    r[0] = static_cast<unsigned long long>(reponse);
#endif
    errno = erreur;
}

// seccomp: what the helper may still do once shut in, each call on the
// conditions given (all of them; several lines for one call: any of them).
// Every other call fails with EPERM, so that a decoder sees a plain failure
// and gives up, including those kernels add later.
struct Permis
{
    int appel;
    std::vector<scmp_arg_cmp> conditions = {};
    uint32_t action = SCMP_ACT_ALLOW;
};

bool filtrerAppels()
{
    const auto egal = [](unsigned n, scmp_datum_t valeur) { return scmp_arg_cmp{n, SCMP_CMP_EQ, valeur, 0}; };
    const auto sans = [](unsigned n, scmp_datum_t bits) { return scmp_arg_cmp{n, SCMP_CMP_MASKED_EQ, bits, 0}; };
    const auto avec = [](unsigned n, scmp_datum_t bits) { return scmp_arg_cmp{n, SCMP_CMP_MASKED_EQ, bits, bits}; };
    const scmp_datum_t moi = scmp_datum_t(getpid());
    const scmp_datum_t aEcrire = O_ACCMODE | O_CREAT | O_TRUNC;
    const uint32_t absent = SCMP_ACT_ERRNO(ENOSYS); // the caller falls back on an older call
#if defined(__x86_64__) || defined(__aarch64__)
    const uint32_t piege = SCMP_ACT_TRAP;
#else
    const uint32_t piege = SCMP_ACT_ALLOW; // no trap for this processor: fstatat as it comes
#endif
    const std::vector<Permis> permis = {
        // Memory.
        {SCMP_SYS(brk)}, {SCMP_SYS(mmap)}, {SCMP_SYS(munmap)}, {SCMP_SYS(mremap)}, {SCMP_SYS(mprotect)},
        {SCMP_SYS(madvise)},
        // Threads, and no other process: glibc falls back from clone3,
        // whose flags seccomp cannot read, to clone.
        {SCMP_SYS(clone), {avec(0, CLONE_THREAD)}}, {SCMP_SYS(clone3), {}, absent},
        {SCMP_SYS(set_robust_list)}, {SCMP_SYS(rseq)}, {SCMP_SYS(futex)}, {SCMP_SYS(sched_yield)},
        {SCMP_SYS(sched_getaffinity)}, {SCMP_SYS(getpid)}, {SCMP_SYS(gettid)}, {SCMP_SYS(exit)},
        {SCMP_SYS(exit_group)}, {SCMP_SYS(prctl), {egal(0, PR_SET_NAME)}}, {SCMP_SYS(prctl), {egal(0, PR_GET_NAME)}},
        // What is open: the picture, the fonts; no locks.
        {SCMP_SYS(read)}, {SCMP_SYS(pread64)}, {SCMP_SYS(readv)}, {SCMP_SYS(preadv)}, {SCMP_SYS(lseek)},
        {SCMP_SYS(close)}, {SCMP_SYS(getdents64)}, {SCMP_SYS(eventfd2)},
        {SCMP_SYS(fcntl), {egal(1, F_GETFD)}}, {SCMP_SYS(fcntl), {egal(1, F_SETFD)}},
        {SCMP_SYS(fcntl), {egal(1, F_GETFL)}}, {SCMP_SYS(fcntl), {egal(1, F_DUPFD_CLOEXEC)}},
        // Opening, read only: Landlock decides where.
        {SCMP_SYS(open), {sans(1, aEcrire)}}, {SCMP_SYS(openat), {sans(2, aEcrire)}}, {SCMP_SYS(openat2), {}, absent},
        // Looking at what is open, never at a path.
        {SCMP_SYS(fstat)}, {SCMP_SYS(newfstatat), {}, piege}, {SCMP_SYS(statx), {}, absent},
        // Writing: the answer only.
        {SCMP_SYS(write), {egal(0, STDOUT_FILENO)}},
        // Time; its own clocks set to the allowance once the reader has said
        // what it decodes, and then shut by a filter of their own.
        {SCMP_SYS(clock_gettime)}, {SCMP_SYS(clock_getres)}, {SCMP_SYS(gettimeofday)}, {SCMP_SYS(time)},
        {SCMP_SYS(clock_nanosleep)}, {SCMP_SYS(nanosleep)},
        {SCMP_SYS(timer_settime), {egal(0, scmp_datum_t(intptr_t(minuteurs.processeur)))}},
        {SCMP_SYS(timer_settime), {egal(0, scmp_datum_t(intptr_t(minuteurs.horloge)))}}, {SCMP_SYS(seccomp)},
        // Its own signals.
        {SCMP_SYS(rt_sigaction)}, {SCMP_SYS(rt_sigprocmask)}, {SCMP_SYS(rt_sigreturn)}, {SCMP_SYS(sigaltstack)},
        {SCMP_SYS(restart_syscall)}, {SCMP_SYS(kill), {egal(0, moi)}}, {SCMP_SYS(tgkill), {egal(0, moi)}},
        // What a decoder asks of the system: its limits, memory, randomness.
        {SCMP_SYS(prlimit64), {egal(0, 0), egal(2, 0)}}, {SCMP_SYS(sysinfo)}, {SCMP_SYS(getrandom)},
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers see whether memory is readable by writing it to a pipe.
        {SCMP_SYS(pipe2)}, {SCMP_SYS(write)},
#endif
    };

    const scmp_filter_ctx filtre = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filtre)
        return false;
    int erreurs = 0;
    for (const Permis &p : permis) {
        // A call this processor does not have (libseccomp's negative numbers) needs no rule.
        if (p.appel >= 0)
            erreurs += seccomp_rule_add_array(filtre, p.action, p.appel, unsigned(p.conditions.size()),
                                              p.conditions.data()) != 0;
    }
    struct sigaction surPiege{};
    surPiege.sa_sigaction = surAppelPiege;
    surPiege.sa_flags = SA_SIGINFO | SA_NODEFER;
    const bool ok = erreurs == 0 && sigaction(SIGSYS, &surPiege, nullptr) == 0 && seccomp_load(filtre) == 0;
    seccomp_release(filtre);
    return ok;
}

} // namespace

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

bool limiter(qint64 octets)
{
    // Memory: what is mapped now (Qt and the readers, or the terabytes a
    // sanitizer reserves), plus the decoding bound and the working room.
    const qint64 donnees = etat("VmData") * 1024;
    const qint64 processeurs = qMax(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const qint64 memoire = donnees + protocole::octetsPourDecoder(processeurs);
    if (donnees <= 0 || !limite(RLIMIT_DATA, rlim_t(memoire)) || !limite(RLIMIT_FSIZE, 0))
        return false;

    // Time: clocks that kill, to the millisecond, when the allowance is
    // spent; until the reader says what it decodes, that of a reader that
    // says nothing. The system's own limit in whole seconds stands behind
    // them, at the most any picture of this file may be allowed.
    sigevent quand{};
    quand.sigev_notify = SIGEV_SIGNAL;
    quand.sigev_signo = SIGKILL;
    if (timer_create(CLOCK_PROCESS_CPUTIME_ID, &quand, &minuteurs.processeur) != 0
        || timer_create(CLOCK_MONOTONIC, &quand, &minuteurs.horloge) != 0
        || clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &minuteurs.debutProcesseur) != 0
        || clock_gettime(CLOCK_MONOTONIC, &minuteurs.debutHorloge) != 0
        || !regler(protocole::tempsDeCalculMs(octets, -1)))
        return false;
    const rlim_t secondes = rlim_t(minuteurs.debutProcesseur.tv_sec + protocole::tempsDeCalculMaxMs(octets) / 1000 + 2);
    const rlimit temps{secondes, secondes + 1};
    return setrlimit(RLIMIT_CPU, &temps) == 0;
}

bool accorder(qint64 ms)
{
    // Set once: a second filter, which only narrows the first, refuses the
    // clocks and any further filter to whatever decodes the picture.
    const scmp_filter_ctx filtre = seccomp_init(SCMP_ACT_ALLOW);
    if (!filtre)
        return false;
    const uint32_t refus = SCMP_ACT_ERRNO(EPERM);
    const bool ok = regler(ms) && seccomp_attr_set(filtre, SCMP_FLTATR_CTL_NNP, 0) == 0
        && seccomp_rule_add(filtre, refus, SCMP_SYS(timer_settime), 0) == 0
        && seccomp_rule_add(filtre, refus, SCMP_SYS(seccomp), 0) == 0 && seccomp_load(filtre) == 0;
    seccomp_release(filtre);
    return ok;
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
