#ifndef PAR_LIBTIFF_H
#define PAR_LIBTIFF_H

// TIFFs of every sort, written by libtiff (Debian package libtiff-dev) as
// scanners, cameras and editors write them: for the tests.

#include <QFile>
#include <QString>
#include <QVector>

#include <cstring>

#include <tiffio.h>

// A TIFF as libtiff writes one for a scanner, a camera or an editor.
struct SorteDeTiff
{
    const char *nom;
    quint16 photometrie, bits, echantillons;
    quint16 alpha; // what a last sample beyond the colours is (EXTRASAMPLE_*), or none: 0xffff
    quint16 compression, prediction, disposition;
    quint32 tuile; // 0: strips of `lignes` rows
    quint32 lignes;
    quint16 orientation;
};

// A picture of that sort, `largeur` x `hauteur`, at `chemin`, every sample
// of it different from its neighbours' so that a shift shows; false when
// libtiff will not write it.
inline bool tiffParLibtiff(const QString &chemin, const SorteDeTiff &s, quint32 largeur, quint32 hauteur)
{
    TIFF *t = TIFFOpen(QFile::encodeName(chemin).constData(), "w");
    if (!t)
        return false;
    const bool flottant = s.bits == 32;
    const quint16 plans = s.disposition == PLANARCONFIG_SEPARATE ? s.echantillons : 1;
    const quint16 parPlan = s.echantillons / plans;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, largeur);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, hauteur);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.echantillons);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.disposition);
    TIFFSetField(t, TIFFTAG_ORIENTATION, s.orientation);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    if (flottant)
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    if (s.prediction != PREDICTOR_NONE)
        TIFFSetField(t, TIFFTAG_PREDICTOR, s.prediction);
    if (s.alpha != 0xffff) {
        const quint16 extra = s.alpha;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (s.photometrie == PHOTOMETRIC_SEPARATED)
        TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    QVector<quint16> palette;
    if (s.photometrie == PHOTOMETRIC_PALETTE) {
        palette.resize(3 << s.bits);
        for (int i = 0; i < palette.size(); ++i)
            palette[i] = quint16(i * 40503u);
        TIFFSetField(t, TIFFTAG_COLORMAP, palette.data(), palette.data() + (1 << s.bits), palette.data() + (2 << s.bits));
    }
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometrie);
    // JPEG stores YCbCr, and is given RGB.
    if (s.compression == COMPRESSION_JPEG && s.photometrie == PHOTOMETRIC_YCBCR)
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (s.tuile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tuile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tuile);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.lignes);
    }
    const quint32 maximum = s.bits >= 16 ? 0xffff : (1u << s.bits) - 1;
    // Colours premultiplied by alpha (associated) are no greater than it.
    const auto brut = [&](quint32 x, quint32 y, quint32 c) { return (x * 37 + y * 101 + c * 53 + (x * y) % 251) & maximum; };
    const auto valeur = [&](quint32 x, quint32 y, quint32 c) {
        const quint32 dernier = s.echantillons - 1u;
        return s.alpha == EXTRASAMPLE_ASSOCALPHA && c != dernier ? brut(x, y, c) % (brut(x, y, dernier) + 1)
                                                                 : brut(x, y, c);
    };
    // `n` pixels from (x, y) of plane `p` (all samples when they are
    // interleaved), packed as the bit depth lays them out.
    const auto pixels = [&](quint32 x, quint32 y, quint32 n, quint16 p) {
        QByteArray octets(int((qint64(n) * parPlan * s.bits + 7) / 8), '\0');
        auto *donnees = reinterpret_cast<uchar *>(octets.data());
        for (quint32 i = 0; i < n; ++i)
            for (quint16 c = 0; c < parPlan; ++c) {
                const quint32 v = valeur(x + i, y, p + c);
                const qint64 bit = (qint64(i) * parPlan + c) * s.bits;
                if (flottant) {
                    const float f = float(v) / 65535.0f;
                    std::memcpy(donnees + bit / 8, &f, 4);
                } else if (s.bits == 16) {
                    const quint16 mot = quint16(v);
                    std::memcpy(donnees + bit / 8, &mot, 2);
                } else {
                    // 1, 2, 4 or 8 bits: a sample never straddles two bytes.
                    donnees[bit / 8] = uchar(donnees[bit / 8] | v << (8 - s.bits - bit % 8));
                }
            }
        return octets;
    };
    bool ecrit = true;
    for (quint16 p = 0; p < plans && ecrit; ++p) {
        if (s.tuile) {
            for (quint32 y = 0; y < hauteur && ecrit; y += s.tuile)
                for (quint32 x = 0; x < largeur && ecrit; x += s.tuile) {
                    QByteArray tuile;
                    for (quint32 l = 0; l < s.tuile; ++l)
                        tuile += pixels(x, y + l, s.tuile, p);
                    ecrit = TIFFWriteTile(t, tuile.data(), x, y, 0, p) >= 0;
                }
        } else {
            for (quint32 y = 0; y < hauteur && ecrit; ++y)
                ecrit = TIFFWriteScanline(t, pixels(0, y, largeur, p).data(), y, p) >= 0;
        }
    }
    TIFFClose(t);
    return ecrit;
}

#endif // PAR_LIBTIFF_H
