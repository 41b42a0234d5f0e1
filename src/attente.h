#ifndef ATTENTE_H
#define ATTENTE_H

#include <QObject>
#include <QSignalBlocker>
#include <QTimer>

#include <vector>

class Decodeur;
class QWidget;

// What the window is while its helper decodes a picture, for as long as
// this lives: it answers the desktop and repaints (the helper's wait runs
// the event loop), takes no keyboard or mouse input and its buttons click
// nothing, as while the file dialog is up; past a short moment it shows the
// busy pointer. Escape, or closing the window, stops the decoding.
class Attente : public QObject
{
    Q_OBJECT

public:
    Attente(QWidget *fenetre, Decodeur *decodeur);
    ~Attente() override;
    Attente(const Attente &) = delete;
    Attente &operator=(const Attente &) = delete;

protected:
    bool eventFilter(QObject *objet, QEvent *evenement) override;

private:
    QWidget *fenetre;
    Decodeur *decodeur;
    // A click that gets past the filter (a screen reader's press) is lost too.
    std::vector<QSignalBlocker> boutons;
    QTimer delai;
    bool curseur = false;
};

#endif // ATTENTE_H
