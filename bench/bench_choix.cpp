// Measures the choice of one picture in the real viewer window, decoded by
// its helper, against the same decoding done in this process as the viewer
// did before it had a helper, time and memory, as figures measured in the
// same run. Run offscreen (QT_QPA_PLATFORM=offscreen), one picture a run, so
// that the helpers' peak memory is that picture's:
//
//     bench-choix 1x1|jpeg|progressive|png|turned|formats|scales|margins|cmyk
//
// Prints one line; exits non-zero if a target is missed.

#include "lecture.h"

#include <QApplication>
#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QTextStream>

#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <malloc.h>
#include <thread>
#include <vector>

#include "encres.h"
#include "fichiers.h"
#include "horloges.h"
#include "protocole.h"
#include "viewertest.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include <tiffio.h>
#include <webp/decode.h>

namespace {

// A process's resident or peak resident memory ("VmRSS", "VmHWM"), in kB,
// as its `status` reads; -1 once it is gone.
qint64 champ(const QByteArray &status, const char *nom)
{
    const QByteArray cle = QByteArray(nom) + ':';
    for (const QByteArray &ligne : status.split('\n'))
        if (ligne.startsWith(cle))
            return ligne.mid(cle.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QByteArray status(const QString &processus)
{
    QFile fichier(QStringLiteral("/proc/%1/status").arg(processus));
    return fichier.open(QIODevice::ReadOnly) ? fichier.readAll() : QByteArray();
}

qint64 memoire(const char *nom)
{
    return champ(status(QStringLiteral("self")), nom);
}

void remettrePic()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// The offscreen platform's note on every dialog it sizes is no result.
void taireOffscreen(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (!estNoteOffscreen(message))
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Picks `chemin` through the real file dialog, like the tests' choisir but
// with no test checks, which need a running test; an empty path cancels.
void choisirFichier(Vue &v, const QString &chemin)
{
    cliquerPuis<QFileDialog>(v.choisir, [&](QFileDialog *d) {
        if (chemin.isEmpty())
            return;
        d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(chemin);
        static_cast<QDialog *>(d)->accept();
    });
}

double mediane(std::vector<double> valeurs)
{
    std::sort(valeurs.begin(), valeurs.end());
    return valeurs[valeurs.size() / 2];
}

// The median time of each of `actions`, in ms, taken in turn so that all
// meet the same machine, each after a moment of idleness like a user's, in
// which the window gets its next helper ready.
std::vector<double> chronometrer(const std::vector<std::function<void()>> &actions, int fois)
{
    std::vector<std::vector<double>> temps(actions.size());
    for (int i = 0; i < fois; ++i) {
        for (size_t a = 0; a < actions.size(); ++a) {
            QTest::qWait(300);
            QElapsedTimer chrono;
            chrono.start();
            actions[a]();
            temps[a].push_back(chrono.nsecsElapsed() / 1e6);
        }
    }
    std::vector<double> medianes;
    for (const auto &t : temps)
        medianes.push_back(mediane(t));
    return medianes;
}

// The peak memory of the process `pid`, in kB, read until it ends: its own
// high-water mark, not the viewer's pages it was forked with.
qint64 picDe(qint64 pid)
{
    qint64 pic = 0;
    for (;;) {
        const QByteArray etat = status(QString::number(pid));
        if (etat.isEmpty() || etat.contains("State:\tZ") || etat.contains("State:\tX"))
            return pic;
        pic = qMax(pic, champ(etat, "VmHWM"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// What `faire` adds to this process's memory at its peak and once done, in kB.
QPair<qint64, qint64> memoireDe(const std::function<void()> &faire)
{
    malloc_trim(0);
    const qint64 avant = memoire("VmRSS");
    remettrePic();
    faire();
    const qint64 pic = memoire("VmHWM") - avant;
    malloc_trim(0);
    return {pic, memoire("VmRSS") - avant};
}

// The helper's decoding of `chemin`, for a label capped at `visible`, done
// in this process.
QImage decoderIci(const QString &chemin, const QSize &visible)
{
    QFile fichier(chemin);
    fichier.open(QIODevice::ReadOnly);
    return lecture::lirePartieVisible(&fichier, QByteArray(), visible);
}

} // namespace

// A 24 MP photo taken upright (Exif orientation 6) with a Display P3
// profile, against the same photo untagged and unturned, and against it
// with the profile alone and with the orientation alone: the time of a
// choice, and the memory the viewer holds after it.
int tournee(Vue &v, const QString &dossier)
{
    const auto jpeg = [](const QImage &image, int orientation) {
        QBuffer tampon;
        tampon.open(QIODevice::WriteOnly);
        QImageWriter ecrivain(&tampon, "jpeg");
        ecrivain.setQuality(90);
        ecrivain.write(image);
        return orientation == 1 ? tampon.data() : fichiers::jpegOriente(tampon.data(), orientation);
    };
    const QImage photo = motif(6000, 4000);
    QImage p3 = photo;
    p3.setColorSpace(QColorSpace::DisplayP3);
    const QStringList noms{QStringLiteral("droite"), QStringLiteral("p3"), QStringLiteral("tournee"),
                           QStringLiteral("p3-tournee")};
    QStringList chemins;
    for (int i = 0; i < noms.size(); ++i) {
        chemins << dossier + QLatin1Char('/') + noms[i] + QStringLiteral(".jpg");
        fichiers::ecrire(chemins.last(), jpeg(i % 2 ? p3 : photo, i >= 2 ? 6 : 1));
    }
    const QSize plafond = v.label->maximumSize();
    choisirFichier(v, chemins.last());
    if (imageDuLabel(v.label).size() != plafond)
        return 1;
    std::vector<std::function<void()>> choix;
    for (const QString &chemin : chemins)
        choix.push_back([&v, chemin] { choisirFichier(v, chemin); });
    // The visible part of the turned photo is its last stored rows, which a
    // JPEG reaches only through every row before: read here, that part of
    // the upright photo against the turned photo's whole reading.
    const QRect dernieresLignes((photo.width() - plafond.height()) / 2, photo.height() - plafond.width(),
                                plafond.height(), plafond.width());
    choix.push_back([&] {
        QImageReader lecteur(chemins[0]);
        lecteur.setClipRect(dernieresLignes);
        lecteur.read();
    });
    choix.push_back([&] { decoderIci(chemins[2], plafond); });
    const std::vector<double> temps = chronometrer(choix, 25);
    QTest::qWait(300);
    std::vector<qint64> gardes;
    for (const QString &chemin : chemins)
        gardes.push_back(memoireDe([&] { choisirFichier(v, chemin); }).second);
    QFile fichier(chemins.first());
    fichier.open(QIODevice::ReadOnly);
    QImage gardee;
    const qint64 entiere = memoireDe([&] { gardee = QImageReader(&fichier).read(); }).second;
    const double rapport = temps[3] / temps[0];
    const double garde = double(qMax(gardes[3], gardes[0])) / entiere;
    QTextStream(stdout) << QStringLiteral("turned P3 photo: choice %1 ms against %2 ms untagged and upright = %3x "
                                          "(P3 alone %4 ms = %5x, turned alone %6 ms = %7x); read here, turned "
                                          "%8 ms against the upright photo's same stored rows %9 ms = %10x; held %11 kB "
                                          "against %12 kB = %13x the whole picture decoded (%14 MB)\n")
                               .arg(temps[3], 0, 'f', 1).arg(temps[0], 0, 'f', 1).arg(rapport, 0, 'f', 2)
                               .arg(temps[1], 0, 'f', 1).arg(temps[1] / temps[0], 0, 'f', 2)
                               .arg(temps[2], 0, 'f', 1).arg(temps[2] / temps[0], 0, 'f', 2)
                               .arg(temps[5], 0, 'f', 1).arg(temps[4], 0, 'f', 1).arg(temps[5] / temps[4], 0, 'f', 2)
                               .arg(gardes[3]).arg(gardes[0]).arg(garde, 0, 'f', 3).arg(entiere / 1024.0, 0, 'f', 1);
    return rapport <= 1.1 && garde <= 0.05 ? 0 : 1;
}

// `image` as an RGB TIFF compressed with Adobe's deflate, in strips of 3
// rows, as scanners and editors write them.
bool ecrireTiff(const QImage &image, const QString &chemin)
{
    TIFF *t = TIFFOpen(QFile::encodeName(chemin).constData(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, quint32(image.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, quint32(image.height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
    const QImage rvb = image.convertToFormat(QImage::Format_RGB888);
    bool ecrit = true;
    for (int y = 0; y < rvb.height() && ecrit; ++y)
        ecrit = TIFFWriteScanline(t, const_cast<uchar *>(rvb.constScanLine(y)), quint32(y), 0) >= 0;
    TIFFClose(t);
    return ecrit;
}

// A valid TIFF of `cote` x `cote` pixels, RGB in strips of 16 rows, that
// all share one block compressed with deflate: a tiny file of a huge picture.
QByteArray tiffPartage(quint32 cote)
{
    const QByteArray lignes(int(cote * 16 * 3), '\x40');
    QByteArray bloc(int(compressBound(uLong(lignes.size()))), Qt::Uninitialized);
    uLongf longueur = uLongf(bloc.size());
    compress(reinterpret_cast<Bytef *>(bloc.data()), &longueur, reinterpret_cast<const Bytef *>(lignes.constData()),
             uLong(lignes.size()));
    bloc.resize(int(longueur));
    const int bandes = int((cote + 15) / 16);
    return fichiers::tiffDe({{256, 4, {cote}}, {257, 4, {cote}}, {258, 3, {8, 8, 8}}, {259, 3, {8}}, {262, 3, {2}},
                             {273, 4, QVector<quint32>(bandes, 0)}, {277, 3, {3}}, {278, 4, {16}},
                             {279, 4, QVector<quint32>(bandes, quint32(bloc.size()))}, {284, 3, {1}}},
                            bloc);
}

// libwebp's own decode of the part of the lossy WebP at `chemin` that a
// label capped at `visible` shows, cropped, as `dwebp -crop` does it.
void rognerParLibwebp(const QString &chemin, const QSize &visible)
{
    QFile fichier(chemin);
    fichier.open(QIODevice::ReadOnly);
    const QByteArray octets = fichier.readAll();
    const auto *donnees = reinterpret_cast<const uint8_t *>(octets.constData());
    WebPDecoderConfig reglages;
    WebPInitDecoderConfig(&reglages);
    WebPGetFeatures(donnees, size_t(octets.size()), &reglages.input);
    const QRect part = QRect(0, reglages.input.height / 2 - visible.height() / 2, visible.width(), visible.height());
    reglages.options.use_cropping = 1;
    reglages.options.crop_left = part.left();
    reglages.options.crop_top = part.top();
    reglages.options.crop_width = part.width();
    reglages.options.crop_height = part.height();
    reglages.output.colorspace = MODE_BGRA;
    WebPDecode(donnees, size_t(octets.size()), &reglages);
    WebPFreeDecBuffer(&reglages.output);
}

// Formats at 24 and 48 MP, HEIC as a grid of tiles, TIFF in strips, lossy
// WebP: the choice through the helper, and in this process the label's part
// against the whole picture (and, for WebP, against libwebp's own cropped
// decode of that part), as a table; then a tiny TIFF of a huge picture.
int formats(Vue &v, const QString &dossier)
{
    const QSize plafond = v.label->maximumSize();
    QTextStream sortie(stdout);
    sortie << "| picture | choice through the helper | its part, read here | whole picture, read here | "
              "libwebp's own crop of the part |\n"
              "|---|---|---|---|---|\n";
    const auto mesurer = [&](const QString &nom, const QString &chemin, bool webp) {
        choisirFichier(v, chemin);
        if (imageDuLabel(v.label).size() != plafond)
            return false;
        std::vector<std::function<void()>> actions{[&] { choisirFichier(v, chemin); },
                                                   [&] { decoderIci(chemin, plafond); },
                                                   [&] { decoderIci(chemin, QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)); }};
        if (webp)
            actions.push_back([&] { rognerParLibwebp(chemin, plafond); });
        const std::vector<double> temps = chronometrer(actions, 5);
        sortie << QStringLiteral("| %1 | %2 ms | %3 ms | %4 ms | %5 |\n")
                      .arg(nom).arg(temps[0], 0, 'f', 0).arg(temps[1], 0, 'f', 0).arg(temps[2], 0, 'f', 0)
                      .arg(webp ? QStringLiteral("%1 ms").arg(temps[3], 0, 'f', 0) : QString());
        sortie.flush();
        return true;
    };
    for (const QSize &taille : {QSize(6000, 4000), QSize(8000, 6000)}) {
        const QImage photo = ::photo(taille.width(), taille.height());
        for (const char *format : {"jpeg", "png", "heic", "tiff", "webp"}) {
            const QString chemin = dossier + QStringLiteral("/photo.") + QLatin1String(format);
            if (qstrcmp(format, "tiff") == 0) {
                if (!ecrireTiff(photo, chemin))
                    return 2;
            } else if (qstrcmp(format, "heic") == 0) {
                // Made as phones make them, a grid of 512 x 512 tiles, where
                // the system's heif-enc can.
                const QString png = dossier + QStringLiteral("/photo.png");
                QProcess heifEnc;
                heifEnc.setProcessChannelMode(QProcess::MergedChannels);
                heifEnc.start(QStringLiteral("heif-enc"), {QStringLiteral("--cut-tiles"), QStringLiteral("512"),
                                                           QStringLiteral("-q"), QStringLiteral("90"),
                                                           QStringLiteral("-o"), chemin, png});
                if (!heifEnc.waitForFinished(600000) || heifEnc.exitCode() != 0) {
                    sortie << "| HEIC grid: no heif-enc that cuts tiles (Debian 13's libheif-examples) | | | |\n";
                    continue;
                }
            } else {
                QImageWriter ecrivain(chemin, format);
                ecrivain.setQuality(90);
                if (!ecrivain.write(photo))
                    return 2;
            }
            if (!mesurer(QStringLiteral("%1 %2 MP").arg(QString::fromLatin1(format).toUpper())
                             .arg(qint64(taille.width()) * taille.height() / 1000000),
                         chemin, qstrcmp(format, "webp") == 0))
                return 1;
        }
    }
    const QString partage = dossier + QStringLiteral("/partage.tif");
    const QByteArray octets = tiffPartage(16000);
    if (!fichiers::ecrire(partage, octets)
        || !mesurer(QStringLiteral("TIFF 16000 x 16000, one block, %1 KB").arg(octets.size() / 1024), partage, false))
        return 1;
    return 0;
}

// One process's part of `echelles`: the choice of `chemin`, timed `fois`
// times, each time printed on a line of its own, in ms.
int choixALEchelle(const QString &chemin, int fois)
{
    Vue v;
    v.fenetre.show();
    choisirFichier(v, chemin);
    const QSize voulue = v.label->maximumSize() * v.fenetre.devicePixelRatioF();
    if (imageDuLabel(v.label).size() != voulue)
        return 1;
    // Each after a moment of idleness like a user's, as chronometrer() takes them.
    for (int i = 0; i < fois; ++i) {
        QTest::qWait(300);
        QElapsedTimer chrono;
        chrono.start();
        choisirFichier(v, chemin);
        QTextStream(stdout) << chrono.nsecsElapsed() / 1e6 << '\n';
    }
    return 0;
}

// The 24 MP JPEG chosen on a screen the desktop scales by 2 against one it
// does not: the label shows four times the pixels, decoded, sent and made
// into a pixmap. The toolkit takes its scale when it starts, so each scale
// is a process of its own (QT_SCALE_FACTOR), the two taken in turn.
int echelles(const QString &dossier)
{
    const QString chemin = dossier + QStringLiteral("/photo.jpg");
    QImageWriter ecrivain(chemin, "jpeg");
    ecrivain.setQuality(90);
    if (!ecrivain.write(motif(6000, 4000)))
        return 2;
    std::vector<double> temps[2];
    for (int tour = 0; tour < 5; ++tour) {
        for (int e = 0; e < 2; ++e) {
            QProcess enfant;
            QProcessEnvironment environnement = QProcessEnvironment::systemEnvironment();
            environnement.insert(QStringLiteral("QT_SCALE_FACTOR"), e ? QStringLiteral("2") : QStringLiteral("1"));
            enfant.setProcessEnvironment(environnement);
            enfant.start(QCoreApplication::applicationFilePath(), {QStringLiteral("choice"), chemin});
            if (!enfant.waitForFinished(600000) || enfant.exitCode() != 0)
                return 1;
            for (const QByteArray &ligne : enfant.readAllStandardOutput().split('\n'))
                if (!ligne.isEmpty())
                    temps[e].push_back(ligne.toDouble());
        }
    }
    const double un = mediane(temps[0]), deux = mediane(temps[1]);
    QTextStream(stdout) << QStringLiteral("24 MP JPEG choice on a screen scaled by 2: %1 ms against %2 ms unscaled "
                                          "= %3x (the label holds 1280 x 960 pixels against 640 x 480; medians of %4)\n")
                               .arg(deux, 0, 'f', 1).arg(un, 0, 'f', 1).arg(deux / un, 0, 'f', 2).arg(temps[0].size());
    return 0;
}

// A 24 MP photo separated for print (CMYK inks, Adobe's way, the press's
// profile embedded), shown through its profile, against the same photo as
// an RGB JPEG of the same quality: the choice, the two taken in turn.
int cmjn(Vue &v, const QString &dossier)
{
    const QByteArray profil = encres::profilDePresse();
    if (profil.isEmpty())
        return 2;
    const QImage image = photo(6000, 4000);
    const QString rvb = dossier + QStringLiteral("/rvb.jpg"), enEncres = dossier + QStringLiteral("/cmjn.jpg");
    QImageWriter ecrivain(rvb, "jpeg");
    ecrivain.setQuality(90);
    if (!ecrivain.write(image)
        || !fichiers::ecrire(enEncres, encres::jpeg(encres::separer(image, profil), image.width(), image.height(), profil,
                                                    encres::Jpeg::adobe, 90)))
        return 2;
    for (const QString &chemin : {rvb, enEncres}) {
        choisirFichier(v, chemin);
        if (imageDuLabel(v.label).size() != v.label->maximumSize())
            return 1;
    }
    const std::vector<double> temps
        = chronometrer({[&] { choisirFichier(v, enEncres); }, [&] { choisirFichier(v, rvb); }}, 9);
    QTextStream(stdout) << QStringLiteral("24 MP CMYK JPEG through its profile: choice %1 ms against %2 ms as an RGB "
                                          "JPEG = %3x (medians of 9)\n")
                               .arg(temps[0], 0, 'f', 1).arg(temps[1], 0, 'f', 1).arg(temps[0] / temps[1], 0, 'f', 2);
    return 0;
}

// The helper alone, driven as the viewer drives it: the processor time it
// spends on the file at `chemin` from its request (what its own clock
// counts; its loading before is not the picture's), in ms, as the system
// counts it for the reaped process, and the allowance it announces; -1, -1
// when it shows nothing.
QPair<double, qint64> seul(const QString &chemin)
{
    int paire[2], sortie[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, paire) != 0 || pipe2(sortie, O_CLOEXEC) != 0)
        return {-1, -1};
    const QByteArray decodeur = QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/" IMAGE_VIEWER_DECODEUR));
    const pid_t pid = fork();
    if (pid == 0) {
        // As the viewer starts it: huge pages for its pictures.
        dup2(paire[1], STDIN_FILENO);
        dup2(sortie[1], STDOUT_FILENO);
        setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1);
        execl(decodeur.constData(), decodeur.constData(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(paire[1]);
    close(sortie[1]);
    const auto lire = [&](void *ou, size_t octets) { return read(sortie[0], ou, octets) == ssize_t(octets); };
    char pret = 0;
    const bool demarre = lire(&pret, 1);
    // Its loading, as the system counts it for a living process (/proc).
    const double avant = processeurMs(pid);
    protocole::Demande demande{640, 480, 0, {}, 0, 0};
    qstrncpy(demande.suffixe, QFileInfo(chemin).suffix().toLower().toLatin1().constData(), sizeof demande.suffixe);
    protocole::Message message(demande);
    cmsghdr *entete = CMSG_FIRSTHDR(&message.entete);
    entete->cmsg_level = SOL_SOCKET;
    entete->cmsg_type = SCM_RIGHTS;
    entete->cmsg_len = CMSG_LEN(sizeof(int));
    const int fichier = open(QFile::encodeName(chemin).constData(), O_RDONLY | O_CLOEXEC);
    memcpy(CMSG_DATA(entete), &fichier, sizeof fichier);
    protocole::Accord accord = 0;
    protocole::Reponse reponse{};
    const bool montree = demarre && sendmsg(paire[0], &message.entete, MSG_NOSIGNAL) == ssize_t(sizeof demande)
        && lire(&accord, sizeof accord) && lire(&reponse, sizeof reponse);
    for (char reste[65536]; read(sortie[0], reste, sizeof reste) > 0;) {
    }
    close(fichier);
    close(paire[0]);
    close(sortie[0]);
    int etat = 0;
    rusage r{};
    wait4(pid, &etat, 0, &r);
    const double ms = (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
    if (!montree || !WIFEXITED(etat) || WEXITSTATUS(etat) != 0)
        return {-1, -1};
    return {ms - avant, qint64(accord)};
}

// For each format, its heaviest test picture for its size, the helper run
// alone on it: its processor time per megapixel, its allowance, and the
// margin between them, the least of all last. Exits non-zero below 4.
int marges(const QString &dossier)
{
    // The heaviest of the tests' own pictures in the common formats, and
    // the heavy kinds the tests make with Debian's encoders.
    const QByteArray rouge16("\xc8\xc8\x1e\x1e\x28\x28\xff\xff", 8);
    const QList<QPair<QString, QByteArray>> communes{
        {QStringLiteral("8000x8000-16bits.png"), fichiers::png(8000, 8000, 16, 6, rouge16)},
        {QStringLiteral("9000x6000.png"), fichiers::png(9000, 6000, 8, 2, QByteArray(3, '\0'))},
        {QStringLiteral("30000x30000.jpg"), fichiers::jpegGris(30000, 30000, false)},
        {QStringLiteral("600x400-progressif.jpg"), fichiers::jpegGris(600, 400, true, -1, 10)},
        {QStringLiteral("700x500.gif"), fichiers::gif(700, 500, 700, 500, qRgb(20, 90, 200))},
    };
    QList<QPair<QString, QSize>> images;
    for (const auto &commune : communes) {
        const QString chemin = dossier + QLatin1Char('/') + commune.first;
        fichiers::ecrire(chemin, commune.second);
        images.append({commune.first, QImageReader(chemin).size()});
    }
    QProcess lourdes;
    lourdes.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(IMAGE_VIEWER_SOURCE_DIR "/tests/lourdes.py"), dossier});
    if (!lourdes.waitForFinished(600000) || lourdes.exitCode() != 0)
        return 2;
    for (const QJsonValue &image : QJsonDocument::fromJson(lourdes.readAllStandardOutput()).array())
        images.append({image[0].toString(), QSize(image[1].toInt(), image[2].toInt())});

    struct Ligne { QString nom; double mp, ms; qint64 permis; };
    QMap<QString, Ligne> parFormat;
    for (const auto &image : images) {
        std::vector<double> temps;
        qint64 permis = -1;
        for (int fois = 0; fois < 5; ++fois) {
            const auto mesure = seul(dossier + QLatin1Char('/') + image.first);
            if (mesure.second < 0)
                return 1;
            temps.push_back(mesure.first);
            permis = mesure.second;
        }
        const Ligne ligne{image.first, image.second.width() * double(image.second.height()) / 1e6, mediane(temps), permis};
        const QString format = QFileInfo(image.first).suffix().toUpper();
        if (!parFormat.contains(format) || ligne.ms / ligne.mp > parFormat[format].ms / parFormat[format].mp)
            parFormat[format] = ligne;
    }
    QTextStream sortie(stdout);
    sortie << "| format | heaviest test picture for its size | megapixels | processor time | per megapixel | "
              "allowance | margin |\n|---|---|---|---|---|---|---|\n";
    double moindre = 1e9;
    for (auto l = parFormat.cbegin(); l != parFormat.cend(); ++l) {
        const double marge = l->permis / qMax(l->ms, 1.0);
        moindre = qMin(moindre, marge);
        sortie << QStringLiteral("| %1 | %2 | %3 | %4 ms | %5 ms | %6 ms | %7 |\n")
                      .arg(l.key(), l->nom).arg(l->mp, 0, 'f', 1).arg(l->ms, 0, 'f', 0).arg(l->ms / l->mp, 0, 'f', 0)
                      .arg(l->permis).arg(marge, 0, 'f', 1);
    }
    sortie << QStringLiteral("least margin: %1 (medians of 5 runs of the helper alone)\n").arg(moindre, 0, 'f', 1);
    return moindre >= 4 ? 0 : 1;
}

int main(int argc, char *argv[])
{
    qInstallMessageHandler(taireOffscreen);
    QApplication application(argc, argv);
    const QString quoi = application.arguments().value(1);
    QTemporaryDir dossier;
    if (quoi == QLatin1String("scales"))
        return echelles(dossier.path());
    if (quoi == QLatin1String("margins"))
        return marges(dossier.path());
    if (quoi == QLatin1String("choice"))
        return choixALEchelle(application.arguments().value(2), 3);
    if (quoi == QLatin1String("turned") || quoi == QLatin1String("formats") || quoi == QLatin1String("cmyk")) {
        Vue v;
        v.fenetre.show();
        return quoi == QLatin1String("turned") ? tournee(v, dossier.path())
            : quoi == QLatin1String("cmyk")    ? cmjn(v, dossier.path())
                                               : formats(v, dossier.path());
    }
    const bool minuscule = quoi == QLatin1String("1x1");
    const QImage photo = motif(minuscule ? 1 : 6000, minuscule ? 1 : 4000);
    const QString chemin = dossier.filePath(QStringLiteral("photo"));
    QImageWriter ecrivain(chemin, quoi == QLatin1String("png") || minuscule ? "png" : "jpeg");
    ecrivain.setQuality(90);
    ecrivain.setProgressiveScanWrite(quoi == QLatin1String("progressive"));
    if (!(minuscule || quoi == QLatin1String("jpeg") || quoi == QLatin1String("progressive") || quoi == QLatin1String("png"))
        || !ecrivain.write(photo)) {
        std::fprintf(stderr, "usage: %s 1x1|jpeg|progressive|png\n", argv[0]);
        return 2;
    }
    const int fois = 15;

    Vue v;
    v.fenetre.show();
    const QSize plafond = v.label->maximumSize();
    choisirFichier(v, chemin); // warm: the dialog, the page cache
    if (imageDuLabel(v.label).size() != photo.size().boundedTo(plafond)) {
        std::fprintf(stderr, "%s: the picture did not open\n", qPrintable(quoi));
        return 1;
    }
    // The choice through the helper; the file dialog's own round trip, a
    // cancelled choice; the same decoding in this process, readers loaded.
    lecture::chargerLecteurs();
    const std::vector<double> temps = chronometrer(
        {[&] { choisirFichier(v, chemin); }, [&] { choisirFichier(v, QString()); }, [&] { decoderIci(chemin, plafond); }},
        fois);
    // What starting ahead of the choice hides: a helper's loading, to its
    // first byte.
    std::vector<double> chargements;
    for (int i = 0; i < fois; ++i) {
        QProcess demarre;
        QElapsedTimer chrono;
        chrono.start();
        demarre.start(QCoreApplication::applicationDirPath() + QStringLiteral("/" IMAGE_VIEWER_DECODEUR), QStringList());
        demarre.waitForReadyRead();
        chargements.push_back(chrono.nsecsElapsed() / 1e6);
        demarre.kill();
        demarre.waitForFinished();
    }
    const double chargement = mediane(chargements);
    const double choix = temps[0];
    const double dialogue = temps[1];
    const double ici = temps[2];
    const double ajout = choix - dialogue - ici;

    // Memory: this process's during a choice, and the helper's; the whole
    // picture decoded here, as before the viewer kept only what it shows.
    QTest::qWait(300);
    const auto *aide = v.fenetre.findChild<QProcess *>();
    std::future<qint64> picAide = std::async(std::launch::async, picDe, aide ? aide->processId() : 0);
    const auto viewer = memoireDe([&] { choisirFichier(v, chemin); });
    const qint64 picViewer = memoire("VmHWM");
    const qint64 picDuDecodeur = picAide.get();
    QImage gardee;
    const auto entiere = memoireDe([&] { gardee = decoderIci(chemin, QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)); });

    const double garde = double(viewer.second) / entiere.second;
    QTextStream(stdout) << QStringLiteral(
        "%1: choice through the helper %2 ms, in the viewer's process %3 ms (dialog %4 + decoding %5): "
        "the helper adds %6 ms (loading one, ahead of it: %14 ms); viewer peak +%7 MB, held +%8 MB = %9x the whole picture decoded in the viewer "
        "(peak +%10, held +%11 MB); helper peak %12 MB, viewer and helper together %13 MB\n")
        .arg(quoi)
        .arg(choix, 0, 'f', 1).arg(dialogue + ici, 0, 'f', 1).arg(dialogue, 0, 'f', 1).arg(ici, 0, 'f', 1)
        .arg(ajout, 0, 'f', 1)
        .arg(viewer.first / 1024.0, 0, 'f', 1).arg(viewer.second / 1024.0, 0, 'f', 1)
        .arg(minuscule ? 1.0 : garde, 0, 'f', 3)
        .arg(entiere.first / 1024.0, 0, 'f', 1).arg(entiere.second / 1024.0, 0, 'f', 1)
        .arg(picDuDecodeur / 1024.0, 0, 'f', 1).arg((picViewer + picDuDecodeur) / 1024.0, 0, 'f', 1)
        .arg(chargement, 0, 'f', 1);
    // The helper adds at most 30 ms to a choice; only what the label shows is kept.
    return ajout <= 30 && (minuscule || garde <= 0.05) ? 0 : 1;
}
