// Choosing pictures through the real file dialog and seeing them in the
// picture dialog, including what must not hang, blow up or print.

#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <QTemporaryFile>

#include <cstdio>
#include <optional>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include "ecoutes.h"
#include "fichiers.h"
#include "horloges.h"
#include "protocole.h"
#include "viewertest.h"

namespace {

// What the toolkit printed during the current test function.
QStringList messagesRecus;

void retenirMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // The real-display test holds the real program to silence.
    if (!estNoteOffscreen(message))
        messagesRecus << message;
}


// Whether this system lets a process make namespaces of its own, as the
// decoding helper does where it can: asked of a child, which has one thread.
bool espacesDeNomsPermis()
{
    const pid_t enfant = fork();
    if (enfant == 0)
        _exit(unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWNET) == 0 ? 0 : 1);
    int etat = -1;
    return enfant > 0 && waitpid(enfant, &etat, 0) == enfant && WIFEXITED(etat) && WEXITSTATUS(etat) == 0;
}

// Sends what the process writes to its standard error stream into a file
// for as long as it lives: libpng writes its errors there itself, past the
// toolkit's message handler.
class ErreursCapturees
{
public:
    ErreursCapturees()
    {
        std::fflush(stderr);
        if (fichier.open() && (ancien = dup(2)) >= 0)
            dup2(fichier.handle(), 2);
    }
    ~ErreursCapturees() { rendre(); }
    bool valide() const { return ancien >= 0; }
    // Puts the stream back, and gives what was written.
    QByteArray rendre()
    {
        if (ancien >= 0) {
            std::fflush(stderr);
            dup2(ancien, 2);
            close(ancien);
            ancien = -1;
        }
        fichier.seek(0);
        return fichier.readAll();
    }

private:
    QTemporaryFile fichier;
    int ancien = -1;
};

// Where `vue`, what the label shows, differs from `attendue` placed with its
// top at `haut`, background around it; empty where it does not.
QString ecart(const QImage &vue, const QImage &attendue, int haut, QRgb fond)
{
    for (int y = 0; y < vue.height(); ++y) {
        for (int x = 0; x < vue.width(); ++x) {
            const QPoint source(x, y - haut);
            const QRgb voulu = attendue.rect().contains(source) ? attendue.pixel(source) : fond;
            if (vue.pixel(x, y) != voulu)
                return QStringLiteral("pixel %1,%2 of a %3x%4 label shows %5, not %6")
                    .arg(x).arg(y).arg(vue.width()).arg(vue.height()).arg(vue.pixel(x, y), 0, 16).arg(voulu, 0, 16);
        }
    }
    return QString();
}

// Checks, from inside the shown picture dialog, that it holds `attendue`
// exactly as the label draws it, one picture pixel per screen pixel: left
// edge kept, centred vertically, cut to the label, background around it.
// On a scaled screen the toolkit centres it in the window's own units, so
// its top may fall a screen pixel either way.
void verifierAffichage(Vue &v, const QImage &attendue)
{
    QVERIFY(v.dialogue->isVisible());
    const QSize tailleLabel = v.label->size();
    QVERIFY(tailleLabel.width() <= v.label->maximumWidth());
    QVERIFY(tailleLabel.height() <= v.label->maximumHeight());

    const qreal echelle = v.dialogue->devicePixelRatioF();
    const QImage vue = capture(v.dialogue, v.label->geometry());
    QCOMPARE(vue.size(), tailleLabel * echelle);
    const QRgb fond = v.dialogue->palette().color(QPalette::Window).rgb();
    const int centre = vue.height() / 2 - attendue.height() / 2;
    const QString auCentre = ecart(vue, attendue, centre, fond);
    if (auCentre.isEmpty() || (echelle != 1 && (ecart(vue, attendue, centre - 1, fond).isEmpty()
                                                || ecart(vue, attendue, centre + 1, fond).isEmpty())))
        return;
    QFAIL(qPrintable(auCentre));
}

// Clicks "Open the image" and checks the dialog it shows.
void verifierDialogue(Vue &v, const QImage &attendue)
{
    QVERIFY(cliquerPuis<QDialog>(v.ouvrir, [&](QDialog *d) {
        QCOMPARE(d, v.dialogue);
        verifierAffichage(v, attendue);
    }));
}

// What a screen reader hears of the dialog and of the picture: each one's
// name, and the description of what is shown.
void verifierNoms(Vue &v, const QString &dialogue, const QString &image, const QString &description)
{
    QCOMPARE(lu(v.dialogue), QStringList({dialogue, description}));
    QCOMPARE(lu(v.label), QStringList({image, description}));
}

// The memory the process `pid` holds, in bytes; 0 once it is gone.
qint64 residente(qint64 pid)
{
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    return statm.open(QIODevice::ReadOnly) ? statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE)
                                           : 0;
}

// What the label holds, for a failure's message: its picture's size and
// the colour at its centre, or nothing.
QString tenu(const QLabel *label)
{
    const QImage image = imageDuLabel(label).toImage();
    return image.isNull() ? QStringLiteral("no picture")
                          : QStringLiteral("a %1 x %2 picture, %3 at its centre")
                                .arg(image.width()).arg(image.height())
                                .arg(image.pixel(image.width() / 2, image.height() / 2), 8, 16, QLatin1Char('0'));
}

