// The helper's limits on Linux: memory, no file of any size, and two clocks
// that kill it when its processor time is spent, or when three times as long
// and a second have passed.

#include "bac_a_sable.h"
#include "couches_linux.h"

#include <QByteArray>

#include <csignal>
#include <ctime>
#include <unistd.h>

namespace bacASable {

namespace couches {

bool limite(int ressource, rlim_t valeur)
{
    const rlimit r{valeur, valeur};
    return setrlimit(ressource, &r) == 0;
}

namespace {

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
// three times as long and a second of time that passes: a reader that
// sleeps spends no processor time.
} // namespace

bool regler(qint64 ms)
{
    const itimerspec processeur{{0, 0}, plus(minuteurs.debutProcesseur, ms)};
    const itimerspec horloge{{0, 0}, plus(minuteurs.debutHorloge, protocole::tempsDAttenteMs(ms))};
    return timer_settime(minuteurs.processeur, TIMER_ABSTIME, &processeur, nullptr) == 0
        && timer_settime(minuteurs.horloge, TIMER_ABSTIME, &horloge, nullptr) == 0;
}

timer_t horlogeDuProcesseur()
{
    return minuteurs.processeur;
}

timer_t horlogeMurale()
{
    return minuteurs.horloge;
}

} // namespace couches

using namespace couches;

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
    const rlim_t secondes = rlim_t(minuteurs.debutProcesseur.tv_sec + protocole::tempsDeCalculMaxMs() / 1000 + 2);
    const rlimit temps{secondes, secondes + 1};
    return setrlimit(RLIMIT_CPU, &temps) == 0;
}

} // namespace bacASable
