#include "lecture.h"

#include "couleurs.h"
#include "partie.h"

#include <QColorSpace>

#include <QBuffer>
#include <QImageIOHandler>
#include <QImageReader>
#include <QRect>
#include <QTransform>
#include <QtEndian>

#include <climits>

#include <memory>
#include <utility>

namespace lecture {

namespace {

// The picture turned and mirrored as its metadata asks.
QImage transformer(const QImage &image, QImageIOHandler::Transformations t)
{
    QImage resultat = image.mirrored(t & QImageIOHandler::TransformationMirror, t & QImageIOHandler::TransformationFlip);
    return partie::tourne(t) ? resultat.transformed(QTransform().rotate(90)) : resultat;
}

// The size an OpenEXR file's header gives its picture (its first part's
// data window), for Qt's reader of it tells none before decoding, and a
// render on a flat ground weighs little for its work; invalid where the
// header's first 64 KiB do not say it plainly. The file is put back where
// it was.
QSize tailleExr(QIODevice *fichier)
{
    const qint64 ici = fichier->pos();
    QByteArray entete;
    if (fichier->seek(0))
        entete = fichier->read(64 << 10);
    fichier->seek(ici);
    if (!entete.startsWith(QByteArray("\x76\x2f\x31\x01", 4)))
        return QSize();
    const auto entier = [&](int ou) { return qFromLittleEndian<qint32>(entete.constData() + ou); };
    // Each attribute: its name, its type, the size of its value, its value.
    for (int ou = 8; ou < entete.size();) {
        const int finDuNom = entete.indexOf('\0', ou);
        const int finDuType = finDuNom > ou ? entete.indexOf('\0', finDuNom + 1) : -1;
        if (finDuType < 0 || entete.size() - finDuType < 5)
            return QSize();
        const qint64 octets = entier(finDuType + 1);
        const int valeur = finDuType + 5;
        if (octets < 0 || octets > entete.size() - valeur)
            return QSize();
        if (entete.mid(ou, finDuType - ou) == QByteArray("dataWindow\0box2i", 16) && octets == 16) {
            const qint64 largeur = qint64(entier(valeur + 8)) - entier(valeur) + 1;
            const qint64 hauteur = qint64(entier(valeur + 12)) - entier(valeur + 4) + 1;
            return largeur > 0 && hauteur > 0 && largeur <= INT_MAX && hauteur <= INT_MAX
                ? QSize(int(largeur), int(hauteur))
                : QSize();
        }
        ou = valeur + int(octets);
    }
    return QSize();
}

} // namespace

void chargerLecteurs()
{
    // Asked of an empty device, Qt offers it to every reader plugin in turn,
    // loading each.
    QBuffer vide;
    vide.open(QIODevice::ReadOnly);
    QImageReader(&vide).canRead();
    partie::preparer();
}

QImage lirePartieVisible(QIODevice *fichier, const QByteArray &suffixe, const QSize &visible, const QByteArray &ecran,
                         const std::function<void(qint64, const QByteArray &)> &annonce, QSize *entiere)
{
    std::unique_ptr<QImageReader> parSuffixe;
    if (QImageReader::supportedImageFormats().contains(suffixe)) {
        parSuffixe.reset(new QImageReader(fichier, suffixe));
        if (!parSuffixe->canRead()) {
            parSuffixe.reset();
            fichier->seek(0);
        }
    }
    const std::unique_ptr<QImageReader> parContenu(parSuffixe ? nullptr : new QImageReader(fichier));
    QImageReader &lecteur = parSuffixe ? *parSuffixe : *parContenu;
    const QByteArray format = lecteur.format();
    const auto dire = [&](qint64 octets) {
        if (annonce)
            annonce(octets, format);
    };

    // The part of the stored picture the label shows, and the picture as
    // stored and as it is turned: from a reader of our own where one can
    // decode that part alone, else from Qt's.
    QImage image;
    QSize stockee;
    QImageIOHandler::Transformations transformation;
    QByteArray cmjn;
    bool cmjnInverses = false;
    if (std::optional<partie::Partie> lue = partie::lire(fichier, format, visible, dire)) {
        image = std::move(lue->image);
        stockee = lue->stockee;
        transformation = lue->transformation;
        cmjn = lue->profilCmjn;
        cmjnInverses = lue->cmjnInverses;
    } else {
        partie::limiter(lecteur);
        // The picture is turned here, after its colours are read (a quarter
        // turn in the reader drops its colour space); a reader that cuts
        // while decoding is told where the visible part of the turned
        // picture lies in the stored one. The size it tells is only its word.
        lecteur.setAutoTransform(false);
        transformation = lecteur.transformation();
        const QSize taille = lecteur.size().isValid() || format != "exr" ? lecteur.size() : tailleExr(fichier);
        dire(partie::octetsAnnonces(taille, lecteur.imageFormat()));
        if (lecteur.supportsOption(QImageIOHandler::ClipRect)) {
            const QRect vue = partie::stockee(taille, transformation, visible);
            if (!taille.isEmpty() && vue.size() != taille)
                lecteur.setClipRect(vue);
        }
        image = lecteur.read();
        // The whole picture as stored: what the reader said, when it cut while decoding.
        stockee = lecteur.clipRect().isValid() ? taille : image.size();
        if (!lecteur.clipRect().isValid()) {
            // Cut first, so only the visible part is converted and turned.
            image = image.copy(partie::stockee(image.size(), transformation, visible));
        }
    }
    if (entiere)
        *entiere = partie::tourne(transformation) ? stockee.transposed() : stockee;
    // Inks through their profile; colours from the profile as Qt's reader
    // kept it, else as the file holds it: an untagged picture is sRGB, and
    // one Qt reads as sRGB needs nothing for an sRGB screen.
    if (!cmjn.isEmpty() && !image.isNull()) {
        image = couleurs::cmjnVersEcran(image, cmjnInverses, cmjn, ecran);
    } else {
        QByteArray profil;
        if (image.colorSpace().isValid())
            profil = image.colorSpace() == QColorSpace(QColorSpace::SRgb) ? QByteArray() : image.colorSpace().iccProfile();
        else if (!image.isNull())
            profil = couleurs::profilDuConteneur(fichier);
        image = couleurs::versEcran(std::move(image), profil, ecran);
    }
    image = transformer(image, transformation);

    // Whatever the reader made of it (one that tells no size, cuts only
    // after decoding, or says one size and delivers another), only what the
    // label shows goes back.
    const QRect vue = partie::visible(image.size(), visible);
    if (vue.size() != image.size())
        image = image.copy(vue);
    if (image.colorCount() > 0 || image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB
        || image.format() == QImage::Format_Indexed8)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // The whole picture, as far as what is shown bears it out: a side shown
    // short of the label's is the whole side.
    if (entiere) {
        *entiere = entiere->expandedTo(image.size());
        if (image.width() < visible.width())
            entiere->setWidth(image.width());
        if (image.height() < visible.height())
            entiere->setHeight(image.height());
    }
    return image;
}

} // namespace lecture
