#include "MaFenetre.h"

#include "attente.h"
#include "decodeur.h"
#include "ecran.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtMath>

#include <utility>

namespace {

// What a screen reader says of a picture of `entiere` pixels of which
// `montree` is shown: its size and, when only part of it fits, which part.
QString description(const QSize &entiere, const QSize &montree)
{
    const QString taille = QStringLiteral("%1 x %2 pixels").arg(entiere.width()).arg(entiere.height());
    QStringList parties;
    if (montree.width() < entiere.width())
        parties << QStringLiteral("the left %1 columns").arg(montree.width());
    if (montree.height() < entiere.height())
        parties << QStringLiteral("the middle %1 rows").arg(montree.height());
    return parties.isEmpty() ? taille
                             : taille + QStringLiteral(", of which ") + parties.join(QStringLiteral(" and "))
            + QStringLiteral(" are shown");
}

// How many of the screen's pixels `taille`, in the window's own units, covers
// at the scale `echelle` the desktop asks for, rounded down. (A scale such
// as 1.15 is no exact double: a whole product must not fall a pixel short.)
QSize enPixels(const QSize &taille, qreal echelle)
{
    return QSize(qFloor(taille.width() * echelle + 1e-6), qFloor(taille.height() * echelle + 1e-6));
}

} // namespace

MaFenetre::MaFenetre()
    : QWidget()
{
    setWindowTitle(QStringLiteral("#Orvalis 3.0#"));

    boutonOuvrir = new QPushButton(QStringLiteral("Open the image"), this);
    boutonChoisir = new QPushButton(QStringLiteral("Choose an image"), this);
    dialogueImage = new QDialog(this);
    layoutHorizontal = new QHBoxLayout;

    labelImage = new QLabel(dialogueImage);
    // Read before the window is shown or laid out, so the label is capped at
    // a fresh top-level widget's size.
    labelImage->setMaximumSize(width(), height());

    // Installed on the dialog at the first choice, even a cancelled one. Its
    // margins put the label on whole screen pixels at 125, 150, 175 and
    // 200 %, where the style's 11 units fall between two of them and the
    // picture would be drawn across them, resampled.
    layoutVertical = new QVBoxLayout;
    layoutVertical->setContentsMargins(12, 12, 12, 12);

    layoutHorizontal->addWidget(boutonOuvrir);
    layoutHorizontal->addWidget(boutonChoisir);
    setLayout(layoutHorizontal);

    // Crosswise on purpose: "Choose an image" picks the file, "Open the image"
    // only shows the dialog.
    connect(boutonChoisir, SIGNAL(clicked()), this, SLOT(ouverture()));
    connect(boutonOuvrir, SIGNAL(clicked()), dialogueImage, SLOT(exec()));
}

MaFenetre::~MaFenetre()
{
    // Until the first choice the dialog does not own the vertical layout, and
    // nothing else would release it.
    if (!layoutVertical->parent())
        delete layoutVertical;
}

void MaFenetre::ouverture()
{
    // The window's helper, made at its first choice and started while the
    // user picks the file.
    auto *decodeur = findChild<Decodeur *>(QString(), Qt::FindDirectChildrenOnly);
    if (!decodeur)
        decodeur = new Decodeur(this);
    decodeur->preparer();

    QString chemin = QFileDialog::getOpenFileName(this, QStringLiteral("Choose an image"), QString(), QString());
    // Until the picture is in, the window answers but takes no input, and
    // Escape or closing it stops the decoding.
    const Attente attente(this, decodeur);
    // One picture pixel per screen pixel, wherever the desktop scales the
    // window: the label's cap holds that many of the screen's pixels, and the
    // picture carries the screen's scale. A cancelled choice, an unreadable
    // file or a stopped decoding leaves the dialog empty. The picture is
    // handed over whole, so the pixmap takes the pixels without a second copy.
    const qreal echelle = devicePixelRatioF();
    const QSize visible = enPixels(labelImage->maximumSize(), echelle);
    QSize entiere;
    QImage image = decodeur->decoder(chemin, visible, profilDeLEcran(this), &entiere);
    image.setDevicePixelRatio(echelle);
    labelImage->setPixmap(QPixmap::fromImage(std::move(image)));
    layoutVertical->addWidget(labelImage);
    dialogueImage->setLayout(layoutVertical);
    // A stopped decoding is a cancelled choice.
    if (decodeur->interrompu())
        chemin.clear();

    // What assistive technologies say of the dialog and the picture: the
    // file's name, and what is shown of it; an empty picture is no picture.
    const QString aucune = QStringLiteral("No picture");
    const QString nom = QFileInfo(chemin).fileName();
    const QString texte
        = entiere.isValid() ? description(entiere, entiere.boundedTo(visible)) : QString();
    dialogueImage->setAccessibleName(nom.isEmpty() ? aucune : nom);
    labelImage->setAccessibleName(entiere.isValid() ? nom : aucune);
    dialogueImage->setAccessibleDescription(texte);
    labelImage->setAccessibleDescription(texte);
}

