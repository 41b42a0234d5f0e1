#ifndef FICHIERS_H
#define FICHIERS_H

// Picture files written byte by byte, as a careless or hostile program might:
// well-formed ones that declare any size for a few bytes, damaged ones, and
// the odd corners of each format. The unit tests and the fuzz target's seeds
// both use them.

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QRgb>
#include <QString>
#include <QVector>

#include <cstring>
#include <tuple>

#include <zlib.h>

namespace fichiers {

// Appends n in `taille` bytes, big-endian (PNG, JPEG) or little-endian (GIF, ICO).
inline void ajouterEntier(QByteArray &octets, quint32 n, int taille, bool grandBoutiste = true)
{
    for (int k = 0; k < taille; ++k) {
        const int decalage = 8 * (grandBoutiste ? taille - 1 - k : k);
        octets.append(char((n >> decalage) & 0xff));
    }
}

inline QByteArray chunk(const char *type, const QByteArray &donnees)
{
    QByteArray octets;
    ajouterEntier(octets, quint32(donnees.size()), 4);
    const QByteArray corps = QByteArray(type, 4) + donnees;
    octets.append(corps);
    ajouterEntier(octets, quint32(crc32(0, reinterpret_cast<const Bytef *>(corps.constData()), uInt(corps.size()))), 4);
    return octets;
}

// A PNG around the rows that `lignes` gives one at a time, each with its
// filter byte, to the function it is passed, compressed as they come and
// split in chunks of 64 KiB:
// `avantDonnees` is put in before the pixels (text, say); `entrelace`
// tells readers the rows are Adam7's passes.
template <typename Lignes>
QByteArray pngDe(quint32 largeur, quint32 hauteur, char profondeur, char typeCouleur, bool entrelace,
                 const QByteArray &avantDonnees, Lignes lignes)
{
    QByteArray entete;
    ajouterEntier(entete, largeur, 4);
    ajouterEntier(entete, hauteur, 4);
    entete.append(profondeur);
    entete.append(typeCouleur);
    entete.append("\x00\x00", 2); // deflate, adaptive filters
    entete.append(char(entrelace ? 1 : 0));

    z_stream flux{};
    if (deflateInit(&flux, 1) != Z_OK)
        return QByteArray();
    QByteArray compresse;
    QByteArray tampon(1 << 16, Qt::Uninitialized);
    const auto pousser = [&](const QByteArray &ligne, int vidage) {
        flux.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(ligne.constData()));
        flux.avail_in = uInt(ligne.size());
        do {
            flux.next_out = reinterpret_cast<Bytef *>(tampon.data());
            flux.avail_out = uInt(tampon.size());
            deflate(&flux, vidage);
            compresse.append(tampon.constData(), tampon.size() - int(flux.avail_out));
        } while (flux.avail_out == 0);
    };
    lignes([&](const QByteArray &ligne) { pousser(ligne, Z_NO_FLUSH); });
    pousser(QByteArray(), Z_FINISH);
    deflateEnd(&flux);

    // In chunks of 64 KiB, as encoders split them.
    QByteArray pixels;
    for (int debut = 0; debut < compresse.size() || debut == 0; debut += 1 << 16)
        pixels += chunk("IDAT", compresse.mid(debut, 1 << 16));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", entete) + avantDonnees + pixels
        + chunk("IEND", QByteArray());
}