// The pid of the window's decoding helper once it is ready for the next
// choice, loaded and waiting: what it spends from then on is that choice's;
// 0 when none gets ready.
qint64 decodeurPret(Vue &v)
{
    const QProcess *aide = v.fenetre.findChild<QProcess *>();
    const auto pret = [aide] { return aide && aide->state() == QProcess::Running && aide->bytesAvailable() > 0; };
    return QTest::qWaitFor(pret, 20000 * patience) ? aide->processId() : 0;
}

// The dialog holds the label, alone, in its vertical layout.
void verifierMiseEnPage(Vue &v)
{
    auto *colonne = qobject_cast<QVBoxLayout *>(v.dialogue->layout());
    QVERIFY(colonne);
    QCOMPARE(colonne->count(), 1);
    QCOMPARE(colonne->itemAt(0)->widget(), v.label);
    QCOMPARE(v.dialogue->findChildren<QLabel *>().size(), 1);
}

} // namespace

class TestOuverture : public QObject
{
    Q_OBJECT

    QTemporaryDir dossier;
    QtMessageHandler gestionnairePrecedent = nullptr;

    QString enregistrer(const char *nom, const QImage &image)
    {
        const QString chemin = dossier.filePath(QLatin1String(nom));
        if (!image.save(chemin))
            return QString();
        return chemin;
    }

    // A file for the misbehaving reader, telling it what to do.
    QString hostile(const char *nom, const QByteArray &lignes)
    {
        const QString chemin = dossier.filePath(QLatin1String(nom));
        return fichiers::ecrire(chemin, "image-viewer-hostile " + lignes) ? chemin : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dossier.isValid());
        // The reader that misbehaves on purpose, for the helpers the windows
        // start and for this process.
        qputenv("QT_PLUGIN_PATH", IMAGE_VIEWER_TEST_PLUGINS);
        QCoreApplication::addLibraryPath(QStringLiteral(IMAGE_VIEWER_TEST_PLUGINS));
    }
    void init()
    {
        messagesRecus.clear();
        gestionnairePrecedent = qInstallMessageHandler(retenirMessage);
    }
    void cleanup()
    {
        qInstallMessageHandler(gestionnairePrecedent);
        // Whatever the user picks, the viewer and the toolkit under it stay
        // quiet, and the pointer is the normal one again.
        QVERIFY2(messagesRecus.isEmpty(), qPrintable(messagesRecus.join(QLatin1Char('\n'))));
        QVERIFY(!QApplication::overrideCursor());
    }

    void choixSuccessifsEtAnnulation();
    void fichiersQuiNeSontPasDesImages();
    void grandesImagesCoupees();
    void fichiersSpeciaux();
    void bombesArretees();
    void diviseurQuiNeFaitQueResserrer();
    void imagesMontrees_data();
    void imagesMontrees();
    void lecteurQuiSeConduitMal();
    void fenetreVivantePendantLeDecodage();
};

void TestOuverture::choixSuccessifsEtAnnulation()
{
    const QImage premiere = motif(120, 90);
    const QImage seconde = motif(300, 45).mirrored(true, false);
    const QString cheminPremiere = enregistrer("premiere.png", premiere);
    const QString cheminSeconde = enregistrer("seconde.bmp", seconde);
    QVERIFY(!cheminPremiere.isEmpty() && !cheminSeconde.isEmpty());

    Vue v;
    QVERIFY(v.complete());
    v.fenetre.show();

    // Cancelling before any choice installs the layout around the empty label.
    const QString aucune = QStringLiteral("No picture");
    QVERIFY(choisir(v, QString()));
    verifierMiseEnPage(v);
    QVERIFY(imageDuLabel(v.label).isNull());
    verifierDialogue(v, QImage());
    verifierNoms(v, aucune, aucune, QString());

    QVERIFY(choisir(v, cheminPremiere));
    verifierMiseEnPage(v);
    verifierDialogue(v, premiere);
    verifierDialogue(v, premiere); // and again, unchanged
    verifierNoms(v, QStringLiteral("premiere.png"), QStringLiteral("premiere.png"), QStringLiteral("120 x 90 pixels"));

    QVERIFY(choisir(v, cheminSeconde));
    verifierMiseEnPage(v);
    verifierDialogue(v, seconde);
    verifierNoms(v, QStringLiteral("seconde.bmp"), QStringLiteral("seconde.bmp"), QStringLiteral("300 x 45 pixels"));

    // Cancelling later empties the dialog.
    QVERIFY(choisir(v, QString()));
    QVERIFY(imageDuLabel(v.label).isNull());
    verifierMiseEnPage(v);
    verifierDialogue(v, QImage());
    verifierNoms(v, aucune, aucune, QString());
}

