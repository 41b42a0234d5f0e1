// HEIF grids, tile by tile. A phone stores its photos as grids of tiles of
// 512 x 512, each decoded on its own: the label's part touches at most six
// of a 24 MP photo's 96, and only those are decoded, where libheif can
// decode single tiles (1.19 and later). The tiles are asked for as the
// photo is turned (its irot and imir), which libheif maps to the stored
// ones and turns. Their pixels and colour space are made as Qt's HEIF reader
// (KDE's) makes the whole photo's, so that the colours are the same.

#include "partie.h"

#include <QColorSpace>
#include <QIODevice>
#include <QPointF>
#include <QtEndian>

#include <libheif/heif.h>

#include <memory>

namespace partie {

namespace {

template <typename T, void (*liberer)(T *)>
struct Liberateur {
    void operator()(T *p) const { liberer(p); }
};
template <typename T, void (*liberer)(T *)>
using Tenu = std::unique_ptr<T, Liberateur<T, liberer>>;

void libererHandle(heif_image_handle *h) { heif_image_handle_release(h); }
void libererImage(heif_image *i) { heif_image_release(i); }
void libererOptions(heif_decoding_options *o) { heif_decoding_options_free(o); }

// The colour space Qt's HEIF reader gives the whole photo: its ICC profile,
// or the one its nclx box names, else sRGB.
QColorSpace espaceDeCouleurs(const heif_image_handle *handle)
{
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const size_t taille = heif_image_handle_get_raw_color_profile_size(handle);
        if (taille == 0 || taille > size_t(1) << 24)
            return QColorSpace();
        QByteArray profil(int(taille), Qt::Uninitialized);
        return heif_image_handle_get_raw_color_profile(handle, profil.data()).code == heif_error_Ok
            ? QColorSpace::fromIccProfile(profil)
            : QColorSpace();
    }
    if (type != heif_color_profile_type_nclx)
        return QColorSpace(QColorSpace::SRgb);
    heif_color_profile_nclx *nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx)
        return QColorSpace();
    // Transfers Qt knows by name; any other is taken as sRGB's.
    QColorSpace::TransferFunction transfert = QColorSpace::TransferFunction::SRgb;
    float gamma = 0.0f;
    switch (nclx->transfer_characteristics) {
    case 4: transfert = QColorSpace::TransferFunction::Gamma; gamma = 2.2f; break;
    case 5: transfert = QColorSpace::TransferFunction::Gamma; gamma = 2.8f; break;
    case 8: transfert = QColorSpace::TransferFunction::Linear; break;
    default: break;
    }
    QColorSpace espace;
    if (nclx->color_primaries == 1 || nclx->color_primaries == 2)
        espace = QColorSpace(QColorSpace::Primaries::SRgb, transfert, gamma);
    else if (nclx->color_primaries == 12)
        espace = QColorSpace(QColorSpace::Primaries::DciP3D65, transfert, gamma);
    else
        espace = QColorSpace(QPointF(nclx->color_primary_white_x, nclx->color_primary_white_y),
                             QPointF(nclx->color_primary_red_x, nclx->color_primary_red_y),
                             QPointF(nclx->color_primary_green_x, nclx->color_primary_green_y),
                             QPointF(nclx->color_primary_blue_x, nclx->color_primary_blue_y), transfert, gamma);
    heif_nclx_color_profile_free(nclx);
    return espace;
}

// A sample of `bits` bits widened to 16, rounded as Qt's HEIF reader rounds it.
quint16 sur16Bits(quint16 v, int bits)
{
    const float max = float((1 << bits) - 1);
    return quint16(qBound(0, int(float(v & ((1 << bits) - 1)) / max * 65535.0f + 0.5f), 65535));
}

// Copies `largeur` x `hauteur` pixels from the interleaved tile at
// (`x`, `y`) of its own to (`versX`, `versY`) of `image`.
void copier(const heif_image *tuile, int x, int y, int largeur, int hauteur, QImage &image, int versX, int versY,
            int bits, bool alpha)
{
#if LIBHEIF_HAVE_VERSION(1, 20, 0)
    size_t pas = 0;
    const uint8_t *pixels = heif_image_get_plane_readonly2(tuile, heif_channel_interleaved, &pas);
#else // the Windows build's libheif, 1.19
    int pas = 0;
    const uint8_t *pixels = heif_image_get_plane_readonly(tuile, heif_channel_interleaved, &pas);
#endif
    const int canaux = alpha ? 4 : 3;
    for (int ligne = 0; ligne < hauteur; ++ligne) {
        const uint8_t *source = pixels + size_t(y + ligne) * pas;
        if (bits == 8) {
            const uint8_t *p = source + size_t(x) * canaux;
            auto *vers = reinterpret_cast<QRgb *>(image.scanLine(versY + ligne)) + versX;
            for (int i = 0; i < largeur; ++i, p += canaux)
                vers[i] = alpha ? qRgba(p[0], p[1], p[2], p[3]) : qRgb(p[0], p[1], p[2]);
        } else {
            const auto *p = reinterpret_cast<const quint16 *>(source) + size_t(x) * canaux;
            auto *vers = reinterpret_cast<quint16 *>(image.scanLine(versY + ligne)) + size_t(versX) * 4;
            for (int i = 0; i < largeur; ++i, p += canaux, vers += 4) {
                for (int c = 0; c < 3; ++c)
                    vers[c] = sur16Bits(qFromLittleEndian(p[c]), bits);
                vers[3] = alpha ? sur16Bits(qFromLittleEndian(p[3]), bits) : 0xffff;
            }
        }
    }
}

} // namespace

