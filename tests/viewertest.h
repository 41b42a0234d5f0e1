#ifndef VIEWERTEST_H
#define VIEWERTEST_H

// What the viewer's tests share: finding the window's parts as a user of the
// class would, and driving the modal dialogs the buttons open.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <functional>

#include "MaFenetre.h"

// The tests' one patience factor, which every wait and every time they
// bound follows: the machine's (IMAGE_VIEWER_PATIENCE, a whole number that
// ctest sets as it is configured), and a sanitized build, whose allocator
// is slower, with its decoding helper sanitized too, takes up to three
// times as long again.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool assaini = true;
#else
constexpr bool assaini = false;
#endif
inline const int patience = (assaini ? 3 : 1) * qMax(1, qEnvironmentVariableIntValue("IMAGE_VIEWER_PATIENCE"));

// The window's parts, found through its object tree.
struct Vue
{
    MaFenetre fenetre;
    QPushButton *ouvrir = nullptr;
    QPushButton *choisir = nullptr;
    QDialog *dialogue = nullptr;
    QLabel *label = nullptr;

    Vue()
    {
        for (QPushButton *b : fenetre.findChildren<QPushButton *>()) {
            if (b->text() == QLatin1String("Open the image"))
                ouvrir = b;
            else if (b->text() == QLatin1String("Choose an image"))
                choisir = b;
        }
        dialogue = fenetre.findChild<QDialog *>(QString(), Qt::FindDirectChildrenOnly);
        if (dialogue)
            label = dialogue->findChild<QLabel *>();
    }

    bool complete() const { return ouvrir && choisir && dialogue && label; }
};

// The picture the label holds; null when it shows none.
inline QPixmap imageDuLabel(const QLabel *label)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return label->pixmap();
#elif QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
    return label->pixmap(Qt::ReturnByValue);
#else
    return label->pixmap() ? *label->pixmap() : QPixmap();
#endif
}

// What assistive technologies read of `widget`: its name, then its description.
inline QStringList lu(QWidget *widget)
{
    QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(widget);
    return interface ? QStringList{interface->text(QAccessible::Name), interface->text(QAccessible::Description)}
                     : QStringList();
}

// Starts `declencher` (a click, usually), and once a visible modal widget of
// type T is up runs `agir` on it from inside its event loop. Whatever `agir`
// leaves open is rejected, so a failed check never leaves the test hanging in
// a nested loop. Returns whether the modal widget came up at all.
template <class T, class Declencher, class Agir>
bool pendantModal(Declencher declencher, Agir agir)
{
    bool vu = false;
    QTimer guet;
    guet.setInterval(5);
    QObject::connect(&guet, &QTimer::timeout, [&] {
        T *modal = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!modal || !modal->isVisible())
            return;
        guet.stop();
        vu = true;
        agir(modal);
        if (modal->isVisible())
            modal->reject();
    });
    guet.start();
    declencher();
    guet.stop();
    return vu;
}

template <class T, class Agir>
bool cliquerPuis(QAbstractButton *bouton, Agir agir)
{
    return pendantModal<T>([bouton] { bouton->click(); }, agir);
}

// Clicks through the window system, where a modal dialog blocks input.
inline void cliquerEnVrai(MaFenetre &fenetre, QAbstractButton *bouton)
{
    QTest::mouseClick(fenetre.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      bouton->mapTo(&fenetre, bouton->rect().center()));
}


// The offscreen platform says this of every dialog it sizes; a real window
// system does not, so it is no output of the viewer's.
inline bool estNoteOffscreen(const QString &message)
{
    return message == QLatin1String("This plugin does not support propagateSizeHints()");
}

// What `widget` shows inside `zone` (all of it by default), as plain RGB.
inline QImage capture(QWidget *widget, const QRect &zone = QRect(QPoint(0, 0), QSize(-1, -1)))
{
    return widget->grab(zone).toImage().convertToFormat(QImage::Format_RGB32);
}

// Resizes a shown dialog and waits until the window system has applied it,
// within the dialog's minimum size.
inline void redimensionner(QDialog *dialogue, const QSize &demandee)
{
    dialogue->resize(demandee);
    QTRY_COMPARE_WITH_TIMEOUT(dialogue->size(), demandee.expandedTo(dialogue->minimumSize()), 5000 * patience);
}

// A picture where every pixel tells where it stands, so any shift or cut shows.
inline QImage motif(int largeur, int hauteur)
{
    QImage image(largeur, hauteur, QImage::Format_RGB32);
    for (int y = 0; y < hauteur; ++y) {
        auto *ligne = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < largeur; ++x)
            ligne[x] = qRgb(x & 0xff, y & 0xff, (x >> 8) | ((y >> 8) << 4));
    }
    return image;
}

// A photo as a phone takes one, enlarged: broad fields of colour, smooth
// edges, and the fine grain of a sensor, which every format must keep
// (the tests' motif, all sharp edges and repeats, costs a codec little).
inline QImage photo(int largeur, int hauteur)
{
    QImage image(largeur, hauteur, QImage::Format_RGB32);
    quint32 grain = 12345;
    for (int y = 0; y < hauteur; ++y) {
        auto *ligne = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < largeur; ++x) {
            grain = grain * 1103515245u + 12345u;
            const int g = int(grain >> 28) - 8;
            const double u = double(x) / largeur, v = double(y) / hauteur;
            ligne[x] = qRgb(qBound(0, int(128 + 90 * std::sin(6.0 * u + 2.0 * v)) + g, 255),
                            qBound(0, int(120 + 80 * std::sin(4.0 * v - 3.0 * u + 1.0)) + g, 255),
                            qBound(0, int(110 + 70 * std::cos(9.0 * u * v + 0.5)) + g, 255));
        }
    }
    return image;
}

// Picks `chemin` in the file dialog that "Choose an image" opens; an empty
// path cancels it. `pendant`, if any, runs as the dialog closes, before the
// picture is decoded: timers it starts fire while the window waits.
inline bool choisir(Vue &v, const QString &chemin, const std::function<void()> &pendant = {})
{
    return cliquerPuis<QFileDialog>(v.choisir, [&](QFileDialog *d) {
        QCOMPARE(d->windowTitle(), QStringLiteral("Choose an image"));
        QCOMPARE(d->parentWidget(), &v.fenetre);
        if (chemin.isEmpty())
            return; // left open: rejected, as a user's Cancel
        // Typed in full into the file name box, then "Open", as a user does.
        auto *saisie = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(saisie);
        saisie->setText(chemin);
        if (pendant)
            pendant();
        static_cast<QDialog *>(d)->accept();
        QVERIFY2(!d->isVisible(), qPrintable(chemin));
    });
}

#endif // VIEWERTEST_H
