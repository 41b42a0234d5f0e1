#include "attente.h"

#include "decodeur.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {

// A small picture decodes before the pointer could flicker.
constexpr int delaiDuCurseurMs = 100;

} // namespace

Attente::Attente(QWidget *fenetre, Decodeur *decodeur) : fenetre(fenetre), decodeur(decodeur)
{
    for (QAbstractButton *bouton : fenetre->findChildren<QAbstractButton *>())
        boutons.emplace_back(bouton);
    delai.setSingleShot(true);
    connect(&delai, &QTimer::timeout, this, [this] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        curseur = true;
    });
    delai.start(delaiDuCurseurMs);
    qApp->installEventFilter(this);
}

Attente::~Attente()
{
    qApp->removeEventFilter(this);
    if (curseur)
        QApplication::restoreOverrideCursor();
}

bool Attente::eventFilter(QObject *objet, QEvent *evenement)
{
    switch (evenement->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(evenement)->key() == Qt::Key_Escape)
            decodeur->interrompre();
        return true;
    case QEvent::Close:
        // The window closes as ever, and the program may end at once.
        if (objet == fenetre)
            decodeur->interrompre();
        return false;
    default:
        // Keys, the mouse, the wheel, touch, tablets: whatever a user aims
        // at the window is dropped, not kept for later.
        return dynamic_cast<QInputEvent *>(evenement) != nullptr;
    }
}