// `ligne` filtered as a PNG filter of `type` does (none, left, up, average,
// Paeth), against the row above, `dessus` (empty for none), with `bpp` bytes
// a pixel (1 when less).
inline QByteArray filtrer(int type, const QByteArray &ligne, const QByteArray &dessus, int bpp)
{
    QByteArray filtree(1, char(type));
    for (int i = 0; i < ligne.size(); ++i) {
        const int a = i >= bpp ? uchar(ligne[i - bpp]) : 0, b = dessus.isEmpty() ? 0 : uchar(dessus[i]);
        const int c = i >= bpp && !dessus.isEmpty() ? uchar(dessus[i - bpp]) : 0;
        const int p = a + b - c, pa = qAbs(p - a), pb = qAbs(p - b), pc = qAbs(p - c);
        const int predit[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
        filtree.append(char(uchar(ligne[i]) - predit[type]));
    }
    return filtree;
}

// A well-formed PNG of one colour, so a picture far larger than memory
// costs only its compressed bytes. `pixel` holds one pixel's samples as the
// bit depth and colour type lay them out; every row is stored with the
// filter `filtre` (none, unless asked: Paeth's costs a reader most).
inline QByteArray png(quint32 largeur, quint32 hauteur, char profondeur, char typeCouleur,
                      const QByteArray &pixel, const QByteArray &avantDonnees = QByteArray(), int filtre = 0)
{
    const QByteArray ligne = pixel.repeated(int(largeur));
    const QByteArray premiere = filtrer(filtre, ligne, QByteArray(), qMax(1, int(pixel.size())));
    const QByteArray suivante = filtrer(filtre, ligne, ligne, qMax(1, int(pixel.size())));
    return pngDe(largeur, hauteur, profondeur, typeCouleur, false, avantDonnees, [&](auto pousser) {
        for (quint32 y = 0; y < hauteur; ++y)
            pousser(y == 0 ? premiere : suivante);
    });
}

// A PNG of the rows given, each its samples packed as the bit depth and
// colour type lay them out, stored row by row, with the five filters in
// turn, or interlaced, unfiltered (Adam7: seven passes, each a grid of the
// picture's pixels).
inline QByteArray png(quint32 largeur, char profondeur, char typeCouleur, const QVector<QByteArray> &lignes,
                      bool entrelace, const QByteArray &avantDonnees = QByteArray())
{
    const int canaux[] = {1, 0, 3, 1, 2, 0, 4};
    const int bits = canaux[int(typeCouleur)] * int(profondeur);
    const quint32 hauteur = quint32(lignes.size());
    return pngDe(largeur, hauteur, profondeur, typeCouleur, entrelace, avantDonnees, [&](auto pousser) {
        if (!entrelace) {
            for (int y = 0; y < lignes.size(); ++y)
                pousser(filtrer(y % 5, lignes[y], y > 0 ? lignes[y - 1] : QByteArray(), qMax(1, bits / 8)));
            return;
        }
        const quint32 passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto &p : passes) {
            for (quint32 y = p[1]; p[0] < largeur && y < hauteur; y += p[3]) {
                // The pass's pixels of the row, a bit at a time.
                QByteArray ligne(1, '\0');
                int n = 0;
                for (quint32 x = p[0]; x < largeur; x += p[2]) {
                    for (int b = 0; b < bits; ++b, ++n) {
                        const qint64 source = qint64(x) * bits + b;
                        const bool un = (uchar(lignes[int(y)][int(source / 8)]) >> (7 - source % 8)) & 1;
                        if (n % 8 == 0)
                            ligne.append('\0');
                        ligne.back() = char(uchar(ligne.back()) | (un << (7 - n % 8)));
                    }
                }
                pousser(ligne);
            }
        }
    });
}

// A compressed text chunk (zTXt) that inflates to `taille` letters.
inline QByteArray texteCompresse(int taille)
{
    const QByteArray texte(taille, 'a');
    QByteArray compresse(int(compressBound(uLong(texte.size()))), Qt::Uninitialized);
    uLongf longueur = uLongf(compresse.size());
    compress2(reinterpret_cast<Bytef *>(compresse.data()), &longueur,
              reinterpret_cast<const Bytef *>(texte.constData()), uLong(texte.size()), 9);
    compresse.resize(int(longueur));
    return chunk("zTXt", QByteArray("Comment\0\0", 9) + compresse);
}

