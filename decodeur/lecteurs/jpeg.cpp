// JPEG in CMYK, as files are exported for print, with the profile of the
// press they were separated for: Qt's reader turns the inks into colours by
// the naive formula before any profile could be applied, so libjpeg (the
// library Qt's reader decodes with) is called here for the inks
// themselves, cropped to the part the label shows: the rows above it are
// skipped, the columns beside it not converted. Every other JPEG, and a CMYK
// one without a CMYK profile (shown as browsers show it), goes Qt's way.

#include "partie.h"

#include "couleurs.h"

#include <QIODevice>
#include <QImageReader>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace partie {

namespace {

// libjpeg's errors end the decoding here: the picture is damaged.
struct Erreurs
{
    jpeg_error_mgr mgr;
    std::jmp_buf retour;
};

void finir(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<Erreurs *>(cinfo->err)->retour, 1);
}

void taire(j_common_ptr) {}

// The file, a piece at a time, as libjpeg reads it; past its end, an end
// of picture, as libjpeg's own readers give.
struct Source
{
    jpeg_source_mgr mgr;
    QIODevice *fichier;
    JOCTET tampon[65536];
    static constexpr JOCTET fin[2] = {0xff, JPEG_EOI};
};

boolean remplir(j_decompress_ptr cinfo)
{
    auto *source = reinterpret_cast<Source *>(cinfo->src);
    const qint64 lus = source->fichier->read(reinterpret_cast<char *>(source->tampon), sizeof source->tampon);
    source->mgr.next_input_byte = lus > 0 ? source->tampon : Source::fin;
    source->mgr.bytes_in_buffer = lus > 0 ? size_t(lus) : sizeof Source::fin;
    return TRUE;
}

void sauter(j_decompress_ptr cinfo, long octets)
{
    auto *source = reinterpret_cast<Source *>(cinfo->src);
    while (octets > long(source->mgr.bytes_in_buffer)) {
        octets -= long(source->mgr.bytes_in_buffer);
        remplir(cinfo);
    }
    if (octets > 0) {
        source->mgr.next_input_byte += octets;
        source->mgr.bytes_in_buffer -= size_t(octets);
    }
}

void rien(j_decompress_ptr) {}

// Whether `cinfo` reads the header of a CMYK picture (or YCCK, which
// libjpeg turns into CMYK).
bool lireEnTete(jpeg_decompress_struct &cinfo, Erreurs &erreurs)
{
    if (setjmp(erreurs.retour))
        return false;
    return jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK
        && (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK);
}

// Decodes into `encres`, made beforehand, the rows and columns `part` of
// the CMYK picture that `cinfo` has read the header of; false where libjpeg
// gives up. Apart, so that the jump back on an error crosses nothing with
// a destructor.
bool decoder(jpeg_decompress_struct &cinfo, Erreurs &erreurs, const QRect &part, QImage &encres)
{
    if (setjmp(erreurs.retour))
        return false;
    cinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&cinfo);
    JDIMENSION gauche = JDIMENSION(part.left()), largeur = JDIMENSION(part.width());
    jpeg_crop_scanline(&cinfo, &gauche, &largeur);
    const int decalage = part.left() - int(gauche);
    if (part.top() > 0 && jpeg_skip_scanlines(&cinfo, JDIMENSION(part.top())) != JDIMENSION(part.top()))
        return false;
    QByteArray ligne(int(largeur) * 4, Qt::Uninitialized);
    for (int y = 0; y < part.height(); ++y) {
        auto *rangee = reinterpret_cast<JSAMPROW>(ligne.data());
        if (jpeg_read_scanlines(&cinfo, &rangee, 1) != 1)
            return false;
        memcpy(encres.scanLine(y), ligne.constData() + 4 * decalage, size_t(4 * part.width()));
    }
    return true;
}

} // namespace

std::optional<Partie> lireJpeg(QIODevice *fichier, const QSize &visible, const std::function<void(qint64)> &annonce)
{
    const QByteArray profil = couleurs::profilDuConteneur(fichier);
    if (!couleurs::estCmjn(profil) || !fichier->seek(0))
        return std::nullopt;
    // Turned as its Exif orientation says, as Qt's reader reads it.
    const QImageIOHandler::Transformations transformation = QImageReader(fichier, "jpeg").transformation();
    if (!fichier->seek(0))
        return std::nullopt;

    jpeg_decompress_struct cinfo{};
    Erreurs erreurs{};
    cinfo.err = jpeg_std_error(&erreurs.mgr);
    erreurs.mgr.error_exit = finir;
    erreurs.mgr.output_message = taire;
    Source source{};
    source.fichier = fichier;
    source.mgr.init_source = rien;
    source.mgr.fill_input_buffer = remplir;
    source.mgr.skip_input_data = sauter;
    source.mgr.resync_to_restart = jpeg_resync_to_restart;
    source.mgr.term_source = rien;
    jpeg_create_decompress(&cinfo);
    cinfo.src = &source.mgr;
    const bool cmjn = lireEnTete(cinfo, erreurs);
    const QSize stockee(int(cinfo.image_width), int(cinfo.image_height));
    std::optional<Partie> lue;
    if (cmjn && annoncer(stockee, QImage::Format_ARGB32, annonce)) {
        const QRect part = partie::stockee(stockee, transformation, visible);
        // Adobe's marker says its inks are stored inverted, 0 for full ink.
        lue = Partie{QImage(part.size(), QImage::Format_RGBA8888), stockee, transformation, profil,
                     bool(cinfo.saw_Adobe_marker)};
        if (lue->image.isNull() || !decoder(cinfo, erreurs, part, lue->image))
            lue->image = QImage();
    }
    jpeg_destroy_decompress(&cinfo);
    return lue;
}

} // namespace partie