std::optional<Partie> lireHeif(QIODevice *fichier, const QSize &visible, const std::function<void(qint64)> &annonce)
{
    const QByteArray octets = fichier->readAll();
    const Tenu<heif_context, heif_context_free> contexte(heif_context_alloc());
    heif_image_handle *brut = nullptr;
    if (!contexte
        || heif_context_read_from_memory_without_copy(contexte.get(), octets.constData(), size_t(octets.size()), nullptr).code
            != heif_error_Ok
        || heif_context_get_primary_image_handle(contexte.get(), &brut).code != heif_error_Ok)
        return std::nullopt;
    const Tenu<heif_image_handle, libererHandle> handle(brut);
    // The tiles as the photo is turned; a photo of one tile, or whose tiles
    // cannot be decoded on their own, goes the general way.
    heif_image_tiling tuiles{};
    if (heif_image_handle_get_image_tiling(handle.get(), 1, &tuiles).code != heif_error_Ok
        || tuiles.num_columns * quint64(tuiles.num_rows) <= 1 || tuiles.tile_width == 0 || tuiles.tile_height == 0
        || tuiles.tile_width > 1u << 16 || tuiles.tile_height > 1u << 16 || tuiles.number_of_extra_dimensions != 0)
        return std::nullopt;
    const QSize taille(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    const QImage::Format format = bits == 8 ? (alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32)
        : alpha                             ? QImage::Format_RGBA64
                                            : QImage::Format_RGBX64;
    const QRect vue = partie::visible(taille, visible);
    if ((bits != 8 && bits != 10 && bits != 12) || vue.size() == taille
        || quint64(tuiles.image_width) != quint64(taille.width()) || quint64(tuiles.image_height) != quint64(taille.height())
        || !annoncer(taille, format, annonce))
        return std::nullopt;

    const heif_chroma chroma = bits == 8 ? (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB)
        : alpha                          ? heif_chroma_interleaved_RRGGBBAA_LE
                                         : heif_chroma_interleaved_RRGGBB_LE;
    const Tenu<heif_decoding_options, libererOptions> options(heif_decoding_options_alloc());
    options->strict_decoding = 1;
    QImage image(vue.size(), format);
    if (image.isNull())
        return Partie{QImage(), taille};
    // Turned, the first column or row of tiles may be a partial one, of
    // which libheif tells the part inside the photo: tile (c, r) covers the
    // turned photo from (c w - left, r h - top), left and top being what
    // lies outside. Together they cover the label's part, or the file is
    // damaged.
    qint64 couvert = 0;
    const qint64 l = tuiles.tile_width, h = tuiles.tile_height;
    const qint64 gauche = (l - tuiles.left_offset % l) % l, haut = (h - tuiles.top_offset % h) % h;
    for (qint64 r = (vue.top() + haut) / h; r <= (vue.bottom() + haut) / h && r < tuiles.num_rows; ++r) {
        for (qint64 c = (vue.left() + gauche) / l; c <= (vue.right() + gauche) / l && c < tuiles.num_columns; ++c) {
            heif_image *i = nullptr;
            if (heif_image_handle_decode_image_tile(handle.get(), &i, heif_colorspace_RGB, chroma, options.get(),
                                                    uint32_t(c), uint32_t(r)).code != heif_error_Ok)
                return Partie{QImage(), taille};
            const Tenu<heif_image, libererImage> tuile(i);
            const QRect couverte = QRect(int(c * l - gauche), int(r * h - haut), int(l), int(h)) & vue;
            const QRect recue(int(c * l - gauche), int(r * h - haut), heif_image_get_width(i, heif_channel_interleaved),
                              heif_image_get_height(i, heif_channel_interleaved));
            // A tile that brings less than its place is damaged.
            if (!recue.contains(couverte))
                return Partie{QImage(), taille};
            couvert += qint64(couverte.width()) * couverte.height();
            copier(i, couverte.x() - recue.x(), couverte.y() - recue.y(), couverte.width(), couverte.height(), image,
                   couverte.x() - vue.x(), couverte.y() - vue.y(), bits, alpha);
        }
    }
    if (couvert != qint64(vue.width()) * vue.height())
        return Partie{QImage(), taille};
    image.setColorSpace(espaceDeCouleurs(handle.get()));
    return Partie{image, taille};
}

} // namespace partie
