// PNG, down to the last row the label shows and across to its last column.
// A PNG's rows come in order, and each row's filter looks only left and up,
// so nothing below that row is needed, and of each row only the bytes up to
// that column: cut there, the filtered rows are those of a narrower picture.
// Qt's own reader still decodes them, so that pixels, formats, palettes,
// transparency and colour spaces are exactly its own: it is given a PNG that
// holds only that part. Its chunks before the pixels are the file's, its
// header tells only those rows and columns, and its pixel data is the file's
// own for them, inflated here and stored again uncompressed. The rest of
// each row is inflated too, and dropped: deflate is read in order. An
// interlaced PNG needs every pass: it goes the general way.

#include "partie.h"

#include <QIODevice>
#include <QImageReader>
#include <QtEndian>

// Qt's own zlib where Qt exports it (the Windows build), else the system's.
#if __has_include(<QtZlib/zlib.h>)
#include <QtZlib/zlib.h>
#else
#include <zlib.h>
#endif

#include <cstring>
#include <utility>

namespace partie {

namespace {

const char signature[] = "\x89PNG\r\n\x1a\n";

// libpng's own bounds on a side: a larger picture goes the general way, to
// be refused there as it always was.
constexpr quint32 coteMax = 1000000;

// The bytes of one row, its filter byte included, for a valid header; 0 for
// any other.
qint64 octetsParLigne(quint32 largeur, quint8 profondeur, quint8 typeCouleur)
{
    int canaux = 0;
    bool profondeurValide = profondeur == 8 || profondeur == 16;
    switch (typeCouleur) {
    case 0:
        canaux = 1;
        profondeurValide = profondeurValide || profondeur == 1 || profondeur == 2 || profondeur == 4;
        break;
    case 3:
        canaux = 1;
        profondeurValide = profondeur == 1 || profondeur == 2 || profondeur == 4 || profondeur == 8;
        break;
    case 2: canaux = 3; break;
    case 4: canaux = 2; break;
    case 6: canaux = 4; break;
    default: return 0;
    }
    return profondeurValide ? 1 + (qint64(largeur) * canaux * profondeur + 7) / 8 : 0;
}

// Reads exactly `n` bytes.
bool lireTout(QIODevice *source, char *dans, qint64 n)
{
    while (n > 0) {
        const qint64 lus = source->read(dans, n);
        if (lus <= 0)
            return false;
        dans += lus;
        n -= lus;
    }
    return true;
}

QByteArray chunk(const char *type, const QByteArray &donnees)
{
    QByteArray octets(8, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(donnees.size()), octets.data());
    std::memcpy(octets.data() + 4, type, 4);
    octets += donnees;
    const uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef *>(type), 4),
                            reinterpret_cast<const Bytef *>(donnees.constData()), uInt(donnees.size()));
    octets.resize(octets.size() + 4);
    qToBigEndian<quint32>(quint32(crc), octets.data() + octets.size() - 4);
    return octets;
}

