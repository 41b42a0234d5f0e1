// Only the part of a picture the label can show is decoded and kept, and the
// user sees not one pixel of difference from the whole picture as Qt's own
// reading delivers it, in every format Qt's readers know.

#include <QBuffer>
#include <QColorSpace>
#include <QProcess>
#include <QStandardPaths>
#include <QRandomGenerator>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "encres.h"
#include "fichiers.h"
#include "viewertest.h"

#include "par_libtiff.h"

// Files to choose, each a name and its bytes.
using Fichiers = QVector<QPair<QString, QByteArray>>;
Q_DECLARE_METATYPE(Fichiers)

class TestDecoupe : public QObject
{
    Q_OBJECT

    QTemporaryDir dossier;

private slots:
    void initTestCase() { QVERIFY(dossier.isValid()); }
    void memesPixelsQueLImageEntiere_data();
    void memesPixelsQueLImageEntiere();
    void pngDeToutesSortes();
    void tiffEtWebpAbimes();
    void heifEnTuiles();
    void cmjnParSonProfil();
};

namespace {

QByteArray parQt(const QImage &image, const char *format)
{
    QBuffer tampon;
    tampon.open(QIODevice::WriteOnly);
    QImageWriter ecrivain(&tampon, format);
    ecrivain.setQuality(90);
    return ecrivain.write(image) ? tampon.data() : QByteArray();
}

// Where the item stored last in a HEIF file lies (its first extent's
// offset and length), as its item locations (iloc) say.
QPair<qint64, qint64> dernierElement(const QByteArray &heif)
{
    const int debut = heif.indexOf("iloc");
    if (debut < 4)
        return {};
    const auto *p = reinterpret_cast<const uchar *>(heif.constData()) + debut + 4;
    const auto *fin = reinterpret_cast<const uchar *>(heif.constData()) + heif.size();
    const auto lire = [&](int octets) {
        qint64 v = 0;
        for (int k = 0; k < octets && p < fin; ++k)
            v = v << 8 | *p++;
        return v;
    };
    const int version = int(lire(4) >> 24);
    const qint64 tailles = lire(2);
    const int decalage = int(tailles >> 12), longueur = int(tailles >> 8 & 15), base = int(tailles >> 4 & 15),
              index = version >= 1 ? int(tailles & 15) : 0;
    QPair<qint64, qint64> derniere;
    for (qint64 n = lire(version < 2 ? 2 : 4); n > 0 && p < fin; --n) {
        lire(version < 2 ? 2 : 4); // item
        const qint64 methode = version >= 1 ? lire(2) & 15 : 0;
        lire(2); // data reference
        const qint64 origine = lire(base);
        for (qint64 e = lire(2); e > 0 && p < fin; --e) {
            lire(index);
            const qint64 ou = origine + lire(decalage), combien = lire(longueur);
            if (methode == 0 && ou > derniere.first)
                derniere = {ou, combien};
        }
    }
    return derniere;
}

} // namespace

