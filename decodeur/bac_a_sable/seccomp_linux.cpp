// seccomp on Linux: the system calls the helper may still make once shut
// in, one table, and the filter that shuts its clocks once they are set.

#include "couches_linux.h"

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

namespace bacASable::couches {

namespace {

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

} // namespace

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
        {SCMP_SYS(timer_settime), {egal(0, scmp_datum_t(intptr_t(horlogeDuProcesseur())))}},
        {SCMP_SYS(timer_settime), {egal(0, scmp_datum_t(intptr_t(horlogeMurale())))}}, {SCMP_SYS(seccomp)},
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

bool fermerHorloges()
{
    // A second filter, which only narrows the first, refuses the clocks and
    // any further filter to whatever decodes the picture.
    const scmp_filter_ctx filtre = seccomp_init(SCMP_ACT_ALLOW);
    if (!filtre)
        return false;
    const uint32_t refus = SCMP_ACT_ERRNO(EPERM);
    const bool ok = seccomp_attr_set(filtre, SCMP_FLTATR_CTL_NNP, 0) == 0
        && seccomp_rule_add(filtre, refus, SCMP_SYS(timer_settime), 0) == 0
        && seccomp_rule_add(filtre, refus, SCMP_SYS(seccomp), 0) == 0 && seccomp_load(filtre) == 0;
    seccomp_release(filtre);
    return ok;
}

} // namespace bacASable::couches
