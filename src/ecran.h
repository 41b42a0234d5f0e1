#ifndef ECRAN_H
#define ECRAN_H

#include <QByteArray>

class QWidget;

// The ICC profile of the screen `fenetre` is on, as the desktop publishes it
// for a calibrated or wide-gamut monitor: on X11 the root window's
// _ICC_PROFILE property (_ICC_PROFILE_n for the n-th monitor). Empty, which
// is sRGB, where there is none (Wayland, a plain X server, Windows), or for
// one larger than a profile may be.
QByteArray profilDeLEcran(const QWidget *fenetre);

#endif // ECRAN_H
