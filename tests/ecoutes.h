#ifndef ECOUTES_H
#define ECOUTES_H

// Sockets a test listens on, for a sandboxed process to try to reach: a TCP
// port on the loopback and an abstract Unix socket.

#include <QByteArray>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The address of a socket, and its length.
template <class Adresse>
struct Ecoute
{
    int socket = -1;
    Adresse adresse{};
    socklen_t taille = sizeof(Adresse);
    const sockaddr *generique() const { return reinterpret_cast<const sockaddr *>(&adresse); }
};

// A port on 127.0.0.1 that the system picks, listened on; no socket on failure.
inline Ecoute<sockaddr_in> ecouterTcp(int drapeaux = 0)
{
    Ecoute<sockaddr_in> e;
    e.adresse.sin_family = AF_INET;
    e.adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    e.socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | drapeaux, 0);
    if (e.socket >= 0
        && (bind(e.socket, e.generique(), e.taille) != 0 || listen(e.socket, 4) != 0
            || getsockname(e.socket, reinterpret_cast<sockaddr *>(&e.adresse), &e.taille) != 0)) {
        close(e.socket);
        e.socket = -1;
    }
    return e;
}

// The abstract socket `nom`, listened on; no socket on failure.
inline Ecoute<sockaddr_un> ecouterAbstraite(const QByteArray &nom, int drapeaux = 0)
{
    Ecoute<sockaddr_un> e;
    e.adresse.sun_family = AF_UNIX;
    memcpy(e.adresse.sun_path + 1, nom.constData(), size_t(qMin(nom.size(), int(sizeof e.adresse.sun_path) - 1)));
    e.taille = socklen_t(sizeof(sa_family_t) + 1 + nom.size());
    e.socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | drapeaux, 0);
    if (e.socket >= 0 && (bind(e.socket, e.generique(), e.taille) != 0 || listen(e.socket, 4) != 0)) {
        close(e.socket);
        e.socket = -1;
    }
    return e;
}

#endif // ECOUTES_H