void TestDecoupe::memesPixelsQueLImageEntiere_data()
{
    QTest::addColumn<QByteArray>("lecteur");
    QTest::addColumn<Fichiers>("fichiers");

    // Smaller, wider, taller and larger than the label, with odd and even
    // excess on either side.
    const QList<QSize> tailles{{300, 200}, {900, 300}, {300, 900}, {1000, 700},
                               {641, 481}, {642, 482}, {643, 483}, {1001, 701}, {640, 480}};
    // Readers that tell no size are all cut the same way, after decoding:
    // a few sizes do for them.
    const QList<QSize> quelquesTailles{{300, 200}, {643, 483}, {1001, 701}};
    const auto chaqueTaille = [&](const char *suffixe, QByteArray (*ecrire)(const QImage &),
                                  const QList<QSize> &lesTailles) {
        Fichiers fichiers;
        for (const QSize &taille : lesTailles)
            fichiers.append({QStringLiteral("%1x%2.%3").arg(taille.width()).arg(taille.height()).arg(QLatin1String(suffixe)),
                             ecrire(motif(taille.width(), taille.height()))});
        return fichiers;
    };
    QTest::newRow("JPEG") << QByteArray("jpeg")
                          << chaqueTaille("jpg", [](const QImage &i) { return parQt(i, "jpeg"); }, tailles);
    QTest::newRow("PNG") << QByteArray("png")
                         << chaqueTaille("png", [](const QImage &i) { return parQt(i, "png"); }, tailles);
    // Lossy (Qt writes WebP at 90 lossy), the helper's own reader decoding
    // only the label's part: plain and with alpha.
    QTest::newRow("WebP") << QByteArray("webp")
                          << chaqueTaille("webp", [](const QImage &i) { return parQt(i, "webp"); }, tailles);
    QTest::newRow("WebP with alpha") << QByteArray("webp") << chaqueTaille("webp", [](const QImage &i) {
        QImage transparente = i.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < transparente.height(); ++y)
            for (int x = 0; x < transparente.width(); ++x)
                transparente.setPixel(x, y, (transparente.pixel(x, y) & 0xffffff) | uint((x + 2 * y) % 256) << 24);
        return parQt(transparente, "webp");
    }, quelquesTailles);
    // A line of text, alone on white: it shows only if the helper may read
    // the fonts. Smaller than the label, and larger with the text where the
    // label shows it.
    const auto texte = [](int largeur, int hauteur) {
        return QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='%1' height='%2'>"
                              "<rect width='%1' height='%2' fill='white'/>"
                              "<text x='12' y='%3' font-family='sans-serif' font-size='36'>Choose an image</text>"
                              "</svg>")
            .arg(largeur).arg(hauteur).arg(hauteur / 2 + 12).toUtf8();
    };
    QTest::newRow("SVG") << QByteArray("svg")
                         << Fichiers{{QStringLiteral("300x200.svg"), texte(300, 200)},
                                     {QStringLiteral("1001x701.svg"), texte(1001, 701)}};
    QTest::newRow("TGA") << QByteArray("tga") << chaqueTaille("tga", fichiers::tga, quelquesTailles);
    QTest::newRow("PCX") << QByteArray("pcx") << chaqueTaille("pcx", fichiers::pcx, quelquesTailles);
    QTest::newRow("SGI") << QByteArray("sgi") << chaqueTaille("sgi", fichiers::sgi, quelquesTailles);
    QTest::newRow("ICNS") << QByteArray("icns")
                          << Fichiers{{QStringLiteral("256.icns"), fichiers::icns("ic08", parQt(motif(256, 256), "png"))},
                                      {QStringLiteral("512.icns"), fichiers::icns("ic09", parQt(motif(512, 512), "png"))}};
    // TIFF pictures are turned by their orientation tag as they are read:
    // the visible part is that of the turned picture. Stored 500 x 700, a
    // quarter turn (orientations 5 to 8) makes it wider than the label.
    // In one strip it is decoded whole; in strips or tiles, only those
    // under the label's part.
    Fichiers tiff{{QStringLiteral("88x590-orientation-6.tif"), fichiers::tiff(motif(88, 590), 6)}};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        tiff.append({QStringLiteral("500x700-orientation-%1.tif").arg(orientation),
                     fichiers::tiff(motif(500, 700), orientation)});
        tiff.append({QStringLiteral("500x700-orientation-%1-bandes.tif").arg(orientation),
                     fichiers::tiff(motif(500, 700), orientation, 16)});
        tiff.append({QStringLiteral("500x700-orientation-%1-tuiles.tif").arg(orientation),
                     fichiers::tiff(motif(500, 700), orientation, 0, 64)});
    }
    QTest::newRow("TIFF") << QByteArray("tiff") << tiff;
    // Every kind of picture Qt's TIFF reader reads, as libtiff writes them:
    // grey (either way round, 1 to 16 bits), palettes, RGB and RGBA (8 and
    // 16 bits, alpha associated or not), CMYK and YCbCr, in strips and
    // tiles, samples interleaved and in planes, every compression and
    // predictor it decodes, turned every way. 700 x 900: the label shows
    // rows 210 to 689, strips and tiles are left out above, below and right.
    const quint16 rien = 0xffff;
    const SorteDeTiff sortes[] = {
        {"noir 1 G4", PHOTOMETRIC_MINISBLACK, 1, 1, rien, COMPRESSION_CCITTFAX4, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 16, 1},
        {"blanc 1 packbits", PHOTOMETRIC_MINISWHITE, 1, 1, rien, COMPRESSION_PACKBITS, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 7, 1},
        {"noir 2", PHOTOMETRIC_MINISBLACK, 2, 1, rien, COMPRESSION_NONE, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 8, 1},
        {"blanc 4 lzw", PHOTOMETRIC_MINISWHITE, 4, 1, rien, COMPRESSION_LZW, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 30, 1},
        {"noir 8 deflate prediction tuiles", PHOTOMETRIC_MINISBLACK, 8, 1, rien, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, PLANARCONFIG_CONTIG, 64, 0, 1},
        {"noir 16 lzw prediction", PHOTOMETRIC_MINISBLACK, 16, 1, rien, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, PLANARCONFIG_CONTIG, 0, 16, 1},
        {"noir 16 tuiles", PHOTOMETRIC_MINISBLACK, 16, 1, rien, COMPRESSION_NONE, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 64, 0, 1},
        {"blanc 8 et alpha", PHOTOMETRIC_MINISWHITE, 8, 2, EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 16, 1},
        {"palette 4", PHOTOMETRIC_PALETTE, 4, 1, rien, COMPRESSION_NONE, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 16, 1},
        {"palette 8 lzw", PHOTOMETRIC_PALETTE, 8, 1, rien, COMPRESSION_LZW, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 16, 1},
        {"palette 8 tuiles", PHOTOMETRIC_PALETTE, 8, 1, rien, COMPRESSION_PACKBITS, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 64, 0, 1},
        {"rvb 8 une ligne", PHOTOMETRIC_RGB, 8, 3, rien, COMPRESSION_NONE, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 1, 1},
        {"rvb 8 lzw prediction plans", PHOTOMETRIC_RGB, 8, 3, rien, COMPRESSION_LZW, PREDICTOR_HORIZONTAL, PLANARCONFIG_SEPARATE, 0, 16, 1},
        {"rvb 8 deflate tuiles plans", PHOTOMETRIC_RGB, 8, 3, rien, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, PLANARCONFIG_SEPARATE, 64, 0, 1},
        {"rvb 16 deflate prediction", PHOTOMETRIC_RGB, 16, 3, rien, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, PLANARCONFIG_CONTIG, 0, 16, 1},
        {"rvba 8 associe lzw", PHOTOMETRIC_RGB, 8, 4, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_LZW, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 16, 1},
        {"rvba 8 non associe tuiles", PHOTOMETRIC_RGB, 8, 4, EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 64, 0, 1},
        {"rvba 8 sans sens", PHOTOMETRIC_RGB, 8, 4, EXTRASAMPLE_UNSPECIFIED, COMPRESSION_PACKBITS, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 16, 1},
        {"rvba 16 non associe deflate", PHOTOMETRIC_RGB, 16, 4, EXTRASAMPLE_UNASSALPHA, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, PLANARCONFIG_CONTIG, 0, 16, 1},
        {"cmjn 8", PHOTOMETRIC_SEPARATED, 8, 4, rien, COMPRESSION_LZW, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 16, 1},
        {"ycbcr jpeg", PHOTOMETRIC_YCBCR, 8, 3, rien, COMPRESSION_JPEG, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 16, 1},
        {"ycbcr jpeg tuiles", PHOTOMETRIC_YCBCR, 8, 3, rien, COMPRESSION_JPEG, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 64, 0, 1},
        {"rvb jpeg", PHOTOMETRIC_RGB, 8, 3, rien, COMPRESSION_JPEG, PREDICTOR_NONE, PLANARCONFIG_CONTIG, 0, 16, 1},
        {"noir 32 flottant prediction", PHOTOMETRIC_MINISBLACK, 32, 1, rien, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, PLANARCONFIG_CONTIG, 0, 16, 1},
        {"rvb 32 flottant", PHOTOMETRIC_RGB, 32, 3, rien, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT, PLANARCONFIG_CONTIG, 0, 16, 1},
    };
    Fichiers parLibtiff;
    const auto ajouter = [&](const SorteDeTiff &sorte, quint32 largeur, quint32 hauteur) {
        const QString nom = QStringLiteral("%1-%2x%3-orientation-%4.tif").arg(QLatin1String(sorte.nom)).arg(largeur)
                                .arg(hauteur).arg(sorte.orientation).replace(QLatin1Char(' '), QLatin1Char('-'));
        QFile fichier(dossier.filePath(nom));
        // What Qt's reader does not read (floating point samples, in Qt 5)
        // is left out: there is nothing to compare with.
        if (tiffParLibtiff(fichier.fileName(), sorte, largeur, hauteur) && !QImage(fichier.fileName()).isNull()
            && fichier.open(QIODevice::ReadOnly))
            parLibtiff.append({nom, fichier.readAll()});
    };
    for (const SorteDeTiff &sorte : sortes)
        ajouter(sorte, 700, 900);
    for (quint16 orientation = 1; orientation <= 8; ++orientation) {
        ajouter({"rvb 8 lzw prediction", PHOTOMETRIC_RGB, 8, 3, rien, COMPRESSION_LZW, PREDICTOR_HORIZONTAL,
                 PLANARCONFIG_CONTIG, 0, 16, orientation}, 700, 900);
        ajouter({"rvb 8 tuiles", PHOTOMETRIC_RGB, 8, 3, rien, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE,
                 PLANARCONFIG_CONTIG, 64, 0, orientation}, 1000, 700);
    }
    QVERIFY(parLibtiff.size() >= int(std::size(sortes)) + 16 - 2);
    QTest::newRow("TIFF by libtiff") << QByteArray("tiff") << parLibtiff;
    // JPEG photos are turned by their Exif orientation: stored 700 x 500, a
    // quarter turn makes them taller than the label; a 4000 x 3000 photo
    // taken upright (orientation 6) shows its left 640 columns and middle
    // 480 rows, turned.
    Fichiers exif{{QStringLiteral("4000x3000-orientation-6.jpg"), fichiers::jpegOriente(parQt(motif(4000, 3000), "jpeg"), 6)}};
    for (int orientation = 1; orientation <= 8; ++orientation)
        exif.append({QStringLiteral("700x500-orientation-%1.jpg").arg(orientation),
                     fichiers::jpegOriente(parQt(motif(700, 500), "jpeg"), orientation)});
    QTest::newRow("JPEG Exif") << QByteArray("jpeg") << exif;
}