// The PNG that Qt's reader is given, made as it reads: the file's chunks
// before the pixels as they are, then the first `garde` bytes of each of
// the first rows of `ligne` bytes, inflated from the file's pixel data and
// stored again a block at a time, then the end. Any fault of the file (a
// wrong checksum, data that will not inflate or ends before those rows) is
// a read error, and Qt's reader gives no picture, as it would reading the
// whole file.
class Raccourci : public QIODevice
{
public:
    Raccourci(QIODevice *source, const QByteArray &debut, qint64 ligne, qint64 garde, int lignes)
        : source(source), enAttente(debut), ligne(ligne), garde(garde), restants(garde * lignes)
    {
        open(QIODevice::ReadOnly);
    }
    ~Raccourci() override
    {
        if (fluxOuvert)
            inflateEnd(&flux);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *donnees, qint64 max) override
    {
        while (position == enAttente.size()) {
            if (etat == Etat::Fini)
                return 0;
            if (etat == Etat::Erreur || !produire()) {
                etat = Etat::Erreur;
                return -1;
            }
        }
        const qint64 n = qMin(max, qint64(enAttente.size()) - position);
        std::memcpy(donnees, enAttente.constData() + position, size_t(n));
        position += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    enum class Etat { AvantLesPixels, Pixels, Fini, Erreur };

    // Puts what comes next in `enAttente`; false on a fault of the file.
    bool produire()
    {
        enAttente.clear();
        position = 0;
        if (etat == Etat::AvantLesPixels) {
            if (aCopier == 0)
                return entamerUnChunk();
            // The rest of a chunk, a piece at a time: Qt's reader decides
            // what it is worth.
            enAttente.resize(int(qMin(aCopier, qint64(1) << 16)));
            aCopier -= enAttente.size();
            return lireTout(source, enAttente.data(), enAttente.size());
        }
        return stockerUnBloc();
    }

    // The file's next chunk: one before the pixels is copied as it is; the
    // first IDAT starts on the pixels.
    bool entamerUnChunk()
    {
        char entete[8];
        if (!lireTout(source, entete, 8))
            return false;
        const quint32 longueur = qFromBigEndian<quint32>(entete);
        if (longueur > 0x7fffffffu)
            return false;
        if (std::memcmp(entete + 4, "IDAT", 4) != 0) {
            enAttente = QByteArray(entete, 8);
            aCopier = qint64(longueur) + 4;
            return true;
        }
        restantDuChunk = longueur;
        crcDuChunk = crc32(0, reinterpret_cast<const Bytef *>("IDAT"), 4);
        if (inflateInit(&flux) != Z_OK)
            return false;
        fluxOuvert = true;
        etat = Etat::Pixels;
        return stockerUnBloc();
    }

    // The next block of the wanted bytes, inflated from the file's pixel
    // data, in an IDAT chunk of its own, stored; after the last, the end.
    bool stockerUnBloc()
    {
        if (restants == 0) {
            enAttente = chunk("IEND", QByteArray());
            etat = Etat::Fini;
            return true;
        }
        // A zlib stream of stored blocks: its header first, its checksum last.
        QByteArray donnees;
        if (!enTeteEcrit) {
            donnees.append("\x78\x01", 2);
            enTeteEcrit = true;
        }
        const int bloc = int(qMin(restants, qint64(0xffff)));
        const int debutDuBloc = donnees.size() + 5;
        donnees.resize(debutDuBloc + bloc);
        donnees[debutDuBloc - 5] = char(restants == bloc ? 1 : 0);
        qToLittleEndian<quint16>(quint16(bloc), donnees.data() + debutDuBloc - 4);
        qToLittleEndian<quint16>(quint16(~bloc), donnees.data() + debutDuBloc - 2);
        for (char *dans = donnees.data() + debutDuBloc, *fin = dans + bloc; dans < fin;) {
            // The rest of the row before is not shown: inflated, and dropped.
            if (colonne == garde) {
                if (!sauter(ligne - garde))
                    return false;
                colonne = 0;
            }
            const int n = int(qMin(garde - colonne, qint64(fin - dans)));
            if (!inflerVers(dans, n))
                return false;
            dans += n;
            colonne += n;
        }
        adler = adler32(adler, reinterpret_cast<const Bytef *>(donnees.constData()) + debutDuBloc, uInt(bloc));
        restants -= bloc;
        if (restants == 0) {
            // Every byte used is checked: the rest of the chunk that held the
            // last rows is read for its checksum, and nothing after it.
            while (restantDuChunk > 0) {
                flux.avail_in = 0;
                if (!lireLaSuite())
                    return false;
            }
            if (!crcVerifie())
                return false;
            donnees.resize(donnees.size() + 4);
            qToBigEndian<quint32>(quint32(adler), donnees.data() + donnees.size() - 4);
        }
        enAttente = chunk("IDAT", donnees);
        return true;
    }

    // Inflates exactly `n` bytes from the file's IDAT chunks, checking each
    // chunk's checksum as Qt's reader would.
    bool inflerVers(char *dans, int n)
    {
        flux.next_out = reinterpret_cast<Bytef *>(dans);
        flux.avail_out = uInt(n);
        while (flux.avail_out > 0) {
            if (flux.avail_in == 0 && !lireLaSuite())
                return false;
            // Ended or spoilt before the wanted rows, the data is at fault.
            const int resultat = inflate(&flux, Z_NO_FLUSH);
            if (resultat == Z_STREAM_END)
                return flux.avail_out == 0;
            if (resultat != Z_OK && !(resultat == Z_BUF_ERROR && flux.avail_in == 0))
                return false;
        }
        return true;
    }

    // Inflates `n` bytes that are not shown.
    bool sauter(qint64 n)
    {
        if (n > 0 && rebut.isEmpty())
            rebut.resize(int(qMin(n, qint64(1) << 16)));
        for (; n > 0; n -= rebut.size()) {
            if (!inflerVers(rebut.data(), int(qMin(n, qint64(rebut.size())))))
                return false;
        }
        return true;
    }

    // Reads the next piece of the file's pixel data, passing from one IDAT
    // chunk to the next.
    bool lireLaSuite()
    {
        while (restantDuChunk == 0) {
            char entete[8];
            if (!crcVerifie() || !lireTout(source, entete, 8) || std::memcmp(entete + 4, "IDAT", 4) != 0)
                return false;
            restantDuChunk = qFromBigEndian<quint32>(entete);
            if (restantDuChunk > 0x7fffffffu)
                return false;
            crcDuChunk = crc32(0, reinterpret_cast<const Bytef *>("IDAT"), 4);
        }
        lu.resize(int(qMin(restantDuChunk, qint64(1) << 16)));
        if (!lireTout(source, lu.data(), lu.size()))
            return false;
        restantDuChunk -= lu.size();
        crcDuChunk = crc32(crcDuChunk, reinterpret_cast<const Bytef *>(lu.constData()), uInt(lu.size()));
        flux.next_in = reinterpret_cast<Bytef *>(lu.data());
        flux.avail_in = uInt(lu.size());
        return true;
    }

    // Reads the checksum that ends the current IDAT chunk, and checks it.
    bool crcVerifie()
    {
        char crc[4];
        return lireTout(source, crc, 4) && qFromBigEndian<quint32>(crc) == quint32(crcDuChunk);
    }

    QIODevice *source;
    QByteArray enAttente;
    qint64 position = 0;
    Etat etat = Etat::AvantLesPixels;
    // What is left to copy of a chunk before the pixels.
    qint64 aCopier = 0;
    // The bytes of a row, those kept of each, how many of them the current
    // row has given, and how many are left to give.
    const qint64 ligne, garde;
    qint64 colonne = 0;
    qint64 restants;
    z_stream flux{};
    bool fluxOuvert = false;
    bool enTeteEcrit = false;
    // The checksum of the bytes kept, which ends their stream.
    uLong adler = adler32(0, nullptr, 0);
    qint64 restantDuChunk = 0;
    uLong crcDuChunk = 0;
    QByteArray lu, rebut;
};

} // namespace