// A uniform mid-grey JPEG. Baseline, each 8 x 8 block is a zero DC
// difference and an end of block; progressive, it is a DC scan alone, one
// zero difference a block. Both are the one-bit code 0 of one-symbol Huffman
// tables, so the scan is only zero bytes: a picture of any size costs a
// quarter or an eighth of a byte a block. `octetsDeScan` cuts the scan short
// (-1: all of it). A progressive one may add `balayagesAC` scans of the AC
// coefficients, each a handful of bytes: runs of 32767 empty blocks (EOB14).
inline QByteArray jpegGris(quint16 largeur, quint16 hauteur, bool progressif, qint64 octetsDeScan = -1,
                           int balayagesAC = 0)
{
    QByteArray jpeg("\xff\xd8", 2);
    const auto segment = [&jpeg](char marqueur, const QByteArray &donnees) {
        jpeg.append('\xff');
        jpeg.append(marqueur);
        ajouterEntier(jpeg, quint32(donnees.size() + 2), 2);
        jpeg.append(donnees);
    };
    segment('\xdb', QByteArray(1, '\0') + QByteArray(64, '\1')); // quantisation table 0
    QByteArray trame(1, '\x08');
    ajouterEntier(trame, hauteur, 2);
    ajouterEntier(trame, largeur, 2);
    trame.append("\x01\x01\x11\x00", 4); // one component, 1 x 1, table 0
    segment(progressif ? '\xc2' : '\xc0', trame);
    QByteArray huffman(1 + 16 + 1, '\0');
    huffman[1] = 1; // a single code of length 1, for symbol 0
    segment('\xc4', huffman); // DC table 0
    huffman[0] = '\x10';
    segment('\xc4', huffman); // AC table 0
    huffman[0] = '\x11';
    huffman[17] = '\xe0';
    segment('\xc4', huffman); // AC table 1: EOB14 alone
    // Component 1 with tables 0, spectral selection 0-63 (baseline) or the DC alone.
    segment('\xda', QByteArray(progressif ? "\x01\x01\x00\x00\x00\x00" : "\x01\x01\x00\x00\x3f\x00", 6));
    const qint64 blocs = qint64((largeur + 7) / 8) * ((hauteur + 7) / 8);
    const qint64 octets = ((progressif ? 1 : 2) * blocs + 7) / 8;
    jpeg.append(QByteArray(int(octetsDeScan < 0 ? octets : qMin(octets, octetsDeScan)), '\0'));

    // EOB14 is code 0 then 14 bits of run: all ones, 32767 blocks. The bits
    // go most significant first, a 0xff byte followed by a stuffed zero.
    QByteArray donneesAC;
    quint32 bits = 0;
    int enAttente = 0;
    for (qint64 reste = blocs; reste > 0; reste -= 32767) {
        bits = (bits << 15) | 0x3fff;
        for (enAttente += 15; enAttente >= 8; enAttente -= 8) {
            donneesAC.append(char((bits >> (enAttente - 8)) & 0xff));
            if (uchar(donneesAC.back()) == 0xff)
                donneesAC.append('\0');
        }
    }
    if (enAttente > 0) {
        donneesAC.append(char(((bits << (8 - enAttente)) | (0xff >> enAttente)) & 0xff));
        if (uchar(donneesAC.back()) == 0xff)
            donneesAC.append('\0');
    }
    for (int n = 0; progressif && n < balayagesAC; ++n) {
        segment('\xda', QByteArray("\x01\x01\x01\x01\x3f\x00", 6)); // AC 1-63 of component 1, table 1
        jpeg.append(donneesAC);
    }
    jpeg.append("\xff\xd9", 2);
    return jpeg;
}

// An icon (type 1) or a cursor (type 2) whose one entry is `image`, of the
// size its directory gives (0: 256 x 256).
inline QByteArray icone(const QByteArray &image, int type, quint8 cote = 0)
{
    QByteArray ico;
    ajouterEntier(ico, 0, 2, false);
    ajouterEntier(ico, quint32(type), 2, false);
    ajouterEntier(ico, 1, 2, false);
    ico.append(char(cote)).append(char(cote)).append("\x00\x00", 2); // no palette
    ajouterEntier(ico, 1, 2, false); // planes, or the cursor's hot spot
    ajouterEntier(ico, 32, 2, false); // bits a pixel
    ajouterEntier(ico, quint32(image.size()), 4, false);
    ajouterEntier(ico, 6 + 16, 4, false);
    return ico + image;
}

// A GIF whose first frame, at the top left of its screen, is of one colour.
// Each pixel is a literal LZW code after a clear code, so codes stay 3 bits.
inline QByteArray gif(quint16 largeurEcran, quint16 hauteurEcran, quint16 largeur, quint16 hauteur, QRgb couleur)
{
    QByteArray gif("GIF89a");
    ajouterEntier(gif, largeurEcran, 2, false);
    ajouterEntier(gif, hauteurEcran, 2, false);
    gif.append("\x80\x00\x00", 3); // a global table of two colours
    gif.append(char(qRed(couleur))).append(char(qGreen(couleur))).append(char(qBlue(couleur)));
    gif.append("\xff\xff\xff", 3);
    gif.append('\x2c');
    ajouterEntier(gif, 0, 4, false); // left, top
    ajouterEntier(gif, largeur, 2, false);
    ajouterEntier(gif, hauteur, 2, false);
    gif.append('\0');

    QByteArray codes;
    quint32 bits = 0;
    int enAttente = 0;
    const auto coder = [&](quint32 code) {
        bits |= code << enAttente;
        for (enAttente += 3; enAttente >= 8; enAttente -= 8, bits >>= 8)
            codes.append(char(bits & 0xff));
    };
    for (qint64 pixel = qint64(largeur) * hauteur; pixel > 0; --pixel) {
        coder(4); // clear
        coder(0); // the colour
    }
    coder(5); // end
    if (enAttente > 0)
        codes.append(char(bits & 0xff));
    gif.append('\x02'); // the smallest LZW code size
    for (int i = 0; i < codes.size(); i += 255) {
        const QByteArray bloc = codes.mid(i, 255);
        gif.append(char(bloc.size())).append(bloc);
    }
    return gif.append('\0').append('\x3b');
}