void TestDecoupe::memesPixelsQueLImageEntiere()
{
    QFETCH(QByteArray, lecteur);
    QFETCH(Fichiers, fichiers);
    if (!QImageReader::supportedImageFormats().contains(lecteur))
        QSKIP(qPrintable(QStringLiteral("no %1 reader for Qt %2 here (Debian packages qt%2-image-formats-plugins, "
                                        "Qt SVG's and KDE's readers: for Qt 5 kimageformat-plugins, for Qt 6 "
                                        "kimageformat6-plugins, from Debian 13 on)")
                             .arg(QLatin1String(lecteur)).arg(QT_VERSION_MAJOR)));
    // One window for every file, as a user chooses one after another: its
    // helper gets ready for the next while the last is looked at.
    Vue v;
    QVERIFY(v.complete());
    v.fenetre.show();
    for (const auto &fichier : fichiers) {
        const QString &nom = fichier.first;
        const QString chemin = dossier.filePath(nom);
        QVERIFY2(fichiers::ecrire(chemin, fichier.second), qPrintable(nom));
        // The whole picture as Qt reads it, turned as its metadata asks.
        QImageReader qt(chemin);
        qt.setAutoTransform(true);
        const QImage entiere = qt.read();
        if (nom.contains(QLatin1String("-orientation-")))
            QCOMPARE(qt.transformation() == QImageIOHandler::TransformationNone,
                     nom.contains(QLatin1String("-orientation-1.")) || nom.contains(QLatin1String("-orientation-1-")));
        QVERIFY2(!entiere.isNull(), qPrintable(nom));
        // Something to see in the part shown: the SVGs' text is there.
        const QRect montre = QRect(QPoint(0, (entiere.height() - 480) / 2), QSize(640, 480)).intersected(entiere.rect());
        const QImage visible = entiere.copy(montre).convertToFormat(QImage::Format_RGB32);
        QImage uni(visible.size(), QImage::Format_RGB32);
        uni.fill(visible.pixel(0, 0));
        QVERIFY2(visible != uni, qPrintable(nom));

        QVERIFY(choisir(v, chemin));
        // Only what the label can show is kept; a screen reader hears the
        // whole picture's size, as turned.
        QCOMPARE(imageDuLabel(v.label).size(), entiere.size().boundedTo(v.label->maximumSize()));
        const QString taille = QStringLiteral("%1 x %2 pixels").arg(entiere.width()).arg(entiere.height());
        QVERIFY2(lu(v.label).value(1).startsWith(taille), qPrintable(nom + QStringLiteral(": ") + lu(v.label).value(1)));

        QVERIFY(cliquerPuis<QDialog>(v.ouvrir, [&](QDialog *dialogue) {
            // The reference: the same dialog holding the whole picture.
            QDialog reference;
            auto *label = new QLabel(&reference);
            label->setMaximumSize(v.label->maximumSize());
            label->setPixmap(QPixmap::fromImage(entiere));
            auto *colonne = new QVBoxLayout;
            colonne->setContentsMargins(12, 12, 12, 12);
            colonne->addWidget(label);
            reference.setLayout(colonne);
            reference.show();
            QVERIFY(QTest::qWaitForWindowExposed(&reference, 5000 * patience));

            // It asks for the same size (the dialog keeps the size the
            // last picture left it at), and shows the same at that size.
            QCOMPARE(dialogue->sizeHint(), reference.sizeHint());
            QCOMPARE(dialogue->minimumSizeHint(), reference.minimumSizeHint());
            redimensionner(dialogue, reference.size());
            QVERIFY2(capture(dialogue) == capture(&reference), qPrintable(nom));
            // Whatever size the dialog takes (the toolkit's layout: nothing
            // the sanitizers look into).
            for (const QSize &demandee : {QSize(2000, 1500), QSize(50, 50), QSize(700, 901), QSize(1333, 577)}) {
                if (assaini)
                    break;
                redimensionner(dialogue, demandee);
                redimensionner(&reference, demandee);
                QVERIFY2(capture(dialogue) == capture(&reference),
                         qPrintable(QStringLiteral("%1 in a %2x%3 dialog").arg(nom).arg(demandee.width()).arg(demandee.height())));
            }
        }));
    }
}