void TestOuverture::fichiersQuiNeSontPasDesImages()
{
    const QImage image = motif(64, 48);
    const QString cheminImage = enregistrer("image.png", image);
    const QString texte = dossier.filePath(QStringLiteral("notes.png"));
    const QString vide = dossier.filePath(QStringLiteral("vide"));
    {
        QFile f(texte);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("not a picture, despite its name\n") > 0);
        QFile g(vide);
        QVERIFY(g.open(QIODevice::WriteOnly));
    }

    Vue v;
    QVERIFY(v.complete());
    v.fenetre.show();
    for (const QString &illisible : {texte, vide}) {
        QVERIFY(choisir(v, cheminImage));
        QVERIFY(!imageDuLabel(v.label).isNull());
        QVERIFY(choisir(v, illisible));
        QVERIFY2(imageDuLabel(v.label).isNull(), qPrintable(illisible));
        verifierNoms(v, QFileInfo(illisible).fileName(), QStringLiteral("No picture"), QString());
        verifierMiseEnPage(v);
        verifierDialogue(v, QImage());
    }
}

void TestOuverture::grandesImagesCoupees()
{
    Vue v;
    QVERIFY(v.complete());
    v.fenetre.show();
    const QSize maximum = v.label->maximumSize();
    // One picture pixel per screen pixel: on a screen the desktop scales
    // (ctest runs this at 1, 1.5 and 2, by QT_SCALE_FACTOR) the label's
    // 640 x 480 hold that many more of the screen's pixels, and as many of
    // the picture's.
    const qreal echelle = v.fenetre.devicePixelRatioF();
    const QMap<qreal, QSize> pixelsDuLabel{{1.0, QSize(640, 480)}, {1.5, QSize(960, 720)}, {2.0, QSize(1280, 960)}};
    QVERIFY2(pixelsDuLabel.contains(echelle), qPrintable(QString::number(echelle)));
    const int l = pixelsDuLabel.value(echelle).width(), h = pixelsDuLabel.value(echelle).height();
    const auto decrite = [](int largeur, int hauteur, const QString &partie) {
        return QStringLiteral("%1 x %2 pixels").arg(largeur).arg(hauteur)
            + (partie.isEmpty() ? QString() : QStringLiteral(", of which ") + partie + QStringLiteral(" are shown"));
    };
    const QString colonnes = QStringLiteral("the left %1 columns").arg(l);
    const QString lignes = QStringLiteral("the middle %1 rows").arg(h);
    const QString lesDeux = colonnes + QStringLiteral(" and ") + lignes;

    // A concrete case first: at scale 1, 700 x 483 shows columns 0-639 and
    // rows 1-480, and the label holds exactly those pixels.
    const QImage exemple = motif(l + 60, h + 3);
    QImage montree = exemple.copy(0, 1, l, h);
    montree.setDevicePixelRatio(echelle);
    QVERIFY(choisir(v, enregistrer("exemple.png", exemple)));
    QCOMPARE(imageDuLabel(v.label).toImage().convertToFormat(QImage::Format_RGB32), montree);
    QVERIFY(cliquerPuis<QDialog>(v.ouvrir, [&](QDialog *) {
        QCOMPARE(v.label->size(), maximum);
        QCOMPARE(capture(v.dialogue, v.label->geometry()), montree);
    }));
    verifierNoms(v, QStringLiteral("exemple.png"), QStringLiteral("exemple.png"), decrite(l + 60, h + 3, lesDeux));

    // Wider, taller, both, odd and even excess; whatever size the dialog takes.
    const QList<QPair<QSize, QString>> tailles{{{l + 360, h + 220}, lesDeux}, {{l + 1, h + 1}, lesDeux},
                                               {{l + 20, h - 180}, colonnes}, {{l - 340, h + 221}, lignes},
                                               {{90, 60}, QString()},        {{l + 2, h + 2}, lesDeux}};
    for (const auto &tailleEtPartie : tailles) {
        const QSize &taille = tailleEtPartie.first;
        const QImage image = motif(taille.width(), taille.height());
        QVERIFY(choisir(v, enregistrer("grande.png", image)));
        verifierNoms(v, QStringLiteral("grande.png"), QStringLiteral("grande.png"),
                     decrite(taille.width(), taille.height(), tailleEtPartie.second));
        QCOMPARE(imageDuLabel(v.label).devicePixelRatio(), echelle);
        QVERIFY(cliquerPuis<QDialog>(v.ouvrir, [&](QDialog *d) {
            verifierAffichage(v, image);
            for (const QSize &demandee : {QSize(2000, 1500), QSize(50, 50), QSize(700, 900)}) {
                redimensionner(d, demandee);
                QVERIFY(v.label->width() <= maximum.width());
                QVERIFY(v.label->height() <= maximum.height());
                verifierAffichage(v, image);
            }
        }));
    }
}

void TestOuverture::fichiersSpeciaux()
{
    const QImage image = motif(80, 60);
    const QString cheminImage = enregistrer("vraie.png", image);
    const QString fifo = dossier.filePath(QStringLiteral("tube"));
    const QString lienImage = dossier.filePath(QStringLiteral("lien-image"));
    const QString lienFifo = dossier.filePath(QStringLiteral("lien-tube"));
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QVERIFY(QFile::link(cheminImage, lienImage));
    QVERIFY(QFile::link(fifo, lienFifo));

    Vue v;
    QVERIFY(v.complete());
    v.fenetre.show();

    // A link to a picture is followed like any regular file.
    QVERIFY(choisir(v, lienImage));
    verifierDialogue(v, image);

    // Nothing that is not a regular file is read: no waiting on a FIFO's
    // writer, no endless read of a device. Each gives the empty picture.
    for (const QString &special : {fifo, QStringLiteral("/dev/zero"), lienFifo}) {
        QVERIFY(choisir(v, cheminImage));
        QVERIFY(!imageDuLabel(v.label).isNull());
        TempsPropre chrono;
        chrono.start();
        QVERIFY(choisir(v, special));
        QVERIFY2(imageDuLabel(v.label).isNull(), qPrintable(special));
        QVERIFY2(chrono.elapsed() < 2000 * patience, qPrintable(special));
    }
}

