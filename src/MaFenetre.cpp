#include "MaFenetre.h"

#include "decodeur.h"
#include "ecran.h"

#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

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

    // Installed on the dialog at the first choice, even a cancelled one.
    layoutVertical = new QVBoxLayout;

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

    const QString chemin = QFileDialog::getOpenFileName(this, QStringLiteral("Choose an image"),
                                                        QString(), QString());
    // A cancelled choice or an unreadable file leaves the dialog empty. The
    // picture is handed over as a temporary, so the pixmap takes the pixels
    // without a second copy.
    labelImage->setPixmap(QPixmap::fromImage(decodeur->decoder(chemin, labelImage->maximumSize(), profilDeLEcran(this))));
    layoutVertical->addWidget(labelImage);
    dialogueImage->setLayout(layoutVertical);
}