void TestDecoupe::pngDeToutesSortes()
{
    // Every colour type and bit depth a PNG may have, with and without
    // transparency, gamma, chromaticities, sRGB and a profile, taller and
    // wider than the label, its rows filtered every way: only the rows down
    // to the last one shown are decoded, and of those only the columns
    // shown, so the file cut short below it still shows, where Qt's
    // reader has no picture. The same picture interlaced needs every pass,
    // and is decoded whole by Qt's reader: both show exactly the same.
    // (Random rows do not compress: their bytes come in order, in chunks of
    // 64 KiB, each checked whole.)
    using fichiers::chunk;
    QRandomGenerator hasard(1234);
    const auto octets = [&](int n) {
        QByteArray b((n + 3) / 4 * 4, Qt::Uninitialized);
        hasard.fillRange(reinterpret_cast<quint32 *>(b.data()), b.size() / 4);
        return b.left(n);
    };
    const auto palette = [&](int profondeur) { return chunk("PLTE", octets(3 << profondeur)); };
    QByteArray gamma;
    fichiers::ajouterEntier(gamma, 45455, 4);
    QByteArray chromaticites; // Display P3's
    for (quint32 v : {31270u, 32900u, 68000u, 32000u, 26500u, 69000u, 15000u, 6000u})
        fichiers::ajouterEntier(chromaticites, v, 4);
    const QByteArray profil = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    QByteArray profilCompresse(int(compressBound(uLong(profil.size()))), Qt::Uninitialized);
    uLongf longueur = uLongf(profilCompresse.size());
    compress(reinterpret_cast<Bytef *>(profilCompresse.data()), &longueur,
             reinterpret_cast<const Bytef *>(profil.constData()), uLong(profil.size()));
    profilCompresse.resize(int(longueur));
    const struct {
        const char *nom;
        char profondeur, type;
        QByteArray avant;
    } sortes[] = {
        {"grey 1", 1, 0, {}}, {"grey 2", 2, 0, {}}, {"grey 4", 4, 0, {}}, {"grey 8", 8, 0, {}}, {"grey 16", 16, 0, {}},
        {"grey 8, transparent grey", 8, 0, chunk("tRNS", QByteArray("\0\x80", 2))},
        {"RGB 8", 8, 2, {}}, {"RGB 16", 16, 2, {}},
        {"RGB 8, transparent colour", 8, 2, chunk("tRNS", QByteArray("\0\x10\0\x20\0\x30", 6))},
        {"palette 1", 1, 3, palette(1)}, {"palette 2", 2, 3, palette(2)}, {"palette 4", 4, 3, palette(4)},
        {"palette 8", 8, 3, palette(8)},
        {"palette 8, transparent", 8, 3, palette(8) + chunk("tRNS", octets(200))},
        {"palette 4, short", 4, 3, chunk("PLTE", octets(3 * 5))},
        {"grey and alpha 8", 8, 4, {}}, {"grey and alpha 16", 16, 4, {}},
        {"RGBA 8", 8, 6, {}}, {"RGBA 16", 16, 6, {}},
        {"RGB 8, gamma", 8, 2, chunk("gAMA", gamma)},
        {"RGB 8, gamma and chromaticities", 8, 2, chunk("gAMA", gamma) + chunk("cHRM", chromaticites)},
        {"RGBA 16, sRGB", 16, 6, chunk("sRGB", QByteArray(1, '\0'))},
        {"RGB 8, profile", 8, 2, chunk("iCCP", QByteArray("P3\0\0", 4) + profilCompresse)},
    };
    const int canaux[] = {1, 0, 3, 1, 2, 0, 4};
    const quint32 largeur = 650;
    const int hauteur = 900; // the label shows rows 210 to 689
    Vue v;
    QVERIFY(v.complete());
    v.fenetre.show();
    const auto montre = [&](const QString &nom, const QByteArray &png) {
        const QString chemin = dossier.filePath(nom);
        return fichiers::ecrire(chemin, png) && choisir(v, chemin) ? imageDuLabel(v.label).toImage() : QImage();
    };
    for (const auto &sorte : sortes) {
        QVector<QByteArray> lignes;
        for (int y = 0; y < hauteur; ++y)
            lignes << octets(int((largeur * canaux[int(sorte.type)] * sorte.profondeur + 7) / 8));
        const QByteArray rangees = fichiers::png(largeur, sorte.profondeur, sorte.type, lignes, false, sorte.avant);
        const QByteArray coupee = rangees.left(rangees.size() * 9 / 10);
        QVERIFY(QImage::fromData(coupee).isNull());
        const QImage lue = montre(QStringLiteral("coupee.png"), coupee);
        QCOMPARE(lue.size(), QSize(640, 480));
        QVERIFY2(lue == montre(QStringLiteral("entrelacee.png"),
                               fichiers::png(largeur, sorte.profondeur, sorte.type, lignes, true, sorte.avant)),
                 sorte.nom);

        if (qstrcmp(sorte.nom, "RGB 8") == 0) {
            // Cut short above the last row shown, a wrong checksum on the
            // header or the pixels, or pixels that do not inflate: no picture.
            QVERIFY(montre(QStringLiteral("coupee-haut.png"), rangees.left(rangees.size() * 6 / 10)).isNull());
            QByteArray abimee = rangees;
            abimee[8 + 8 + 13] = char(abimee[8 + 8 + 13] ^ 1);
            QVERIFY(montre(QStringLiteral("entete.png"), abimee).isNull());
            const int pixels = rangees.indexOf("IDAT") + 4;
            abimee = rangees;
            abimee[pixels + (1 << 16)] = char(abimee[pixels + (1 << 16)] ^ 1);
            QVERIFY(montre(QStringLiteral("crc.png"), abimee).isNull());
            abimee = rangees;
            abimee[pixels + 1000] = char(abimee[pixels + 1000] ^ 0x55);
            QVERIFY(montre(QStringLiteral("spoilt.png"), abimee).isNull());
        }
    }
}

