// The helper's Landlock layer on its own, as a second wall behind seccomp:
// a process it binds opens nothing outside the folders it names, and, where
// the kernel knows them, reaches no TCP port and neither connects to an
// abstract socket nor signals a process outside itself. (Through the helper
// seccomp refuses these first, so only here is the wall itself seen.)

#include "couches_linux.h"
#include "ecoutes.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `essai` in a child bound by the layer with `dossiers` readable; the
// errno it leaves (0: it got through), or -1 when the child could not run.
template <class Essai>
int dansLaCouche(const QStringList &dossiers, Essai essai)
{
    const pid_t enfant = fork();
    if (enfant == 0) {
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !bacASable::couches::restreindreFichiers(dossiers))
            _exit(255);
        errno = 0;
        _exit(essai() ? 0 : qMin(errno, 254));
    }
    int etat = 0;
    return enfant > 0 && waitpid(enfant, &etat, 0) == enfant && WIFEXITED(etat) && WEXITSTATUS(etat) != 255
        ? WEXITSTATUS(etat)
        : -1;
}

} // namespace

class TestLandlock : public QObject
{
    Q_OBJECT

private slots:
    void secondMur();
};

void TestLandlock::secondMur()
{
    const long version = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1);
    if (version < 1)
        QSKIP("this kernel has no Landlock");
    QTemporaryDir permis, autre;
    QVERIFY(permis.isValid() && autre.isValid());
    for (const QString &dossier : {permis.path(), autre.path()})
        QVERIFY(QFile(dossier + QStringLiteral("/f")).open(QIODevice::WriteOnly));
    const auto lire = [](const QString &chemin) {
        const QByteArray nom = QFile::encodeName(chemin);
        return [nom] {
            const int fd = open(nom.constData(), O_RDONLY);
            return fd >= 0 && close(fd) == 0;
        };
    };
    QCOMPARE(dansLaCouche({permis.path()}, lire(permis.path() + QStringLiteral("/f"))), 0);
    QCOMPARE(dansLaCouche({permis.path()}, lire(autre.path() + QStringLiteral("/f"))), EACCES);

    // A TCP port and an abstract socket this test listens on, and this test itself.
    const auto tcp = ecouterTcp();
    const auto abstraite = ecouterAbstraite("image-viewer-landlock-" + QByteArray::number(getpid()));
    QVERIFY(tcp.socket >= 0 && abstraite.socket >= 0);
    const auto relier = [](int famille, const sockaddr *cible, socklen_t taille) {
        return [=] {
            const int s = socket(famille, SOCK_STREAM, 0);
            return s >= 0 && ::connect(s, cible, taille) == 0;
        };
    };
    const pid_t moi = getpid();
    const int reseau = version >= 4 ? EACCES : 0;
    const int portee = version >= 6 ? EPERM : 0;
    QCOMPARE(dansLaCouche({}, relier(AF_INET, tcp.generique(), tcp.taille)), reseau);
    QCOMPARE(dansLaCouche({}, relier(AF_UNIX, abstraite.generique(), abstraite.taille)), portee);
    QCOMPARE(dansLaCouche({}, [moi] { return kill(moi, 0) == 0; }), portee);
    close(tcp.socket);
    close(abstraite.socket);
}

QTEST_GUILESS_MAIN(TestLandlock)
#include "tst_landlock.moc"
