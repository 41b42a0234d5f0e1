#include "partie.h"

#include "protocole.h"

#include <QImageReader>

#ifdef IMAGE_VIEWER_TUILES_HEIF
#include <libheif/heif.h>
#endif

namespace partie {

QRect visible(const QSize &taille, const QSize &visible)
{
    const int largeur = qMin(taille.width(), visible.width());
    const int hauteur = qMin(taille.height(), visible.height());
    return QRect(0, taille.height() / 2 - hauteur / 2, largeur, hauteur);
}

namespace {

// Where `partie` of a picture turned by `t` lies in the picture as stored,
// of size `stockee`. The picture is shown mirrored, then flipped, then
// turned a quarter clockwise, as its metadata asks: undone in reverse.
QRect avantTransformation(QRect partie, QImageIOHandler::Transformations t, const QSize &stockee)
{
    if (tourne(t))
        partie = QRect(partie.y(), stockee.height() - partie.x() - partie.width(), partie.height(), partie.width());
    if (t & QImageIOHandler::TransformationMirror)
        partie.moveLeft(stockee.width() - partie.x() - partie.width());
    if (t & QImageIOHandler::TransformationFlip)
        partie.moveTop(stockee.height() - partie.y() - partie.height());
    return partie;
}

} // namespace

QRect stockee(const QSize &stockee, QImageIOHandler::Transformations t, const QSize &visible)
{
    return avantTransformation(partie::visible(tourne(t) ? stockee.transposed() : stockee, visible), t, stockee);
}

qint64 octetsAnnonces(const QSize &taille, QImage::Format format)
{
    if (taille.isEmpty() || qint64(taille.width()) * taille.height() > protocole::octetsDecodesMax)
        return -1;
    const qint64 bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 octets = (qint64(taille.width()) * taille.height() * qMax(bits, qint64(1)) + 7) / 8;
    return octets <= protocole::octetsDecodesMax ? octets : -1;
}

void preparer()
{
    preparerTiff();
#ifdef IMAGE_VIEWER_TUILES_HEIF
    // libheif's decoders are plugins of its own, loaded here.
    heif_init(nullptr);
#endif
}

void limiter(QImageReader &lecteur)
{
    // Qt 6 readers have a lower bound of their own; ours is the one that holds.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    lecteur.setAllocationLimit(int(protocole::octetsDecodesMax >> 20));
#else
    Q_UNUSED(lecteur)
#endif
}

bool annoncer(const QSize &taille, QImage::Format format, const std::function<void(qint64)> &annonce)
{
    const qint64 octets = octetsAnnonces(taille, format);
    if (octets < 0)
        return false;
    if (annonce)
        annonce(octets);
    return true;
}

std::optional<QImage> decoderRaccourci(QImageReader &lecteur, const QSize &entiere, const QRect &gardee,
                                       const std::function<void(qint64)> &annonce)
{
    limiter(lecteur);
    if (!annoncer(entiere, lecteur.imageFormat(), annonce))
        return std::nullopt;
    return lecteur.read().copy(gardee);
}

std::optional<Partie> lire(QIODevice *fichier, const QByteArray &format, const QSize &visible,
                           const std::function<void(qint64)> &annonce)
{
    std::optional<Partie> lue;
    if (format == "jpeg" || format == "jpg")
        lue = lireJpeg(fichier, visible, annonce);
    else if (format == "png")
        lue = lirePng(fichier, visible, annonce);
    else if (format == "tif" || format == "tiff")
        lue = lireTiff(fichier, visible, annonce);
    else if (format == "webp")
        lue = lireWebp(fichier, visible, annonce);
#ifdef IMAGE_VIEWER_TUILES_HEIF
    else if (format == "heif" || format == "heic")
        lue = lireHeif(fichier, visible, annonce);
#endif
    // Whatever a reader read before it gave up, the general way reads the
    // file from its start.
    if (!lue)
        fichier->seek(0);
    return lue;
}

} // namespace partie