void TestDecoupe::tiffEtWebpAbimes()
{
    // TIFF and lossy WebP are read only where the label shows them: damaged
    // elsewhere, they still show exactly what the sound file shows, where
    // Qt's reader has no picture; damaged where they show, nothing; lying
    // about where their strips lie, what Qt's reader shows, or nothing.
    Vue v;
    QVERIFY(v.complete());
    v.fenetre.show();
    const auto montre = [&](const QString &nom, const QByteArray &octets) {
        const QString chemin = dossier.filePath(nom);
        return fichiers::ecrire(chemin, octets) && choisir(v, chemin)
            ? imageDuLabel(v.label).toImage().convertToFormat(QImage::Format_RGB32)
            : QImage();
    };
    const auto parQtEntiere = [&](const QString &nom) {
        const QImage entiere = QImage(dossier.filePath(nom)).convertToFormat(QImage::Format_RGB32);
        return entiere.isNull() ? QImage() : entiere.copy(0, entiere.height() / 2 - 240, 640, 480);
    };

    // 700 x 900 in strips of 16 rows, 33600 bytes each but the last (4
    // rows), after the directory: the label shows rows 210 to 689, in strips
    // 13 to 43 of 57. In tiles of 64, rows 3 to 10 of 15 and columns 0 to 9
    // of 11.
    const QImage image = motif(700, 900);
    const QImage montree = image.copy(0, 210, 640, 480);
    const QByteArray bandes = fichiers::tiff(image, 1, 16);
    const quint32 pixels = quint32(bandes.size()) - 56 * 33600 - 4 * 2100;
    const quint32 loin = 0x7fff0000; // past the end of either file
    QCOMPARE(montre(QStringLiteral("saine.tif"), bandes), montree);
    const QByteArray tuiles = fichiers::tiff(image, 1, 0, 64);
    QCOMPARE(montre(QStringLiteral("tuiles.tif"), tuiles), montree);
    const struct {
        const char *nom;
        QByteArray octets;
        bool montreLaPartie;
    } abimes[] = {
        {"bande-cachee-hors-du-fichier", fichiers::tiffDeplace(bandes, 50, loin, 33600), true},
        {"tuile-cachee-hors-du-fichier", fichiers::tiffDeplace(tuiles, 14 * 11 + 3, loin, 64 * 64 * 3), true},
        {"coupee-en-dessous", bandes.left(bandes.size() - 33600 * 10), true},
        {"bande-montree-hors-du-fichier", fichiers::tiffDeplace(bandes, 20, loin, 33600), false},
        {"tuile-montree-hors-du-fichier", fichiers::tiffDeplace(tuiles, 5 * 11 + 2, loin, 64 * 64 * 3), false},
        {"taille-montree-trop-grande", fichiers::tiffDeplace(bandes, 20, pixels + 50 * 33600, 33600 * 11), false},
        {"coupee-au-dessus", bandes.left(bandes.size() - 33600 * 50), false},
    };
    for (const auto &abime : abimes) {
        const QString nom = QLatin1String(abime.nom) + QStringLiteral(".tif");
        const QImage lue = montre(nom, abime.octets);
        QVERIFY2(abime.montreLaPartie ? lue == montree && parQtEntiere(nom).isNull() : lue.isNull(), abime.nom);
    }
    // Counts that lie where the helper cannot tell how libtiff takes them
    // (a strip shown said to hold fewer bytes than its rows) go the general
    // way: what Qt's reader shows, or nothing where it shows nothing.
    const QImage menteuse = montre(QStringLiteral("taille-menteuse.tif"), fichiers::tiffDeplace(bandes, 20, pixels + 20 * 33600, 1000));
    QCOMPARE(menteuse, parQtEntiere(QStringLiteral("taille-menteuse.tif")));
    // Strips that all share one block, as a tiny file of a huge picture has
    // them: what Qt's reader shows.
    QByteArray partagees = bandes;
    for (int n = 0; n < 57; ++n)
        partagees = fichiers::tiffDeplace(partagees, n, pixels, 33600);
    const QImage partagee = montre(QStringLiteral("partagees.tif"), partagees);
    QVERIFY(!partagee.isNull());
    QCOMPARE(partagee, parQtEntiere(QStringLiteral("partagees.tif")));

    // A lossy WebP cut short below the rows the label shows, its sizes made
    // to say so: libwebp decodes no further than the crop, and Qt's reader
    // fails at the end. Cut above them, nothing.
    const QByteArray webp = parQt(image, "webp");
    QCOMPARE(webp.mid(12, 4), QByteArray("VP8 "));
    const QImage webpMontree = montre(QStringLiteral("saine.webp"), webp);
    QCOMPARE(webpMontree, parQtEntiere(QStringLiteral("saine.webp")));
    // (A chunk of an odd size would need a byte more to pad it.)
    const auto coupee = [&](int garde) {
        garde &= ~1;
        QByteArray octets = webp.left(20 + garde);
        for (const auto &[ou, taille] : {std::pair<int, int>{4, 12 + garde}, {16, garde}})
            for (int k = 0; k < 4; ++k)
                octets[ou + k] = char(taille >> (8 * k));
        return octets;
    };
    const int donnees = webp.size() - 20;
    QCOMPARE(montre(QStringLiteral("webp-coupee-en-dessous.webp"), coupee(donnees * 9 / 10)), webpMontree);
    QVERIFY(parQtEntiere(QStringLiteral("webp-coupee-en-dessous.webp")).isNull());
    QVERIFY(montre(QStringLiteral("webp-coupee-au-dessus.webp"), coupee(donnees * 4 / 10)).isNull());

    // Its colour profile is kept: its part shows as the same pixels do,
    // in a PNG tagged alike.
    QImage p3 = motif(1001, 701);
    p3.setColorSpace(QColorSpace::DisplayP3);
    const QByteArray webpP3 = parQt(p3, "webp");
    QImage partie;
    QVERIFY(partie.loadFromData(webpP3, "webp"));
    partie = partie.copy(0, 110, 640, 480);
    QVERIFY(partie.colorSpace() == QColorSpace(QColorSpace::DisplayP3));
    QCOMPARE(montre(QStringLiteral("p3.webp"), webpP3), montre(QStringLiteral("p3.png"), parQt(partie, "png")));
}

