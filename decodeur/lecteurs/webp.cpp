// Lossy WebP, cropped to the part the label shows. A lossy WebP's rows come
// in order, a row of macroblocks at a time: libwebp decodes down to the last
// row shown, and does the rest of the work (colours, alpha) only inside the
// crop. The pixels are exactly Qt's WebP reader's: the same library, called
// as it calls it (BGRA, not premultiplied, the default upsampling), the
// frame its demuxer gives, the format the first bytes' features say, and the
// colour space of the ICCP chunk the extended format flags. The upsampling
// blends each pixel's colour with the rows and columns beside it, which
// libwebp mirrors at a crop's edges: the crop reaches from an even row two
// above the part shown, down two rows below it and a column right of it,
// where the picture has them, and those are cut. A crop that starts below
// the first row gets the alpha of other rows from libwebp: with alpha it
// starts at the first row. Lossless and animated WebP go the general way.

#include "partie.h"

#include <QColorSpace>
#include <QIODevice>

#include <webp/decode.h>
#include <webp/demux.h>

namespace partie {

namespace {

// The demuxer and the frame it gives, let go of together.
struct Trame
{
    explicit Trame(const WebPData &donnees) : demux(WebPDemux(&donnees)) {}
    ~Trame()
    {
        WebPDemuxReleaseIterator(&iterateur);
        WebPDemuxDelete(demux);
    }
    Trame(const Trame &) = delete;
    Trame &operator=(const Trame &) = delete;

    WebPDemuxer *demux;
    WebPIterator iterateur{};
};

} // namespace

std::optional<Partie> lireWebp(QIODevice *fichier, const QSize &visible, const std::function<void(qint64)> &annonce)
{
    // What Qt's reader learns from the first bytes: the size, and whether
    // there is alpha.
    const QByteArray debut = fichier->peek(sizeof(WebPBitstreamFeatures));
    WebPBitstreamFeatures premiers;
    if (!debut.startsWith("RIFF") || debut.mid(8, 4) != "WEBP"
        || WebPGetFeatures(reinterpret_cast<const uint8_t *>(debut.constData()), size_t(debut.size()), &premiers)
            != VP8_STATUS_OK
        || premiers.has_animation)
        return std::nullopt;
    // The file, as Qt's reader reads it, whole, and its one frame, lossy.
    const QByteArray octets = fichier->readAll();
    Trame trame(WebPData{reinterpret_cast<const uint8_t *>(octets.constData()), size_t(octets.size())});
    WebPDecoderConfig reglages;
    if (!trame.demux || !WebPDemuxGetFrame(trame.demux, 1, &trame.iterateur) || !WebPInitDecoderConfig(&reglages)
        || WebPGetFeatures(trame.iterateur.fragment.bytes, trame.iterateur.fragment.size, &reglages.input)
            != VP8_STATUS_OK
        || reglages.input.format != 1 || reglages.input.width != trame.iterateur.width
        || reglages.input.height != trame.iterateur.height)
        return std::nullopt;
    const QSize taille(trame.iterateur.width, trame.iterateur.height);
    const QRect montree = partie::visible(taille, visible);
    const int haut = reglages.input.has_alpha || premiers.has_alpha ? 0 : qMax(0, (montree.top() & ~1) - 2);
    const int bas = qMin(taille.height(), montree.bottom() + 1 + 2);
    const int droite = qMin(taille.width(), montree.right() + 1 + 1);
    if (haut == 0 && bas == taille.height() && droite == taille.width())
        return std::nullopt;

    const QImage::Format format = premiers.has_alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (!annoncer(taille, format, annonce))
        return std::nullopt;
    QImage coupee(droite, bas - haut, format);
    if (coupee.isNull())
        return Partie{QImage(), taille};
    reglages.options.use_cropping = 1;
    reglages.options.crop_left = 0;
    reglages.options.crop_top = haut;
    reglages.options.crop_width = droite;
    reglages.options.crop_height = bas - haut;
    reglages.output.colorspace = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? MODE_BGRA : MODE_ARGB;
    reglages.output.is_external_memory = 1;
    reglages.output.u.RGBA.rgba = coupee.bits();
    reglages.output.u.RGBA.stride = coupee.bytesPerLine();
    reglages.output.u.RGBA.size = size_t(coupee.sizeInBytes());
    const bool decodee
        = WebPDecode(trame.iterateur.fragment.bytes, trame.iterateur.fragment.size, &reglages) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&reglages.output);
    if (!decodee)
        return Partie{QImage(), taille};

    QImage partie = coupee.copy(montree.translated(0, -haut));
    WebPChunkIterator profil{};
    if ((WebPDemuxGetI(trame.demux, WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG)
        && WebPDemuxGetChunk(trame.demux, "ICCP", 1, &profil)) {
        partie.setColorSpace(QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char *>(profil.chunk.bytes), int(profil.chunk.size))));
        WebPDemuxReleaseChunkIterator(&profil);
    }
    return Partie{partie, taille};
}

} // namespace partie