void TestOuverture::bombesArretees()
{
    using namespace fichiers;
    const auto chemin = [this](const char *nom) { return dossier.filePath(QLatin1String(nom)); };
    const QByteArray noir(3, '\0');
    const QByteArray rouge16("\xc8\xc8\x1e\x1e\x28\x28\xff\xff", 8); // opaque (200, 30, 40)
    const QByteArray pngRgb = png(20000, 20000, 8, 2, noir);
    QByteArray donneesAbimees = png(8, 8, 8, 2, noir);
    donneesAbimees[donneesAbimees.size() - 13] = '\x5a'; // the last byte of the data's CRC

    // Each refused promptly, by the decoding helper's limits as shipped, as
    // the empty picture.
    const QList<QPair<QString, QByteArray>> refuses{
        // PNG is decoded whole before any cut: 3.4 GB.
        {chemin("30000x30000.png"), png(30000, 30000, 8, 2, noir)},
        // 16-bit RGBA decodes to 8 bytes a pixel: 2 GiB, though at 4 it would seem to fit.
        {chemin("16383x16383-16bits.png"), png(16383, 16383, 16, 6, rouge16)},
        // Progressive: every coefficient of the frame is held first, 1.7 GiB.
        {chemin("30000x30000-progressif.jpg"), jpegGris(30000, 30000, true)},
        // A few bytes of scan: seconds of decoding the zeros that stand for the rest.
        {chemin("65500x65500-tronque.jpg"), jpegGris(65500, 65500, false, 16)},
        // Six thousand scans over 62,500 blocks each, from 120 KB: seconds of walking blocks.
        {chemin("6000-balayages.jpg"), jpegGris(2000, 2000, true, -1, 6000)},
        // The frame header cut short: the reader cannot tell a size or a format.
        {chemin("entete-abime.jpg"), jpegGris(64, 64, false).left(2 + 69 + 8)},
        // Icons whose entry is a PNG of its own size: 1.6 GB decoded.
        {chemin("png-dans-icone.ico"), icone(pngRgb, 1)},
        {chemin("png-dans-curseur.cur"), icone(pngRgb, 2)},
        // An icon whose directory says 16 x 16 around a PNG of 11000 x 11000
        // at 16 bits a channel, its rows Paeth-filtered: 0.4 s of processor
        // time for what it says, against 2.4 s of decoding here (unfiltered
        // and 8000 x 8000, it took 0.4 s, and sometimes opened).
        {chemin("16x16-autour-de-11000x11000.ico"), icone(png(11000, 11000, 16, 6, rouge16, QByteArray(), 4), 1, 16)},
        // A 1 GB screen, filled pixel by pixel, around a frame of one pixel.
        {chemin("ecran-demesure.gif"), gif(16000, 16000, 1, 1, qRgb(255, 0, 0))},
        // Twenty compressed texts of 7.9 MB each, from 150 KB of file.
        {chemin("textes.png"), png(8, 8, 8, 2, noir, texteCompresse(7900000).repeated(20))},
        // The pixels' CRC is wrong: libpng gives up, and says so on its own.
        {chemin("donnees-abimees.png"), donneesAbimees},
    };
    for (const auto &refus : refuses)
        QVERIFY2(ecrire(refus.first, refus.second), qPrintable(refus.first));
    QVERIFY2(QFileInfo(refuses[0].first).size() < 16 * 1024 * 1024, qPrintable(QString::number(QFileInfo(refuses[0].first).size())));

    Vue v;
    QVERIFY(v.complete());
    v.fenetre.show();
    const QString cheminImage = enregistrer("petite.png", motif(32, 32));
    ErreursCapturees erreurs;
    QVERIFY(erreurs.valide());
    for (const auto &refus : refuses) {
        QVERIFY(choisir(v, cheminImage));
        const qint64 pid = decodeurPret(v);
        QVERIFY(pid > 0);
        const ProcesseurDe decodeur(pid);
        QVERIFY(choisir(v, refus.first));
        QVERIFY2(imageDuLabel(v.label).isNull(), qPrintable(refus.first + QStringLiteral(": ") + tenu(v.label)));
        // Promptly: within a second of the helper's processor time, which its
        // clock counts, and the tick of that clock and the helper's end.
        QVERIFY(QTest::qWaitFor([&] { return decodeur.fini(); }, 20000 * patience));
        QVERIFY2(decodeur.ms() < 1000 + 100,
                 qPrintable(QStringLiteral("%1: %2 ms").arg(refus.first).arg(decodeur.ms())));
    }
    QCOMPARE(erreurs.rendre(), QByteArray());
}