// `image` as a 24-bit BMP stored top down, which its header tells with a
// negative height.
inline QByteArray bmpDeHautEnBas(const QImage &image)
{
    const int octetsParLigne = (image.width() * 3 + 3) / 4 * 4;
    QByteArray bmp("BM");
    ajouterEntier(bmp, quint32(54 + octetsParLigne * image.height()), 4, false);
    ajouterEntier(bmp, 0, 4, false);
    ajouterEntier(bmp, 54, 4, false); // where the pixels start
    ajouterEntier(bmp, 40, 4, false); // the size of this header
    ajouterEntier(bmp, quint32(image.width()), 4, false);
    ajouterEntier(bmp, quint32(-image.height()), 4, false);
    ajouterEntier(bmp, 1, 2, false);
    ajouterEntier(bmp, 24, 2, false);
    bmp.append(QByteArray(24, '\0')); // no compression, and nothing else said
    const QImage rvb = image.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
        QByteArray ligne(octetsParLigne, '\0');
        const uchar *source = rvb.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            ligne.data()[3 * x] = char(source[3 * x + 2]);
            ligne.data()[3 * x + 1] = char(source[3 * x + 1]);
            ligne.data()[3 * x + 2] = char(source[3 * x]);
        }
        bmp.append(ligne);
    }
    return bmp;
}

// Sample `canal` (0 red, 1 green, 2 blue) of row `y` of `image`, which is
// in RGB888: `largeur` bytes, zeros past its width.
inline QByteArray canal(const QImage &image, int y, int canal, int largeur)
{
    QByteArray octets(largeur, '\0');
    const uchar *ligne = image.constScanLine(y);
    for (int x = 0; x < qMin(largeur, image.width()); ++x)
        octets.data()[x] = char(ligne[3 * x + canal]);
    return octets;
}

// `image` as an uncompressed 24-bit TGA, its rows bottom up as is usual,
// with the footer of the format's second version.
inline QByteArray tga(const QImage &image)
{
    QByteArray tga("\0\0\x02\0\0\0\0\0\0\0\0\0", 12); // true colour, no map, origin 0
    ajouterEntier(tga, quint32(image.width()), 2, false);
    ajouterEntier(tga, quint32(image.height()), 2, false);
    tga.append("\x18\x00", 2); // 24 bits, bottom-up rows
    const QImage bvr = image.convertToFormat(QImage::Format_RGB888).rgbSwapped();
    for (int y = image.height() - 1; y >= 0; --y)
        tga.append(reinterpret_cast<const char *>(bvr.constScanLine(y)), 3 * image.width());
    return tga.append(QByteArray(8, '\0')).append("TRUEVISION-XFILE.", 18);
}

// `image` as a 24-bit PCX: three planes a row, run-length coded, each
// byte a run of one.
inline QByteArray pcx(const QImage &image)
{
    const int octetsParLigne = (image.width() + 1) / 2 * 2;
    QByteArray pcx("\x0a\x05\x01\x08", 4); // ZSoft, version 5, RLE, 8 bits
    ajouterEntier(pcx, 0, 4, false); // left, top
    ajouterEntier(pcx, quint32(image.width() - 1), 2, false);
    ajouterEntier(pcx, quint32(image.height() - 1), 2, false);
    ajouterEntier(pcx, 72, 2, false);
    ajouterEntier(pcx, 72, 2, false);
    pcx.append(QByteArray(48 + 1, '\0')).append('\x03'); // no palette, three planes
    ajouterEntier(pcx, quint32(octetsParLigne), 2, false);
    ajouterEntier(pcx, 1, 2, false);
    pcx.append(QByteArray(128 - pcx.size(), '\0'));
    const QImage rvb = image.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y)
        for (int plan = 0; plan < 3; ++plan) {
            const QByteArray octets = canal(rvb, y, plan, octetsParLigne);
            QByteArray courses(2 * octetsParLigne, '\xc1');
            for (int x = 0; x < octetsParLigne; ++x)
                courses.data()[2 * x + 1] = octets[x];
            pcx.append(courses);
        }
    return pcx;
}

