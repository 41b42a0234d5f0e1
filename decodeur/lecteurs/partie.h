#ifndef PARTIE_H
#define PARTIE_H

// The part of a picture that a label shows, and the readers of the helper's
// own that decode that part alone where Qt's would decode the whole picture.

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

class QIODevice;
class QImageReader;

namespace partie {

// Whether `t` turns the picture a quarter, swapping its sides.
inline bool tourne(QImageIOHandler::Transformations t)
{
    return t & QImageIOHandler::TransformationRotate90;
}

// The part of a picture of the given size that a label capped at `visible`
// can ever show: the left columns, and the rows it keeps when it centres the
// picture vertically (it halves both heights before subtracting).
QRect visible(const QSize &taille, const QSize &visible);

// Where the part a label capped at `visible` shows of the picture turned by
// `t` lies in the picture as stored, of size `stockee`.
QRect stockee(const QSize &stockee, QImageIOHandler::Transformations t, const QSize &visible);

// The bytes a reader says it decodes: a picture of `taille` at `format`'s
// depth (32 bits when it says none), or -1 when it says no size or more
// than the decoding bound.
qint64 octetsAnnonces(const QSize &taille, QImage::Format format);

// Loads what the readers of our own need before the sandbox shuts.
void preparer();
void preparerTiff();

// Holds `lecteur` to the decoding bound rather than to its own.
void limiter(QImageReader &lecteur);

// Before a reader of our own decodes a picture of `taille` at `format`'s
// depth: false when it is beyond the decoding bound, which the reader then
// leaves to the general way, to be refused as always; else true, once
// `annonce` is told what the whole picture decodes to, as the general way
// would say.
bool annoncer(const QSize &taille, QImage::Format format, const std::function<void(qint64)> &annonce);

// The part `gardee` of what `lecteur` decodes, held to the decoding bound,
// of a shortened file that stands for a whole picture of size `entiere`
// (null where the file is damaged); nothing, as `annoncer` says.
std::optional<QImage> decoderRaccourci(QImageReader &lecteur, const QSize &entiere, const QRect &gardee,
                                       const std::function<void(qint64)> &annonce);

// What a reader of the helper's own decoded: the part of the stored picture
// that the label shows, with the colour space the whole picture would have
// from Qt's reader, or a null image when the file is damaged there.
struct Partie {
    QImage image;
    // The whole picture as stored, and how it is turned and mirrored.
    QSize stockee;
    QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone;
    // Where the reader gives inks, not colours (RGBA8888 or RGBA64 laid out
    // C, M, Y, K): their profile, and whether 0 is full ink.
    QByteArray profilCmjn = QByteArray();
    bool cmjnInverses = false;
};

// Asked before the general reading of a file that Qt's reader `format`
// would read: can a reader of our own give the part a label capped at
// `visible` shows without decoding the rest? It tells `annonce` what the
// whole picture decodes to, as Qt's reader would, before decoding. Nothing
// when not: the file is then back at its start, and nothing was told.
std::optional<Partie> lire(QIODevice *fichier, const QByteArray &format, const QSize &visible,
                           const std::function<void(qint64)> &annonce);

// The readers of our own, one a format, each in its own file, as `lire`
// gives them, but for putting the file back when they give nothing.
std::optional<Partie> lireJpeg(QIODevice *fichier, const QSize &visible, const std::function<void(qint64)> &annonce);
std::optional<Partie> lirePng(QIODevice *fichier, const QSize &visible, const std::function<void(qint64)> &annonce);
std::optional<Partie> lireTiff(QIODevice *fichier, const QSize &visible, const std::function<void(qint64)> &annonce);
std::optional<Partie> lireWebp(QIODevice *fichier, const QSize &visible, const std::function<void(qint64)> &annonce);
#ifdef IMAGE_VIEWER_TUILES_HEIF
std::optional<Partie> lireHeif(QIODevice *fichier, const QSize &visible, const std::function<void(qint64)> &annonce);
#endif

} // namespace partie

#endif // PARTIE_H