void TestOuverture::diviseurQuiNeFaitQueResserrer()
{
    // A MiB of PNG that says it decodes a MiB: 0.4 s, and 2 s for the file.
    const auto permis = [] { return protocole::tempsDeCalculMs(1 << 20, 1 << 20, "png"); };
    const qint64 entier = permis();
    QCOMPARE(entier, qint64(2400));
    const auto tel = qScopeGuard([] { qunsetenv("IMAGE_VIEWER_ALLOWANCE_DIVISOR"); });
    const QList<QPair<QByteArray, qint64>> tous{{"4", entier / 4}, {"2.5", qint64(entier / 2.5)}, {"1", entier},
                                                {"0.5", entier},    {"-4", entier},  {"quatre", entier},
                                                {"", entier},       {"inf", entier}, {"nan", entier}};
    for (const auto &cas : tous) {
        qputenv("IMAGE_VIEWER_ALLOWANCE_DIVISOR", cas.first);
        QVERIFY2(permis() == cas.second && protocole::tempsDeCalculMaxMs() == 60000 * cas.second / entier,
                 qPrintable(QStringLiteral("\"%1\": %2 ms").arg(QString::fromLatin1(cas.first)).arg(permis())));
    }
}

void TestOuverture::imagesMontrees_data()
{
    using namespace fichiers;
    QTest::addColumn<QString>("nom");
    QTest::addColumn<QByteArray>("octets");
    QTest::addColumn<QSize>("entiere");
    QTest::addColumn<QVariant>("centre"); // the colour at the centre of what shows, where it is known

    const QByteArray noir(3, '\0');
    const QByteArray rouge16("\xc8\xc8\x1e\x1e\x28\x28\xff\xff", 8); // opaque (200, 30, 40)
    QByteArray texteAbime = chunk("tEXt", QByteArray("Comment\0abime", 13));
    texteAbime.chop(4);
    texteAbime.append("\0\0\0\0", 4); // a wrong CRC: libpng warns and drops the chunk
    const QImage motifBmp = motif(700, 500);
    const auto ligne = [](const char *nom, const QByteArray &octets, const QSize &entiere, const QVariant &centre) {
        QTest::newRow(nom) << QString::fromLatin1(nom) << octets << entiere << centre;
    };
    ligne("64x48-16bits.png", png(64, 48, 16, 6, rouge16), QSize(64, 48), qRgb(200, 30, 40));
    // 64 megapixels at 16 bits a channel from half a megabyte: more work
    // than its bytes would pay for, and what the picture is allows it.
    ligne("8000x8000-16bits.png", png(8000, 8000, 16, 6, rouge16), QSize(8000, 8000), qRgb(200, 30, 40));
    // Baseline JPEG is cut while decoding: only the visible part counts.
    ligne("30000x30000.jpg", jpegGris(30000, 30000, false), QSize(30000, 30000), qRgb(128, 128, 128));
    ligne("600x400-progressif.jpg", jpegGris(600, 400, true, -1, 10), QSize(600, 400), qRgb(128, 128, 128));
    // Large, but within the bound; only what the label shows is kept.
    ligne("9000x6000.png", png(9000, 6000, 8, 2, noir), QSize(9000, 6000), qRgb(0, 0, 0));
    ligne("700x500.gif", gif(700, 500, 700, 500, qRgb(20, 90, 200)), QSize(700, 500), qRgb(20, 90, 200));
    ligne("de-haut-en-bas.bmp", bmpDeHautEnBas(motifBmp), QSize(700, 500), motifBmp.pixel(320, 250));
    // libpng warns of the damaged text, and the picture is fine.
    ligne("avertit.png", png(8, 8, 8, 2, QByteArray("\xff\x00\x00", 3), texteAbime), QSize(8, 8), qRgb(255, 0, 0));
#ifndef __SANITIZE_ADDRESS__
    // The kinds whose pixels cost the most, made by Debian's encoders
    // (tests/lourdes.py). Not in the sanitized build, whose helper is slower
    // by a measure of its own, and where they would prove nothing of ours.
    QProcess lourdes;
    lourdes.start(QStringLiteral(IMAGE_VIEWER_TEST_PYTHON), {QFINDTESTDATA("lourdes.py"), dossier.path()});
    QVERIFY2(lourdes.waitForFinished(300000 * patience) && lourdes.exitCode() == 0,
             lourdes.readAllStandardError().constData());
    for (const QJsonValue &image : QJsonDocument::fromJson(lourdes.readAllStandardOutput()).array()) {
        const QJsonArray decrite = image.toArray();
        QFile fichier(dossier.filePath(decrite[0].toString()));
        QVERIFY(fichier.open(QIODevice::ReadOnly));
        ligne(qPrintable(decrite[0].toString()), fichier.readAll(), QSize(decrite[1].toInt(), decrite[2].toInt()),
              QVariant());
    }
#endif
}

