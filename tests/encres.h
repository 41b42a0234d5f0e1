#ifndef ENCRES_H
#define ENCRES_H

// Print files, as an editor exports them: a picture separated into CMYK
// inks through a press's profile (Little CMS, perceptual), then written as
// a JPEG (Adobe's inverted inks, plain inks, or YCCK) or a TIFF (8 or 16
// bits a sample, interleaved or in planes) with that profile embedded;
// and what its inks mean, converted back through it. For the tests and
// the fuzz target's seeds.

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>

namespace encres {

// The press profile the tests separate pictures for: Ghostscript's default
// CMYK profile, a SWOP-like press (Debian package libgs-common).
inline QByteArray profilDePresse()
{
    QFile fichier(QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc"));
    return fichier.open(QIODevice::ReadOnly) ? fichier.readAll() : QByteArray();
}

// `from`'s pixels through Little CMS into `vers`'s: `deFormat` and
// `versFormat` are its pixel types, `octetsEnSortie` what a pixel becomes.
inline QByteArray convertir(const QByteArray &de, cmsUInt32Number deFormat, cmsHPROFILE deProfil,
                            cmsUInt32Number versFormat, cmsHPROFILE versProfil, int pixels, int octetsEnSortie)
{
    QByteArray vers(pixels * octetsEnSortie, '\xff');
    const cmsHTRANSFORM t = cmsCreateTransform(deProfil, deFormat, versProfil, versFormat, INTENT_PERCEPTUAL, 0);
    if (!t)
        return QByteArray();
    cmsDoTransform(t, de.constData(), vers.data(), cmsUInt32Number(pixels));
    cmsDeleteTransform(t);
    return vers;
}

// `image`'s colours (sRGB) as inks through `profil`: C, M, Y, K a byte
// each, a pixel after another, 0 for no ink.
inline QByteArray separer(const QImage &image, const QByteArray &profil)
{
    const QImage rvb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray pixels;
    for (int y = 0; y < rvb.height(); ++y)
        pixels.append(reinterpret_cast<const char *>(rvb.constScanLine(y)), 3 * rvb.width());
    const cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const cmsHPROFILE presse = cmsOpenProfileFromMem(profil.constData(), cmsUInt32Number(profil.size()));
    const QByteArray encres = convertir(pixels, TYPE_RGB_8, srgb, TYPE_CMYK_8, presse, image.width() * image.height(), 4);
    cmsCloseProfile(srgb);
    cmsCloseProfile(presse);
    return encres;
}

// What inks of `largeur` x `hauteur` (as separer() gives them) mean through
// `profil`, on an sRGB screen: an RGB32 picture.
inline QImage sens(const QByteArray &inks, int largeur, int hauteur, const QByteArray &profil)
{
    const cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const cmsHPROFILE presse = cmsOpenProfileFromMem(profil.constData(), cmsUInt32Number(profil.size()));
    const QByteArray bgra = convertir(inks, TYPE_CMYK_8, presse, TYPE_BGRA_8, srgb, largeur * hauteur, 4);
    cmsCloseProfile(srgb);
    cmsCloseProfile(presse);
    QImage image(largeur, hauteur, QImage::Format_RGB32);
    for (int y = 0; y < hauteur; ++y)
        memcpy(image.scanLine(y), bgra.constData() + 4 * largeur * y, size_t(4 * largeur));
    return image;
}

// How a JPEG holds its inks.
enum class Jpeg { adobe, simple, ycck };

// Inks of `largeur` x `hauteur` as a JPEG of `qualite`, `profil` embedded
// (none if empty): Adobe's way (its marker, inks inverted), plain (no
// marker, inks as they are), or YCCK (Adobe's, inverted).
inline QByteArray jpeg(const QByteArray &inks, int largeur, int hauteur, const QByteArray &profil, Jpeg sorte,
                       int qualite = 100)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr erreurs{};
    cinfo.err = jpeg_std_error(&erreurs);
    jpeg_create_compress(&cinfo);
    unsigned char *sortie = nullptr;
    unsigned long octets = 0;
    jpeg_mem_dest(&cinfo, &sortie, &octets);
    cinfo.image_width = JDIMENSION(largeur);
    cinfo.image_height = JDIMENSION(hauteur);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, sorte == Jpeg::ycck ? JCS_YCCK : JCS_CMYK);
    cinfo.write_Adobe_marker = sorte != Jpeg::simple;
    for (int c = 0; c < 4; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_set_quality(&cinfo, qualite, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (!profil.isEmpty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET *>(profil.constData()), unsigned(profil.size()));
    QByteArray ligne(4 * largeur, '\0');
    for (int y = 0; y < hauteur; ++y) {
        for (int i = 0; i < 4 * largeur; ++i) {
            const uchar encre = uchar(inks[4 * largeur * y + i]);
            ligne[i] = char(sorte == Jpeg::simple ? encre : 255 - encre);
        }
        auto *rangee = reinterpret_cast<JSAMPROW>(ligne.data());
        jpeg_write_scanlines(&cinfo, &rangee, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const QByteArray fichier(reinterpret_cast<const char *>(sortie), int(octets));
    free(sortie);
    return fichier;
}

// Inks of `largeur` x `hauteur` as a TIFF at `chemin`, `profil` embedded,
// at 8 or 16 bits a sample (a byte b becoming b * 257), interleaved or in
// planes, deflated in strips of 16 rows, turned by `orientation`.
inline bool tiff(const QString &chemin, const QByteArray &inks, int largeur, int hauteur, const QByteArray &profil,
                 int bits, bool enPlans, int orientation = 1)
{
    TIFF *t = TIFFOpen(QFile::encodeName(chemin).constData(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, quint32(largeur));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, quint32(hauteur));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, enPlans ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_ICCPROFILE, quint32(profil.size()), profil.constData());
    bool ecrit = true;
    const int octets = bits / 8;
    for (int plan = 0; plan < (enPlans ? 4 : 1) && ecrit; ++plan) {
        for (int y = 0; y < hauteur && ecrit; ++y) {
            QByteArray ligne((enPlans ? 1 : 4) * largeur * octets, '\0');
            for (int x = 0; x < largeur; ++x)
                for (int c = 0; c < (enPlans ? 1 : 4); ++c) {
                    const uchar encre = uchar(inks[4 * (largeur * y + x) + (enPlans ? plan : c)]);
                    const int ou = ((enPlans ? 1 : 4) * x + c) * octets;
                    if (bits == 16) {
                        const quint16 mot = quint16(encre * 257);
                        memcpy(ligne.data() + ou, &mot, 2);
                    } else {
                        ligne[ou] = char(encre);
                    }
                }
            ecrit = TIFFWriteScanline(t, ligne.data(), quint32(y), quint16(plan)) >= 0;
        }
    }
    TIFFClose(t);
    return ecrit;
}

} // namespace encres

#endif // ENCRES_H