// `image` as an uncompressed SGI picture: three channels one after the
// other, each bottom up.
inline QByteArray sgi(const QImage &image)
{
    QByteArray sgi;
    ajouterEntier(sgi, 474, 2); // magic
    sgi.append("\x00\x01", 2); // verbatim, a byte a sample
    ajouterEntier(sgi, 3, 2);
    ajouterEntier(sgi, quint32(image.width()), 2);
    ajouterEntier(sgi, quint32(image.height()), 2);
    ajouterEntier(sgi, 3, 2);
    ajouterEntier(sgi, 0, 4);
    ajouterEntier(sgi, 255, 4);
    sgi.append(QByteArray(512 - sgi.size(), '\0'));
    const QImage rvb = image.convertToFormat(QImage::Format_RGB888);
    for (int plan = 0; plan < 3; ++plan)
        for (int y = image.height() - 1; y >= 0; --y)
            sgi.append(canal(rvb, y, plan, image.width()));
    return sgi;
}

// An Apple icon holding one entry, `png` (of 256 x 256 for ic08, 512 x 512 for ic09).
inline QByteArray icns(const char *type, const QByteArray &png)
{
    QByteArray icns("icns");
    ajouterEntier(icns, quint32(8 + 8 + png.size()), 4);
    icns.append(type, 4);
    ajouterEntier(icns, quint32(8 + png.size()), 4);
    return icns + png;
}

// A little-endian TIFF of one picture: the directory `entrees` (tag, type:
// 3 SHORT or 4 LONG, values), in the order of their tags, then its values
// that do not fit in it, then `pixels`, where the strips' or tiles' offsets
// (273, 324), given from the start of `pixels`, are made to point.
inline QByteArray tiffDe(QVector<std::tuple<quint32, quint32, QVector<quint32>>> entrees, const QByteArray &pixels)
{
    const quint32 apresRepertoire = quint32(8 + 2 + 12 * entrees.size() + 4);
    quint32 place = apresRepertoire;
    for (const auto &[etiquette, type, nombres] : entrees)
        place += nombres.size() * (type == 3 ? 2 : 4) > 4 ? quint32(nombres.size()) * (type == 3 ? 2 : 4) : 0;
    for (auto &[etiquette, type, nombres] : entrees)
        if (etiquette == 273 || etiquette == 324)
            for (quint32 &n : nombres)
                n += place; // where the pixels start
    QByteArray tiff("II*\0", 4), valeurs;
    ajouterEntier(tiff, 8, 4, false);
    ajouterEntier(tiff, quint32(entrees.size()), 2, false);
    for (const auto &[etiquette, type, nombres] : entrees) {
        QByteArray valeur;
        for (quint32 n : nombres)
            ajouterEntier(valeur, n, type == 3 ? 2 : 4, false);
        ajouterEntier(tiff, etiquette, 2, false);
        ajouterEntier(tiff, type, 2, false);
        ajouterEntier(tiff, quint32(nombres.size()), 4, false);
        if (valeur.size() > 4) {
            ajouterEntier(tiff, apresRepertoire + quint32(valeurs.size()), 4, false);
            valeurs += valeur;
        } else {
            tiff += valeur + QByteArray(4 - valeur.size(), '\0');
        }
    }
    ajouterEntier(tiff, 0, 4, false); // no other directory
    return tiff + valeurs + pixels;
}