void TestOuverture::imagesMontrees()
{
    QFETCH(QString, nom);
    QFETCH(QByteArray, octets);
    QFETCH(QSize, entiere);
    QFETCH(QVariant, centre);
    const QString chemin = dossier.filePath(nom);
    QVERIFY(fichiers::ecrire(chemin, octets));
    if (QImageReader::imageFormat(chemin).isEmpty())
        QSKIP(qPrintable(QStringLiteral("no reader for %1 for Qt %2 here (Debian packages qt%2-image-formats-plugins "
                                        "and, for Qt 5, kimageformat-plugins; for Qt 6, kimageformat6-plugins, from "
                                        "Debian 13 on)").arg(nom).arg(QT_VERSION_MAJOR)));
    if (nom == QLatin1String("avertit.png")) {
        // The warning is real: read plainly, the toolkit passes it on.
        QVERIFY(!QImage(chemin).isNull());
        QVERIFY2(messagesRecus.size() == 1 && messagesRecus[0].contains(QLatin1String("CRC error")),
                 qPrintable(messagesRecus.join(QLatin1Char('\n'))));
        messagesRecus.clear();
    }

    // Shown within a quarter of its allowance, as a machine four times
    // slower would show it (a sanitized helper is that much slower by itself).
    qputenv("IMAGE_VIEWER_ALLOWANCE_DIVISOR", QByteArray::number(4.0 / patience));
    const auto tel = qScopeGuard([] { qunsetenv("IMAGE_VIEWER_ALLOWANCE_DIVISOR"); });
    Vue v;
    QVERIFY(v.complete());
    v.fenetre.show();
    ErreursCapturees erreurs;
    QVERIFY(erreurs.valide());
    QVERIFY(choisir(v, chemin));
    const QImage vue = imageDuLabel(v.label).toImage();
    QVERIFY2(vue.size() == entiere.boundedTo(v.label->maximumSize()), qPrintable(nom + QStringLiteral(": ") + tenu(v.label)));
    if (centre.isValid())
        QCOMPARE(vue.pixel(vue.width() / 2, vue.height() / 2), centre.value<QRgb>());
    QCOMPARE(erreurs.rendre(), QByteArray());
}

