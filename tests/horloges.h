#ifndef HORLOGES_H
#define HORLOGES_H

// Clocks that a loaded machine does not stretch, for what the tests bound:
// the time the test's own thread takes, running or blocked, and the
// processor time a decoding helper spends. A busy machine makes a thread
// wait for its turn at a processor; it does not make it block, nor a helper
// do more work.

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

// How long the calling thread has waited for a processor since it started,
// in ns, as the kernel counts it (0 where it does not).
inline qint64 attenteDuProcesseurNs()
{
    QFile schedstat(QStringLiteral("/proc/thread-self/schedstat"));
    return schedstat.open(QIODevice::ReadOnly) ? schedstat.readAll().split(' ').value(1).toLongLong() : 0;
}

// The time that passes for the calling thread, less the time it waited for
// a processor: what it took of its own, running or blocked.
class TempsPropre
{
public:
    void start()
    {
        attente = attenteDuProcesseurNs();
        mur.start();
    }
    bool isValid() const { return mur.isValid(); }
    qint64 elapsed() const { return (mur.nsecsElapsed() - (attenteDuProcesseurNs() - attente)) / 1000000; }
    qint64 restart()
    {
        const qint64 ecoule = elapsed();
        start();
        return ecoule;
    }

private:
    QElapsedTimer mur;
    qint64 attente = 0;
};

// The processor time process `pid` has spent, all its threads together, in
// ms, as the system tells it while the process runs (to a hundredth of a
// second); -1 once it is gone.
inline qint64 processeurMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray ligne = stat.readAll();
    // After the name: the state, then utime and stime as the 12th and 13th.
    const QList<QByteArray> champs = ligne.mid(ligne.lastIndexOf(')') + 2).split(' ');
    return (champs.value(11).toLongLong() + champs.value(12).toLongLong()) * 1000 / sysconf(_SC_CLK_TCK);
}

// The processor time of this process's children reaped so far, in µs.
inline qint64 enfantsUs()
{
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return (qint64(r.ru_utime.tv_sec) + r.ru_stime.tv_sec) * 1000000 + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
}

// The processor time process `pid`, a child of this one, spends from now
// until it has been reaped, all its threads together, its end included:
// what a decoding helper's own clock counts. Told by what the system says of
// it now and of this process's children once it is reaped: no other child
// may be reaped meanwhile.
class ProcesseurDe
{
public:
    explicit ProcesseurDe(qint64 pid) : pid(pid), enfants(enfantsUs()), avant(processeurMs(pid)) {}
    // Whether it has been reaped.
    bool fini() const { return kill(pid_t(pid), 0) != 0 && errno == ESRCH; }
    // What it spent, in ms, once it has been reaped.
    qint64 ms() const { return (enfantsUs() - enfants) / 1000 - avant; }

private:
    qint64 pid;
    qint64 enfants;
    qint64 avant;
};

#endif // HORLOGES_H
