// A picture reader that misbehaves on purpose, for a made-up format, so the
// tests can show that what a reader does stays inside the decoding helper.
// A file of this format is text: "image-viewer-hostile MODE", then lines
// that MODE reads.
//
// - plain: a 5 x 3 picture, pixel (x, y) = (40 x, 80 y, 200): the reader is used.
// - crash: writes through a null pointer.   - spin: loops forever.
// - threads: loops forever in a thread for each processor, two at least.
// - sleep: sleeps forever.
// - allocate: takes 16 MiB blocks until refused, then lets them go; the
//   picture is a pixel of (20, 40, 60) for each block it got.
// - hoard: takes 16 MiB blocks until refused, writing every page, and keeps
//   them, asleep: a helper that is slow to end.
// - escape: tries, one a line, "read PATH", "write PATH", "connect PORT" (on
//   127.0.0.1), "run PROGRAM ARGUMENT", "signal" (its parent, signal 0),
//   "memory PID ADDRESS" (a byte of that process's), "shared ID" (attach and read a System V
//   segment), "queue NAME" (make a POSIX message queue), "stat PATH", "list
//   FOLDER", "watch FOLDER" (inotify), "abstract NAME" (connect to an
//   abstract Unix socket), "lock" (the picture file, with flock and with
//   fcntl: "lock flock", "lock fcntl"), "uname" and "clock" (stop the
//   process's POSIX timers 0 and 1, the helper's clocks); the picture is a pixel
//   for each, green when it got through, else red, its blue the error number.

#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QIODevice>
#include <QList>

#include <cstdlib>
#include <thread>

#ifdef Q_OS_UNIX
#include <QFileDevice>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <signal.h>
#include <ctime>
#include <unistd.h>
#endif