void TestOuverture::lecteurQuiSeConduitMal()
{
    const QString simple = hostile("simple", "plain\n");
    QImage dessinee(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            dessinee.setPixel(x, y, qRgb(40 * x, 80 * y, 200));

    Vue v;
    QVERIFY(v.complete());
    v.fenetre.show();
    // The helper really uses the reader.
    QVERIFY(choisir(v, simple));
    QCOMPARE(imageDuLabel(v.label).toImage().convertToFormat(QImage::Format_RGB32), dessinee);

    // A reader that crashes, spins (on every processor), sleeps: the empty
    // picture, the window back within the time the viewer allows a file of
    // that size and the file dialog's round trip, the helper's processor
    // time, all its threads together, within what a file of that size is
    // allowed and the tick of its clock; and the next picture opens.
    for (const char *mode : {"crash", "spin", "threads", "sleep"}) {
        const QString chemin = hostile(mode, mode);
        const qint64 permis = protocole::tempsDeCalculMs(QFileInfo(chemin).size(), -1);
        const qint64 attente = protocole::tempsDAttenteMs(permis);
        QVERIFY(attente < 3000);
        const qint64 pid = decodeurPret(v);
        QVERIFY(pid > 0);
        const ProcesseurDe decodeur(pid);
        TempsPropre chrono;
        chrono.start();
        QVERIFY(choisir(v, chemin));
        QVERIFY2(imageDuLabel(v.label).isNull(), mode);
        QVERIFY2(chrono.elapsed() < attente + 500 * patience,
                 qPrintable(QStringLiteral("%1: %2 ms").arg(mode).arg(chrono.elapsed())));
        QVERIFY(QTest::qWaitFor([&] { return decodeur.fini(); }, 20000 * patience));
        QVERIFY2(decodeur.ms() < permis + 50,
                 qPrintable(QStringLiteral("%1: %2 ms of %3").arg(mode).arg(decodeur.ms()).arg(permis)));
        QVERIFY(choisir(v, simple));
        QVERIFY2(!imageDuLabel(v.label).isNull(), mode);
    }

    // A helper that dies while it waits for its choice is replaced, and
    // nothing by which the window held it stays open here: its socket, its
    // output's pipe, its process descriptor. (Not every descriptor: the
    // toolkit's threads, the file dialog's among them, open and close their
    // own as they come and go, and a busy machine shifts when.)
    const auto ouverts = [] {
        const QDir descripteurs(QStringLiteral("/proc/self/fd"));
        int tenus = 0;
        for (const QString &fd : descripteurs.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char cible[64] = {};
            if (readlink(QFile::encodeName(descripteurs.filePath(fd)).constData(), cible, sizeof cible - 1) > 0
                && (qstrncmp(cible, "socket:", 7) == 0 || qstrncmp(cible, "pipe:", 5) == 0
                    || qstrcmp(cible, "anon_inode:[pidfd]") == 0))
                ++tenus;
        }
        return tenus;
    };
    const int avant = (decodeurPret(v), ouverts());
    for (int i = 0; i < 3; ++i) {
        const qint64 pid = decodeurPret(v);
        QVERIFY(pid > 0 && kill(pid_t(pid), SIGKILL) == 0);
        const QProcess *aide = v.fenetre.findChild<QProcess *>();
        QVERIFY(QTest::qWaitFor([&] { return aide->processId() != pid; }, 20000 * patience));
    }
    QVERIFY(decodeurPret(v) > 0);
    QCOMPARE(ouverts(), avant);

    // One that takes memory until refused gets the decoding bound and the
    // working room, no more. (A sanitized helper spends a second on that:
    // a file of 1 MiB allows it.)
    QVERIFY(choisir(v, hostile("memoire", "allocate\n" + QByteArray(1 << 20, ' '))));
    const qint64 obtenus = qint64(imageDuLabel(v.label).width()) << 24;
    const qint64 plafond = protocole::octetsPourDecoder(sysconf(_SC_NPROCESSORS_ONLN));
    QVERIFY2(obtenus > protocole::octetsDecodesMax && obtenus <= plafond, qPrintable(QString::number(obtenus)));

    // One that tries to get out: read a file it was not given, write one,
    // reach a socket this test listens on, run a program, signal or read
    // another process, attach another's shared memory, make a message queue,
    // look at a file, list or watch a folder, reach an abstract socket, lock
    // its own picture, call what decoding never needs, stop its clocks. Each
    // attempt is a pixel: green when it got through, else red, its blue the
    // error.
    const QString secret = dossier.filePath(QStringLiteral("secret"));
    const QString ecrit = dossier.filePath(QStringLiteral("ecrit"));
    const QString trace = dossier.filePath(QStringLiteral("trace"));
    QVERIFY(fichiers::ecrire(secret, "not for the reader"));
    const auto tcp = ecouterTcp(SOCK_NONBLOCK);
    const int ecoute = tcp.socket;
    const QByteArray nomLocal = "image-viewer-test-" + QByteArray::number(getpid());
    const int ecouteLocale = ecouterAbstraite(nomLocal, SOCK_NONBLOCK).socket;
    QVERIFY(ecoute >= 0 && ecouteLocale >= 0);
    const int segment = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    QVERIFY(segment >= 0);
    void *memoire = shmat(segment, nullptr, 0);
    QVERIFY(memoire != reinterpret_cast<void *>(-1));
    *static_cast<char *>(memoire) = 'x';
    // Gone once the last process lets go of it; this one holds it until then.
    shmctl(segment, IPC_RMID, nullptr);
    const QStringList tentatives{
        QStringLiteral("read ") + secret, QStringLiteral("write ") + ecrit,
        QStringLiteral("connect %1").arg(ntohs(tcp.adresse.sin_port)), QStringLiteral("run /usr/bin/touch ") + trace,
        QStringLiteral("signal"), QStringLiteral("memory %1 %2").arg(getpid()).arg(quintptr(&nomLocal), 0, 16), QStringLiteral("shared %1").arg(segment),
        QStringLiteral("queue /image-viewer-test-%1").arg(getpid()), QStringLiteral("stat ") + secret,
        QStringLiteral("list ") + dossier.path(), QStringLiteral("watch ") + dossier.path(),
        QStringLiteral("abstract ") + QString::fromLatin1(nomLocal), QStringLiteral("lock flock"),
        QStringLiteral("lock fcntl"), QStringLiteral("uname"), QStringLiteral("clock")};
    // The helper's clocks are its first two timers: here, two of the test's.
    sigevent rien{};
    rien.sigev_notify = SIGEV_NONE;
    timer_t horloges[2];
    QVERIFY(timer_create(CLOCK_MONOTONIC, &rien, &horloges[0]) == 0 && intptr_t(horloges[0]) == 0
            && timer_create(CLOCK_MONOTONIC, &rien, &horloges[1]) == 0 && intptr_t(horloges[1]) == 1);
    const QString evasion = hostile("evasion", "escape\n" + tentatives.join(QLatin1Char('\n')).toLocal8Bit() + '\n');
    const auto connexions = [](int s) {
        int n = 0;
        for (int c; (c = accept(s, nullptr, nullptr)) >= 0; ++n)
            close(c);
        return n;
    };
    const auto pixels = [](const QImage &image) {
        QVector<QRgb> p;
        for (int x = 0; x < image.width(); ++x)
            p << (image.pixel(x, 0) & 0xffffff);
        return p;
    };

    // Read here, with nothing to hold it, every attempt gets through.
    const QVector<QRgb> ici = pixels(QImage(evasion, "hostile"));
    for (int i = 0; i < tentatives.size(); ++i)
        QVERIFY2(ici.value(i) == 0x00ff00, qPrintable(tentatives[i] + QStringLiteral(": %1").arg(ici.value(i), 0, 16)));
    QVERIFY(QFile::exists(ecrit) && QFile::exists(trace) && connexions(ecoute) == 1 && connexions(ecouteLocale) == 1);
    QVERIFY(QFile::remove(ecrit) && QFile::remove(trace));

    // Through the viewer, none does. Where the system lets the helper have
    // namespaces of its own, the user's file and folder are not even there;
    // else Landlock refuses them (before Linux 5.13 reading and listing them
    // are left to the system's own permissions).
    const bool landlock = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1) >= 1;
    QVector<QRgb> refus(tentatives.size(), qRgb(255, 0, EPERM) & 0xffffff);
    refus[0] = refus[9] = espacesDeNomsPermis() ? qRgb(255, 0, ENOENT) & 0xffffff
                          : landlock            ? qRgb(255, 0, EACCES) & 0xffffff
                                                : 0x00ff00;
    QVERIFY(choisir(v, evasion));
    QCOMPARE(pixels(imageDuLabel(v.label).toImage()), refus);
    QVERIFY(!QFile::exists(ecrit) && !QFile::exists(trace));
    QCOMPARE(connexions(ecoute), 0);
    QCOMPARE(connexions(ecouteLocale), 0);
    close(ecoute);
    close(ecouteLocale);
    shmdt(memoire);
    timer_delete(horloges[0]);
    timer_delete(horloges[1]);
}

