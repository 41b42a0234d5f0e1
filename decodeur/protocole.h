#ifndef PROTOCOLE_H
#define PROTOCOLE_H

// What the viewer and its decoding helper say to each other, and the limits
// both hold the helper to. Both programs are built from the same sources for
// the same machine, so the structures travel as they lie in memory.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#endif

namespace protocole {

// What the helper writes first, once it has loaded Qt and the readers and
// waits for its request; the viewer's clock for the decoding starts then.
constexpr char pret = '!';

// How long the viewer waits for that: starting is the helper's own code,
// which reads nothing of the user's; a slow machine may take seconds.
constexpr qint64 tempsDeDemarrageMs = 20000;

// The viewer's request: how much of the picture it can show, and the suffix
// of the file's name (lower case, letters and digits, at most 15 of them),
// from which Qt guesses its format first. On Linux the open file travels
// beside it, as the socket's passenger; on Windows `fichier` is the file's
// handle, already duplicated into the helper. The screen's ICC profile
// follows it, `octetsDuProfil` bytes (none: sRGB), in pieces of at most
// `morceauDeProfil`.
struct Demande
{
    quint32 largeur;
    quint32 hauteur;
    quint64 fichier;
    char suffixe[16];
    quint32 octetsDuProfil;
    quint32 reserve;
};

// The largest ICC profile taken, the screen's or a picture's: display
// profiles of a few kB to a few hundred, camera and printer ones with large
// tables; a profile beyond is no profile.
constexpr int octetsDuProfilMax = 4 << 20;
constexpr int morceauDeProfil = 64 << 10;

#ifndef Q_OS_WIN
// The request as one message on a local socket, with room beside it for
// the open file, which travels as the message's passenger.
struct Message
{
    explicit Message(Demande &demande) : morceau{&demande, sizeof demande}
    {
        entete.msg_iov = &morceau;
        entete.msg_iovlen = 1;
        entete.msg_control = passager;
        entete.msg_controllen = sizeof passager;
    }
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;