// `image` as an uncompressed RGB TIFF, whose orientation tag (1 to 8) says
// how to turn it for showing: in one strip, in strips of `lignes` rows, or
// in tiles of `tuile` x `tuile` (their parts beyond the picture black).
inline QByteArray tiff(const QImage &image, int orientation, int lignes = 0, int tuile = 0)
{
    // The pieces, each a rectangle of the picture as stored.
    QVector<QRect> morceaux;
    const int pasX = tuile > 0 ? tuile : image.width();
    const int pasY = tuile > 0 ? tuile : lignes > 0 ? lignes : image.height();
    for (int y = 0; y < image.height(); y += pasY)
        for (int x = 0; x < image.width(); x += pasX)
            morceaux << QRect(x, y, pasX, tuile > 0 ? tuile : qMin(pasY, image.height() - y));
    const QImage rvb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray pixels;
    QVector<quint32> debuts, tailles;
    for (const QRect &m : morceaux) {
        debuts << quint32(pixels.size());
        for (int y = m.top(); y <= m.bottom(); ++y) {
            QByteArray ligne(3 * m.width(), '\0');
            const QRect dedans = m.intersected(image.rect()) & QRect(0, y, image.width(), 1);
            if (!dedans.isEmpty())
                memcpy(ligne.data() + 3 * (dedans.left() - m.left()), rvb.constScanLine(y) + 3 * dedans.left(),
                       size_t(3 * dedans.width()));
            pixels.append(ligne);
        }
        tailles << quint32(pixels.size()) - debuts.last();
    }
    // The directory, in the order of its tags.
    QVector<std::tuple<quint32, quint32, QVector<quint32>>> entrees{
        {256, 4, {quint32(image.width())}}, {257, 4, {quint32(image.height())}}, {258, 3, {8, 8, 8}},
        {259, 3, {1}} /* no compression */, {262, 3, {2}} /* RGB */};
    if (tuile == 0)
        entrees.append({273, 4, debuts});
    entrees.append({274, 3, {quint32(orientation)}});
    entrees.append({277, 3, {3}});
    if (tuile == 0)
        entrees.append({{278, 4, {quint32(pasY)}}, {279, 4, tailles}});
    entrees.append({284, 3, {1}}); // samples interleaved
    if (tuile > 0)
        entrees.append({{322, 4, {quint32(tuile)}}, {323, 4, {quint32(tuile)}}, {324, 4, debuts}, {325, 4, tailles}});
    return tiffDe(entrees, pixels);
}

// `tiff` (little-endian, as tiff() writes it) with its strip or tile `n`
// said to lie at `debut` for `octets` bytes.
inline QByteArray tiffDeplace(QByteArray tiff, int n, quint32 debut, quint32 octets)
{
    const auto lire = [&](int ou, int taille) {
        quint32 v = 0;
        for (int k = taille - 1; k >= 0; --k)
            v = v << 8 | uchar(tiff[ou + k]);
        return v;
    };
    const auto ecrire = [&](int ou, quint32 v) {
        for (int k = 0; k < 4; ++k)
            tiff[ou + k] = char(v >> (8 * k));
    };
    const int repertoire = int(lire(4, 4));
    for (int e = 0; e < int(lire(repertoire, 2)); ++e) {
        const int entree = repertoire + 2 + 12 * e;
        const quint32 etiquette = lire(entree, 2);
        const int valeurs = lire(entree + 4, 4) > 1 ? int(lire(entree + 8, 4)) : entree + 8;
        if (etiquette == 273 || etiquette == 324)
            ecrire(valeurs + 4 * n, debut);
        if (etiquette == 279 || etiquette == 325)
            ecrire(valeurs + 4 * n, octets);
    }
    return tiff;
}

// `jpeg` with an Exif segment after its start that gives it `orientation`
// (1 to 8: how the stored picture is to be turned and mirrored).
inline QByteArray jpegOriente(const QByteArray &jpeg, int orientation)
{
    QByteArray exif("Exif\0\0MM\0*", 10);
    ajouterEntier(exif, 8, 4); // the directory, right after this header
    ajouterEntier(exif, 1, 2);
    ajouterEntier(exif, 0x0112, 2); // orientation, one short
    ajouterEntier(exif, 3, 2);
    ajouterEntier(exif, 1, 4);
    ajouterEntier(exif, quint32(orientation), 2);
    ajouterEntier(exif, 0, 2);
    ajouterEntier(exif, 0, 4); // no other directory
    QByteArray segment("\xff\xe1", 2);
    ajouterEntier(segment, quint32(exif.size() + 2), 2);
    return jpeg.left(2) + segment + exif + jpeg.mid(2);
}

inline bool ecrire(const QString &chemin, const QByteArray &octets)
{
    QFile fichier(chemin);
    return !octets.isEmpty() && fichier.open(QIODevice::WriteOnly) && fichier.write(octets) == octets.size();
}

} // namespace fichiers

#endif // FICHIERS_H