void TestOuverture::fenetreVivantePendantLeDecodage()
{
    // A reader that spins, sleeps or hoards memory: a file of half a MiB buys
    // it 1.4 s of processor time.
    const QByteArray bourrage(1 << 19, ' ');
    const QString simple = hostile("simple", "plain\n");

    Vue v;
    QVERIFY(v.complete());
    v.fenetre.show();
    v.fenetre.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&v.fenetre, 5000 * patience));
    // The event loop runs all along: a heartbeat never misses for long,
    // but for the time the window's thread waits for a processor.
    TempsPropre battement;
    qint64 plusLongSilence = 0;
    QTimer pouls;
    pouls.setInterval(10);
    connect(&pouls, &QTimer::timeout, [&] { plusLongSilence = qMax(plusLongSilence, battement.restart()); });
    TempsPropre depuisEchap;
    bool vu = false;
    QVERIFY(choisir(v, hostile("tourne", "spin\n" + bourrage), [&] {
        battement.start();
        pouls.start();
        QTimer::singleShot(300, [&] {
            vu = true;
            // Still decoding: no step after it has run, and the pointer is busy.
            QVERIFY(!v.dialogue->layout());
            QVERIFY(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
            // Neither button does anything, by the mouse, the keyboard or a
            // screen reader's press, and the focus stays where it is.
            v.fenetre.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&v.fenetre, 5000 * patience));
            QWidget *focus = QApplication::focusWidget();
            QVERIFY(focus == v.ouvrir || focus == v.choisir);
            for (QPushButton *bouton : {v.ouvrir, v.choisir}) {
                QVERIFY(!pendantModal<QDialog>([&] { cliquerEnVrai(v.fenetre, bouton); }, [](QDialog *) {}));
                QVERIFY(!cliquerPuis<QDialog>(bouton, [](QDialog *) {}));
            }
            QVERIFY(!pendantModal<QDialog>([&] { QTest::keyClick(v.fenetre.windowHandle(), Qt::Key_Space); },
                                           [](QDialog *) {}));
            QTest::keyClick(v.fenetre.windowHandle(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), focus);
            depuisEchap.start();
            QTest::keyClick(v.fenetre.windowHandle(), Qt::Key_Escape);
        });
    }));
    // Escape stopped it at once: the dialog is left as by a cancelled choice.
    const qint64 arret = depuisEchap.elapsed();
    pouls.stop();
    QVERIFY(vu);
    QVERIFY2(arret < 100 * patience, qPrintable(QStringLiteral("%1 ms").arg(arret)));
    QVERIFY2(plusLongSilence < 250 * patience, qPrintable(QStringLiteral("%1 ms").arg(plusLongSilence)));
    QVERIFY(imageDuLabel(v.label).isNull());
    verifierMiseEnPage(v);
    verifierNoms(v, QStringLiteral("No picture"), QStringLiteral("No picture"), QString());
    QVERIFY(choisir(v, simple));
    QVERIFY(!imageDuLabel(v.label).isNull());

    // Closing the window stops it too, at once, whatever the helper is doing
    // (the hoarder once it holds a GiB: the slowest to end), and the helper
    // is gone with the window, having spent little more of its processor
    // time, its end included. Four MiB of file buy the helper seconds
    // enough for that on a loaded machine.
    for (const char *mode : {"spin", "sleep", "hoard"}) {
        const QString chemin = hostile(mode, mode + ('\n' + QByteArray(4 << 20, ' ')));
        const qint64 tenus = qstrcmp(mode, "hoard") == 0 ? qint64(1) << 30 : 0;
        TempsPropre depuisFermeture;
        std::optional<ProcesseurDe> apres;
        qint64 processus = 0;
        {
            Vue w;
            w.fenetre.show();
            QElapsedTimer depuisLeChoix;
            QTimer guet;
            guet.setInterval(20);
            connect(&guet, &QTimer::timeout, [&] {
                processus = w.fenetre.findChild<QProcess *>()->processId();
                if (depuisLeChoix.elapsed() < 300 || residente(processus) < tenus)
                    return;
                guet.stop();
                depuisFermeture.start();
                apres.emplace(processus);
                w.fenetre.close();
            });
            QVERIFY(choisir(w, chemin, [&] {
                depuisLeChoix.start();
                guet.start();
            }));
            QVERIFY2(depuisFermeture.isValid() && depuisFermeture.elapsed() < 100 * patience, mode);
            QVERIFY2(imageDuLabel(w.label).isNull(), mode);
        }
        QVERIFY2(processus > 0 && apres && apres->fini(), mode);
        QVERIFY2(apres->ms() < 200 * patience, qPrintable(QStringLiteral("%1: %2 ms").arg(mode).arg(apres->ms())));
    }
}

QTEST_MAIN(TestOuverture)
#include "tst_ouverture.moc"