    alignas(cmsghdr) char passager[CMSG_SPACE(sizeof(int))] = {};
    iovec morceau;
    msghdr entete{};
};
#endif

// The helper's answer, after that first byte and its allowance (Accord): a
// header, then `hauteur` rows of `octetsParLigne` bytes, as a QImage of that
// size and format lays them out. Those rows are what the label shows of the
// whole picture, turned, of `largeurEntiere` x `hauteurEntiere` pixels.
struct Reponse
{
    quint32 largeur;
    quint32 hauteur;
    quint32 format; // a QImage::Format
    quint32 octetsParLigne;
    quint32 largeurEntiere;
    quint32 hauteurEntiere;
};

// Decoding one picture may take this much memory: 8-bit photos of up to 268
// megapixels (4 bytes a pixel) and 16-bit ones of up to 134 still open.
constexpr qint64 octetsDecodesMax = qint64(1) << 30;

// What the helper may take besides, once it has loaded Qt and the readers:
// the readers' own buffers beside the picture (a whole picture and its cut
// part, libpng's rows, libtiff's strips), and a stack for each thread a
// decoder starts, one a processor.
constexpr qint64 octetsDeTravail = qint64(64) << 20;
constexpr qint64 octetsParProcesseur = qint64(8) << 20;
// What decoding may take beyond what the helper holds before it starts,
// with `processeurs` processors.
inline qint64 octetsPourDecoder(qint64 processeurs)
{
    return octetsDecodesMax + octetsDeTravail + processeurs * octetsParProcesseur;
}

// Where the system counts the helper's memory whole (Windows), what it
// takes with Qt and the readers loaded, before it decodes.
constexpr qint64 octetsDuDecodeur = qint64(64) << 20;

// What decoding one MiB of picture may cost, in ms of processor time, by
// the reader `format` names. The work of a pixel follows its format, and
// each rate is at least four times what the heaviest picture of its kind
// the tests hold costs here (scripts/bench measures it), so that a machine
// four times slower still shows it:
// - the formats of Qt's own readers, and those whose pixels are inflated
//   or copied (TIFF, WebP, SVG's drawing, TGA, PSD...): 40 ms;
// - JPEG XL, whose frames may be layers blended at full size, each paid
//   for again (eight lossless ones of 1024 x 1024 in 340 KB take 1.4 to
//   2.4 s, as busy as the machine's other tenants keep it): 5 s;
// - the other codecs (AVIF, HEIF, OpenEXR, camera raw files, layered
//   documents) and any reader this list does not name: 250 ms.
// A 32-bit build's readers do the same work with half the registers and
// without the wider vector instructions (that JPEG XL takes about twice
// as long under Wine): there every rate is doubled.
inline qint64 msParMio(const QByteArray &format)
{
    constexpr qint64 facteur = sizeof(void *) == 4 ? 2 : 1;
    static const char *const legers[]
        = {"bmp", "cur", "gif", "ico", "jpeg", "jpg", "pbm", "pgm", "png", "ppm", "xbm", "xpm", "icns", "mng", "tga",
           "tif", "tiff", "wbmp", "webp", "svg", "svgz", "ani", "hdr", "pcx", "pic", "psd", "psb", "pdd", "psdt",
           "ras", "rgb", "rgba", "bw", "sgi", "qoi"};
    for (const char *leger : legers)
        if (format == leger)
            return 40 * facteur;
    return (format == "jxl" ? 5000 : 250) * facteur;
}

// What divides every allowance, to prove the margin above: the number
// IMAGE_VIEWER_ALLOWANCE_DIVISOR holds, in the viewer's environment (which
// its helpers inherit) or the helper's when it runs alone, if it is at
// least 1; anything else is no divisor. It can only tighten the bound.
inline double diviseurDuTemps()
{
    bool nombre = false;
    const double diviseur = qEnvironmentVariable("IMAGE_VIEWER_ALLOWANCE_DIVISOR").toDouble(&nombre);
    return nombre && diviseur >= 1 && diviseur <= 1e6 ? diviseur : 1;
}

// The processor time a picture may cost, in ms, for a file of `octets`
// bytes whose reader `format` says, before decoding, that it decodes
// `octetsAnnonces` bytes (-1: it says nothing, or more than the decoding
// bound). The work follows what the picture is, not what the file weighs,
// and a bomb is a file whose work is out of all proportion to that:
// - said: 0.4 s, and each MiB decoded at its format's rate, or two seconds
//   for each MiB of the file up to the size decoded (an SVG's work is its
//   text), whichever is more; an icon whose directory says 16 x 16 around a
//   PNG of 11000 x 11000 is stopped within a second;
// - not said: 0.4 s, and two seconds for each MiB of the file: a genuine
//   picture pays with its bytes for its decoding, and a small file that
//   asks for seconds (a JPEG cut short that says 65500 x 65500) is stopped
//   within a second.
// At most a minute; divided by diviseurDuTemps().
inline qint64 tempsDeCalculMs(qint64 octets, qint64 octetsAnnonces, const QByteArray &format = QByteArray())
{
    const qint64 mib = 1024 * 1024;
    const qint64 fichier = qBound(qint64(0), octets, 30 * mib);
    const qint64 temps = octetsAnnonces < 0
        ? fichier * 2000 / mib
        : qMax(qMin(octetsAnnonces, octetsDecodesMax) * msParMio(format) / mib,
               qMin(fichier, octetsAnnonces) * 2000 / mib);
    return qint64((400 + qMin(temps, qint64(59600))) / diviseurDuTemps());
}

// The most any picture may be allowed, whatever its reader says.
inline qint64 tempsDeCalculMaxMs()
{
    return qint64(60000 / diviseurDuTemps());
}

// Once the reader has said what it decodes, and before it decodes, the
// helper tells the viewer the processor time it is allowed, in ms, as a
// quint32 after its first byte: the viewer holds it to that, at most
// tempsDeCalculMaxMs(), where the system lets the viewer count it
// (Windows), and waits for the answer no longer than that allows.
using Accord = quint32;

// How long to wait for a decoding allowed `msDeCalcul` of processor time:
// three times as long, and a second, since on a machine busy with other
// work the helper may get a third of a processor; a decoder that sleeps
// spends no processor time, and this is what stops it.
inline qint64 tempsDAttenteMs(qint64 msDeCalcul)
{
    return msDeCalcul * 3 + 1000;
}

} // namespace protocole

#endif // PROTOCOLE_H