void TestDecoupe::heifEnTuiles()
{
    // A photo stored as phones store them, a grid of tiles, turned and
    // mirrored every way HEIF allows: the label shows exactly the photo
    // itself, turned, and what Qt's reader shows of the whole grid; the
    // grids are lossless. Where the helper's libheif decodes single tiles
    // (1.19 on), only the tiles under the label's part are decoded. The
    // grids are made here where heif-enc cuts tiles (libheif 1.19 on), else
    // taken from tests/donnees, which heif-enc 1.23 made the same way.
    if (!QImageReader::supportedImageFormats().contains("heif"))
        QSKIP("no HEIF reader (Debian package kimageformat-plugins, for Qt 6 kimageformat6-plugins from Debian 13 on)");
    const QString heifEnc = QStandardPaths::findExecutable(QStringLiteral("heif-enc"));
    QProcess aide;
    aide.setProcessChannelMode(QProcess::MergedChannels);
    aide.start(heifEnc, {QStringLiteral("--help")});
    aide.waitForFinished();
    const bool enTuiles = !heifEnc.isEmpty() && aide.readAll().contains("--cut-tiles");
    // 6 x 5 tiles of 128 x 128: the label's part of the upright photo
    // misses the last column and the last row of tiles.
    const QImage photo = motif(700, 520);
    const QString source = dossier.filePath(QStringLiteral("photo.png"));
    QVERIFY(photo.save(source));
    const auto grille = [&](const QString &nom, QStringList options) {
        if (!enTuiles)
            return QFINDTESTDATA(QStringLiteral("donnees/%1.heic").arg(nom));
        const QString chemin = dossier.filePath(nom + QStringLiteral(".heic"));
        options = QStringList{QStringLiteral("-L"), QStringLiteral("--cut-tiles"), QStringLiteral("128")} + options
            + QStringList{QStringLiteral("-o"), chemin, source};
        QProcess enc;
        enc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        enc.setStandardOutputFile(QProcess::nullDevice());
        enc.start(heifEnc, options);
        return enc.waitForFinished(60000) && enc.exitCode() == 0 ? chemin : QString();
    };
    Vue v;
    QVERIFY(v.complete());
    v.fenetre.show();
    // Pixels alone: Qt 6 compares colour spaces too, and the photo has none.
    const auto pixels = [](QImage image) {
        image.setColorSpace(QColorSpace());
        return image.convertToFormat(QImage::Format_RGB32);
    };
    const auto montre = [&](const QString &chemin) {
        return choisir(v, chemin) ? pixels(imageDuLabel(v.label).toImage()) : QImage();
    };
    const auto rotation = [](const char *degres) { return QStringList{QStringLiteral("--rotate-cw"), QLatin1String(degres)}; };
    const struct {
        const char *nom;
        QStringList options;
        QTransform transformation;
        bool horizontal, vertical;
    } sens[] = {
        {"grille", {}, QTransform(), false, false},
        {"grille-90", rotation("90"), QTransform().rotate(90), false, false},
        {"grille-180", rotation("180"), QTransform().rotate(180), false, false},
        {"grille-270", rotation("270"), QTransform().rotate(270), false, false},
        {"grille-h", {QStringLiteral("--flip-h")}, QTransform(), true, false},
        {"grille-v", {QStringLiteral("--flip-v")}, QTransform(), false, true},
        {"grille-90h", rotation("90") << QStringLiteral("--flip-h"), QTransform().rotate(90), true, false},
        {"grille-90v", rotation("90") << QStringLiteral("--flip-v"), QTransform().rotate(90), false, true},
    };
    for (const auto &s : sens) {
        const QString chemin = grille(QLatin1String(s.nom), s.options);
        QVERIFY2(!chemin.isEmpty(), s.nom);
        const QImage tournee = photo.transformed(s.transformation).mirrored(s.horizontal, s.vertical);
        QVERIFY2(pixels(QImageReader(chemin).read()) == tournee, s.nom);
        QVERIFY2(montre(chemin) == tournee.copy(QRect(0, tournee.height() / 2 - 240, qMin(tournee.width(), 640), 480)),
                 s.nom);
    }

    // The tiles are stored row after row, the last ones far from the
    // label's part: damaged there, the photo still shows exactly where the
    // helper decodes tiles, while Qt's reader, decoding them all, gives no
    // picture. Damaged under the label's part, or cut short, it shows
    // nothing.
    QFile fichier(grille(QStringLiteral("grille"), {}));
    QVERIFY(fichier.open(QIODevice::ReadOnly));
    const QByteArray octets = fichier.readAll();
    const auto abimer = [&](qint64 de, qint64 a) {
        QByteArray abimee = octets;
        for (int i = int(de); i < int(a); ++i)
            abimee[i] = char(i * 37);
        const QString chemin = dossier.filePath(QStringLiteral("abimee.heic"));
        return fichiers::ecrire(chemin, abimee) ? chemin : QString();
    };
    const QPair<qint64, qint64> derniere = dernierElement(octets);
    QVERIFY(derniere.first > octets.size() / 2 && derniere.second > 0);
    const QString finAbimee = abimer(derniere.first, derniere.first + derniere.second);
    QVERIFY(QImageReader(finAbimee).read().isNull());
#ifdef IMAGE_VIEWER_TUILES_HEIF
    QCOMPARE(montre(finAbimee), photo.copy(QRect(0, 20, 640, 480)));
#else
    QVERIFY(montre(finAbimee).isNull());
#endif
    QVERIFY(montre(abimer(octets.size() * 4 / 10, octets.size() * 6 / 10)).isNull());
    const QString coupee = dossier.filePath(QStringLiteral("coupee.heic"));
    QVERIFY(fichiers::ecrire(coupee, octets.left(octets.size() * 6 / 10)));
    QVERIFY(montre(coupee).isNull());
}