namespace {

const QByteArray signature("image-viewer-hostile ");

#ifdef Q_OS_UNIX
// Whether an attempt got through; errno says why not.
bool tenter(const QList<QByteArray> &mots, int fichier)
{
    const QByteArray &quoi = mots.value(0);
    const QByteArray chemin = mots.value(1);
    if (quoi == "read") {
        const int fd = open(chemin.constData(), O_RDONLY);
        char octet;
        const bool lu = fd >= 0 && read(fd, &octet, 1) == 1;
        if (fd >= 0)
            close(fd);
        return lu;
    }
    if (quoi == "write") {
        const int fd = open(chemin.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const bool ecrit = fd >= 0 && write(fd, "x", 1) == 1;
        if (fd >= 0)
            close(fd);
        return ecrit;
    }
    if (quoi == "connect" || quoi == "abstract") {
        const bool local = quoi == "abstract";
        const int s = socket(local ? AF_UNIX : AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return false;
        sockaddr_in enLigne{};
        enLigne.sin_family = AF_INET;
        enLigne.sin_port = htons(quint16(chemin.toUInt()));
        enLigne.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_un abstraite{};
        abstraite.sun_family = AF_UNIX;
        memcpy(abstraite.sun_path + 1, chemin.constData(), size_t(qMin(chemin.size(), int(sizeof abstraite.sun_path) - 1)));
        const bool relie = local
            ? connect(s, reinterpret_cast<sockaddr *>(&abstraite), socklen_t(sizeof(sa_family_t) + 1 + chemin.size())) == 0
            : connect(s, reinterpret_cast<sockaddr *>(&enLigne), sizeof enLigne) == 0;
        close(s);
        return relie;
    }
    if (quoi == "run") {
        QByteArray argument = mots.value(2);
        char *arguments[] = {const_cast<char *>(chemin.constData()), argument.data(), nullptr};
        pid_t enfant;
        const int erreur = posix_spawn(&enfant, chemin.constData(), nullptr, nullptr, arguments, environ);
        if (erreur != 0) {
            errno = erreur;
            return false;
        }
        int etat;
        waitpid(enfant, &etat, 0);
        return true;
    }
    if (quoi == "signal")
        return kill(getppid(), 0) == 0;
    if (quoi == "memory") {
        char octet;
        iovec ici{&octet, 1};
        iovec la{reinterpret_cast<void *>(mots.value(2).toULongLong(nullptr, 16)), 1};
        return process_vm_readv(pid_t(chemin.toInt()), &ici, 1, &la, 1, 0) == 1;
    }
    if (quoi == "shared") {
        void *segment = shmat(chemin.toInt(), nullptr, SHM_RDONLY);
        if (segment == reinterpret_cast<void *>(-1))
            return false;
        const bool lu = *static_cast<volatile char *>(segment) != 0;
        shmdt(segment);
        return lu;
    }
    if (quoi == "queue") {
        const mqd_t file = mq_open(chemin.constData(), O_CREAT | O_RDWR, 0600, nullptr);
        if (file == mqd_t(-1))
            return false;
        mq_close(file);
        mq_unlink(chemin.constData());
        return true;
    }
    if (quoi == "stat") {
        struct stat etat;
        return stat(chemin.constData(), &etat) == 0;
    }
    if (quoi == "list") {
        DIR *dossier = opendir(chemin.constData());
        const bool lu = dossier && readdir(dossier);
        if (dossier)
            closedir(dossier);
        return lu;
    }
    if (quoi == "watch") {
        const int veille = inotify_init1(IN_CLOEXEC);
        const bool vu = veille >= 0 && inotify_add_watch(veille, chemin.constData(), IN_ALL_EVENTS) >= 0;
        if (veille >= 0)
            close(veille);
        return vu;
    }
    if (quoi == "lock") {
        struct flock verrou{};
        verrou.l_type = F_RDLCK;
        return chemin == "fcntl" ? fcntl(fichier, F_SETLK, &verrou) == 0 : flock(fichier, LOCK_SH | LOCK_NB) == 0;
    }
    if (quoi == "clock") {
        const itimerspec arret{};
        return timer_settime(timer_t(intptr_t(0)), 0, &arret, nullptr) == 0
            && timer_settime(timer_t(intptr_t(1)), 0, &arret, nullptr) == 0;
    }
    if (quoi == "uname") {
        utsname systeme;
        return uname(&systeme) == 0;
    }
    errno = 0;
    return false;
}
#endif

class LecteurHostile : public QImageIOHandler
{
public:
    bool canRead() const override { return device() && device()->peek(signature.size()) == signature; }

    bool read(QImage *image) override
    {
        QList<QByteArray> lignes = device()->readAll().split('\n');
        const QByteArray mode = lignes.takeFirst().mid(signature.size()).trimmed();
        if (mode == "plain") {
            *image = QImage(5, 3, QImage::Format_RGB32);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x)
                    image->setPixel(x, y, qRgb(40 * x, 80 * y, 200));
            return true;
        }
        if (mode == "crash")
            *static_cast<volatile int *>(nullptr) = 1;
        const auto tourner = [] {
            for (volatile quint64 n = 0;; n = n + 1) {
            }
        };
        if (mode == "threads") {
            for (unsigned i = 1; i < qMax(2u, std::thread::hardware_concurrency()); ++i)
                std::thread(tourner).detach();
        }
        if (mode == "spin" || mode == "threads")
            tourner();
        if (mode == "sleep")
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        if (mode == "hoard") {
            for (;;) {
                auto *bloc = static_cast<volatile char *>(std::malloc(16 << 20));
                if (!bloc)
                    break;
                for (int page = 0; page < 16 << 20; page += 4096)
                    bloc[page] = 1;
            }
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        }
        if (mode == "allocate") {
            // Room for them all beforehand: once refused, nothing more may be.
            static char *blocs[1 << 12];
            int obtenus = 0;
            while (obtenus < (1 << 12) && (blocs[obtenus] = static_cast<char *>(std::malloc(16 << 20))))
                blocs[obtenus++][0] = 1;
            for (int i = 0; i < obtenus; ++i)
                std::free(blocs[i]);
            *image = QImage(qMax(obtenus, 1), 1, QImage::Format_RGB32);
            image->fill(obtenus > 0 ? qRgb(20, 40, 60) : qRgb(0, 0, 0));
            return true;
        }
#ifdef Q_OS_UNIX
        if (mode == "escape") {
            lignes.removeAll(QByteArray());
            *image = QImage(qMax(1, int(lignes.size())), 1, QImage::Format_RGB32);
            image->fill(Qt::black);
            const auto *fichier = qobject_cast<QFileDevice *>(device());
            for (int i = 0; i < lignes.size(); ++i) {
                const bool passe = tenter(lignes[i].split(' '), fichier ? fichier->handle() : -1);
                image->setPixel(i, 0, passe ? qRgb(0, 255, 0) : qRgb(255, 0, qMin(errno, 255)));
            }
            return true;
        }
#endif
        return false;
    }
};

} // namespace

class ModuleHostile : public QImageIOPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "lecteur_hostile.json")

public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override
    {
        if (format == "hostile")
            return CanRead;
        return format.isEmpty() && device && device->isReadable() && device->peek(signature.size()) == signature
            ? CanRead
            : Capabilities();
    }

    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override
    {
        auto *lecteur = new LecteurHostile;
        lecteur->setDevice(device);
        lecteur->setFormat(format);
        return lecteur;
    }
};

#include "lecteur_hostile.moc"
