/*
 * Reads the profile over an XCB connection of its own: it looks up the profile's atom for the
 * window's monitor, then reads that property from the root window of the connection's default
 * screen. Off X11 it returns the empty array.
 */
#include "ecran.h"

#include "protocole.h"

#include <QWidget>

#ifdef IMAGE_VIEWER_XCB
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>
#include <xcb/xcb.h>
#endif

QByteArray profilDeLEcran(const QWidget *fenetre)
{
    QByteArray profil;
#if defined(IMAGE_VIEWER_XCB)
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return profil;
    // A screen not in the list gives -1, which falls back to the first monitor.
    const int rang = qMax(0, QGuiApplication::screens().indexOf(fenetre->screen()));
    int numero = 0;
    xcb_connection_t *connexion = xcb_connect(nullptr, &numero);
    if (!xcb_connection_has_error(connexion)) {
        const QByteArray nom = rang == 0 ? QByteArray("_ICC_PROFILE") : "_ICC_PROFILE_" + QByteArray::number(rang);
        // Only-if-exists is set, so a profile no one published gives XCB_ATOM_NONE and no atom is
        // created.
        xcb_intern_atom_reply_t *atome = xcb_intern_atom_reply(
            connexion, xcb_intern_atom(connexion, 1, quint16(nom.size()), nom.constData()), nullptr);
        xcb_screen_iterator_t ecrans = xcb_setup_roots_iterator(xcb_get_setup(connexion));
        for (; ecrans.rem > 0 && numero > 0; --numero)
            xcb_screen_next(&ecrans);
        if (atome && atome->atom != XCB_ATOM_NONE && ecrans.rem > 0) {
            xcb_get_property_reply_t *propriete = xcb_get_property_reply(
                connexion, xcb_get_property(connexion, 0, ecrans.data->root, atome->atom, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                            protocole::octetsDuProfilMax / 4),
                nullptr);
            // Bytes left over mean the profile is larger than the cap, so it is refused rather
            // than cut short.
            if (propriete && propriete->format == 8 && propriete->bytes_after == 0)
                profil = QByteArray(static_cast<const char *>(xcb_get_property_value(propriete)),
                                    xcb_get_property_value_length(propriete));
            std::free(propriete);
        }
        std::free(atome);
    }
    // xcb_connect returns a connection even when it fails, and it is still disconnected.
    xcb_disconnect(connexion);
#else
    Q_UNUSED(fenetre)
#endif
    return profil;
}