void TestDecoupe::cmjnParSonProfil()
{
    // Print files, their inks separated for a press whose profile they
    // embed: shown through that profile, within 2 levels on average of
    // Little CMS's own conversion of their inks, JPEG or TIFF, however they
    // hold them, turned as their metadata says. Untagged, or with a
    // profile that is damaged or not CMYK, as Qt's reader shows them: the
    // naive formula.
    const QByteArray profil = encres::profilDePresse();
    if (profil.isEmpty())
        QSKIP("no press profile (Debian package libgs-common)");
    const int largeur = 900, hauteur = 700;
    const QByteArray inks = encres::separer(photo(largeur, hauteur), profil);
    const QImage sens = encres::sens(inks, largeur, hauteur, profil);
    Vue v;
    QVERIFY(v.complete());
    v.fenetre.show();
    const auto montre = [&](const QString &nom, const QByteArray &octets) {
        const QString chemin = dossier.filePath(nom);
        return (octets.isEmpty() || fichiers::ecrire(chemin, octets)) && choisir(v, chemin)
            ? imageDuLabel(v.label).toImage().convertToFormat(QImage::Format_RGB32)
            : QImage();
    };
    // How far apart two pictures are, in levels a channel on average.
    const auto ecart = [](const QImage &vue, const QImage &attendue) {
        if (vue.size() != attendue.size() || vue.isNull())
            return 255.0;
        qint64 somme = 0;
        for (int y = 0; y < vue.height(); ++y)
            for (int x = 0; x < vue.width(); ++x) {
                const QRgb a = vue.pixel(x, y), b = attendue.pixel(x, y);
                somme += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
            }
        return double(somme) / (3.0 * vue.width() * vue.height());
    };
    // What the label shows of a picture: its left columns, its middle rows.
    const auto montree = [](const QImage &image) { return image.copy(0, image.height() / 2 - 240, 640, 480); };
    const QImage partie = montree(sens);
    const QByteArray adobe = encres::jpeg(inks, largeur, hauteur, profil, encres::Jpeg::adobe);
    const QString tif = QStringLiteral("encres.tif");
    const struct {
        QString nom;
        QByteArray octets;
        QImage attendue;
    } parLeurProfil[] = {
        {QStringLiteral("adobe.jpg"), adobe, partie},
        {QStringLiteral("simple.jpg"), encres::jpeg(inks, largeur, hauteur, profil, encres::Jpeg::simple), partie},
        {QStringLiteral("ycck.jpg"), encres::jpeg(inks, largeur, hauteur, profil, encres::Jpeg::ycck), partie},
        {QStringLiteral("orientation-6.jpg"), fichiers::jpegOriente(adobe, 6),
         montree(sens.transformed(QTransform().rotate(90)))},
    };
    for (const auto &cas : parLeurProfil) {
        const double e = ecart(montre(cas.nom, cas.octets), cas.attendue);
        QVERIFY2(e <= 2, qPrintable(QStringLiteral("%1: %2 levels on average").arg(cas.nom).arg(e)));
    }
    for (const int bits : {8, 16})
        for (const bool enPlans : {false, true}) {
            QVERIFY(encres::tiff(dossier.filePath(tif), inks, largeur, hauteur, profil, bits, enPlans));
            const QImage vue = montre(tif, QByteArray());
            const double e = ecart(vue, partie);
            QVERIFY2(e <= 2, qPrintable(QStringLiteral("TIFF, %1 bits%2: %3 levels on average (%4 x %5)")
                                            .arg(bits).arg(enPlans ? QStringLiteral(", in planes") : QString()).arg(e)
                                            .arg(vue.width()).arg(vue.height())));
        }
    QByteArray abime = profil;
    abime.truncate(abime.size() / 2);
    for (const QByteArray &autre : {QByteArray(), abime, QColorSpace(QColorSpace::SRgb).iccProfile()}) {
        const QByteArray naif = encres::jpeg(inks, largeur, hauteur, autre, encres::Jpeg::adobe);
        const QImage parQt = QImage::fromData(naif).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!parQt.isNull());
        const double e = ecart(montre(QStringLiteral("naif.jpg"), naif), montree(parQt));
        QVERIFY2(e == 0, qPrintable(QStringLiteral("a profile of %1 bytes: %2 levels from Qt's own on average")
                                        .arg(autre.size()).arg(e)));
    }
}

QTEST_MAIN(TestDecoupe)
#include "tst_decoupe.moc"