std::optional<Partie> lirePng(QIODevice *fichier, const QSize &visible, const std::function<void(qint64)> &annonce)
{
    // The signature, then the header: the first chunk, of 13 bytes.
    const QByteArray debut = fichier->peek(8 + 8 + 13 + 4);
    if (debut.size() < 33 || !debut.startsWith(QByteArray(signature, 8)) || qFromBigEndian<quint32>(debut.constData() + 8) != 13
        || std::memcmp(debut.constData() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    // The header is written anew below: a damaged one goes the general way,
    // to be refused there as it always was.
    const auto octetsDeLEntete = reinterpret_cast<const Bytef *>(debut.constData()) + 12;
    if (crc32(0, octetsDeLEntete, 4 + 13) != qFromBigEndian<quint32>(debut.constData() + 8 + 8 + 13))
        return std::nullopt;
    const quint32 largeur = qFromBigEndian<quint32>(debut.constData() + 16);
    const quint32 hauteur = qFromBigEndian<quint32>(debut.constData() + 20);
    const quint8 profondeur = quint8(debut[24]);
    const quint8 typeCouleur = quint8(debut[25]);
    const qint64 ligne = octetsParLigne(largeur, profondeur, typeCouleur);
    if (largeur == 0 || hauteur == 0 || largeur > coteMax || hauteur > coteMax || ligne == 0 || debut[26] != 0
        || debut[27] != 0 || debut[28] != 0)
        return std::nullopt;
    // PNG knows no turning that Qt's reader applies: the rows down to the
    // last one shown, and the columns across to the last one shown.
    const QSize taille{int(largeur), int(hauteur)};
    const QRect montree = partie::stockee(taille, QImageIOHandler::TransformationNone, visible);
    const int lignes = montree.bottom() + 1;
    if (lignes >= int(hauteur))
        return std::nullopt;

    QByteArray entete = debut.mid(12, 17);
    qToBigEndian<quint32>(quint32(montree.right() + 1), entete.data() + 4);
    qToBigEndian<quint32>(quint32(lignes), entete.data() + 4 + 4);
    if (!fichier->seek(debut.size()))
        return std::nullopt;
    Raccourci raccourci(fichier, QByteArray(signature, 8) + chunk("IHDR", entete.mid(4)), ligne,
                        octetsParLigne(quint32(montree.right() + 1), profondeur, typeCouleur), lignes);
    QImageReader lecteur(&raccourci, "png");
    std::optional<QImage> lue = decoderRaccourci(lecteur, taille, montree, annonce);
    if (!lue)
        return std::nullopt;
    return Partie{std::move(*lue), taille};
}

} // namespace partie
