// TIFF, in the strips or tiles the label shows. A TIFF's directory says
// where in the file each strip (a band of whole rows) or tile lies, each
// compressed on its own: only those under the visible part of the picture as
// turned (its Orientation tag) are read. Qt's own reader still decodes them,
// so that pixels, formats, palettes, predictors and colour spaces are exactly
// its own: it is given a TIFF that holds only those strips or tiles, its
// directory the file's own but for the picture's size and where they lie.
// Strips that share one block keep it once. A file of more than one picture,
// a BigTIFF, old-style JPEG, a picture whose label shows every strip or tile,
// and whatever the directory does not say plainly go the general way.

#include "partie.h"

#include "couleurs.h"

#include <QBuffer>
#include <QIODevice>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <tiffio.h>

namespace partie {

namespace {

// The tags read here.
enum : quint16 {
    largeurDeLImage = 256,
    hauteurDeLImage = 257,
    bitsParEchantillon = 258,
    compression = 259,
    photometrie = 262,
    debutsDesBandes = 273,
    orientation = 274,
    echantillonsParPixel = 277,
    lignesParBande = 278,
    taillesDesBandes = 279,
    disposition = 284,
    jeuDEncres = 332,
    echantillonsEnPlus = 338,
    profilIcc = 34675,
    largeurDesTuiles = 322,
    hauteurDesTuiles = 323,
    debutsDesTuiles = 324,
    taillesDesTuiles = 325,
};

// Old-style JPEG, whose parts lie anywhere in the file; uncompressed pixels.
constexpr quint32 ancienJpeg = 6;
constexpr quint32 sansCompression = 1;
// YCbCr, whose uncompressed rows are blocks of several; inks.
constexpr quint32 ycbcr = 6;
constexpr quint32 separee = 5;

// Tags whose values are places in the file, which the shortened one does
// not keep: sub-pictures, free space, old-style JPEG's parts, and the Exif,
// GPS and interoperability directories. Qt's reader reads none of them.
bool pointeDansLeFichier(quint16 etiquette)
{
    switch (etiquette) {
    case 288: case 289: case 330: case 513: case 514: case 519: case 520: case 521: case 34665: case 34853:
    case 40965:
        return true;
    default:
        return false;
    }
}

// What a directory may hold, to be taken here: libtiff's own bound on its
// entries, and no more than 16 MiB of values (profiles, text).
constexpr int entreesMax = 4096;
constexpr qint64 valeursMax = qint64(16) << 20;
// The side of a picture taken here, as libpng's bound for the PNG reader;
// its samples a pixel; the strips and tiles it may have (a 16000 x 16000
// picture in tiles of 16); the bytes of those shown.
constexpr quint32 coteMax = 1000000;
constexpr quint32 echantillonsMax = 64;
constexpr qint64 morceauxMax = qint64(1) << 20;
constexpr qint64 octetsMontresMax = qint64(256) << 20;

// The bytes of one value of a TIFF type; 0 for a type that classic TIFF lacks.
int tailleDuType(quint16 type)
{
    static const int tailles[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < std::size(tailles) ? tailles[type] : 0;
}

// Numbers in the file's byte order, read and written.
struct Ordre
{
    bool grand; // big-endian ("MM")

    quint16 lire16(const char *p) const { return grand ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p); }
    quint32 lire32(const char *p) const { return grand ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p); }
    void ecrire16(QByteArray &vers, quint16 n) const
    {
        char octets[2];
        grand ? qToBigEndian(n, octets) : qToLittleEndian(n, octets);
        vers.append(octets, 2);
    }
    void ecrire32(QByteArray &vers, quint32 n) const
    {
        char octets[4];
        grand ? qToBigEndian(n, octets) : qToLittleEndian(n, octets);
        vers.append(octets, 4);
    }
};

// An entry of the directory, its value's bytes as the file holds them.
struct Entree
{
    quint16 etiquette = 0;
    quint16 type = 0;
    quint32 nombre = 0;
    QByteArray valeur;
};

// `n` bytes of the file from `debut`, all of them, or none.
QByteArray lire(QIODevice *fichier, qint64 debut, qint64 n)
{
    if (!fichier->seek(debut))
        return QByteArray();
    QByteArray octets = fichier->read(n);
    return octets.size() == n ? octets : QByteArray();
}

// The directory as far as it is read here: its entries but those that
// point into the file, each once.
class Repertoire
{
public:
    Repertoire(const Ordre &ordre) : ordre(ordre) {}

    std::vector<Entree> entrees;

    const Entree *trouver(quint16 etiquette) const
    {
        for (const Entree &e : entrees)
            if (e.etiquette == etiquette)
                return &e;
        return nullptr;
    }

    // The whole numbers (SHORT or LONG) an entry holds; none for any other.
    std::vector<quint32> entiers(const Entree *e) const
    {
        std::vector<quint32> n;
        if (!e || (e->type != 3 && e->type != 4))
            return n;
        n.reserve(e->nombre);
        for (quint32 i = 0; i < e->nombre; ++i)
            n.push_back(e->type == 3 ? ordre.lire16(e->valeur.constData() + 2 * i)
                                     : ordre.lire32(e->valeur.constData() + 4 * i));
        return n;
    }

    // The one whole number a tag holds, `defaut` where it is absent; none
    // where it holds anything else.
    std::optional<quint32> entier(quint16 etiquette, quint32 defaut) const
    {
        const Entree *e = trouver(etiquette);
        if (!e)
            return defaut;
        const std::vector<quint32> n = entiers(e);
        return n.size() == 1 ? std::optional<quint32>(n[0]) : std::nullopt;
    }

private:
    Ordre ordre;
};

// As Qt's TIFF reader turns the picture for its Orientation tag.
QImageIOHandler::Transformations tournure(quint32 orientation)
{
    switch (orientation) {
    case 2: return QImageIOHandler::TransformationMirror;
    case 3: return QImageIOHandler::TransformationRotate180;
    case 4: return QImageIOHandler::TransformationFlip;
    case 5: return QImageIOHandler::TransformationFlipAndRotate90;
    case 6: return QImageIOHandler::TransformationRotate90;
    case 7: return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8: return QImageIOHandler::TransformationRotate270;
    default: return QImageIOHandler::TransformationNone;
    }
}

// The file, as libtiff reads it.
tmsize_t lireDe(thandle_t fichier, void *ou, tmsize_t octets)
{
    return tmsize_t(static_cast<QIODevice *>(fichier)->read(static_cast<char *>(ou), qint64(octets)));
}

tmsize_t ecrireDans(thandle_t, void *, tmsize_t)
{
    return -1;
}

toff_t chercherDans(thandle_t fichier, toff_t decalage, int depuis)
{
    auto *f = static_cast<QIODevice *>(fichier);
    const qint64 ou = qint64(decalage) + (depuis == SEEK_CUR ? f->pos() : depuis == SEEK_END ? f->size() : 0);
    return f->seek(ou) ? toff_t(ou) : toff_t(-1);
}

int fermer(thandle_t)
{
    return 0;
}

toff_t tailleDe(thandle_t fichier)
{
    return toff_t(static_cast<QIODevice *>(fichier)->size());
}

int sansProjection(thandle_t, void **, toff_t *)
{
    return 0;
}

void sansProjection(thandle_t, void *, toff_t) {}

struct FermerTiff
{
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};

// The inks of the part `part` of a CMYK TIFF of `bits` bits a sample
// (8 or 16), in planes or not: only the strips or tiles under it are read,
// libtiff undoing their compression and predictor. Null where the file is
// damaged there.
QImage encresDuTiff(QIODevice *fichier, const QRect &part, int bits, bool enPlans)
{
    // libtiff reads its header where the file stands.
    if (!fichier->seek(0))
        return QImage();
    const std::unique_ptr<TIFF, FermerTiff> tiff(TIFFClientOpen("", "rm", fichier, lireDe, ecrireDans, chercherDans,
                                                                fermer, tailleDe, sansProjection, sansProjection));
    QImage encres(part.size(), bits == 16 ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    if (!tiff || encres.isNull())
        return QImage();
    const int octets = bits / 8;
    const bool enTuiles = TIFFIsTiled(tiff.get());
    quint32 largeur = 0, hauteur = 0;
    if (enTuiles) {
        TIFFGetField(tiff.get(), TIFFTAG_TILEWIDTH, &largeur);
        TIFFGetField(tiff.get(), TIFFTAG_TILELENGTH, &hauteur);
    } else {
        quint32 lignes = 0;
        TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &largeur);
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &hauteur);
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ROWSPERSTRIP, &lignes);
        hauteur = qMin(hauteur, lignes);
    }
    const tmsize_t taille = enTuiles ? TIFFTileSize(tiff.get()) : TIFFStripSize(tiff.get());
    const qint64 parLigne = qint64(largeur) * octets * (enPlans ? 1 : 4);
    if (largeur == 0 || hauteur == 0 || taille <= 0 || taille > octetsMontresMax
        || taille < qint64(hauteur) * parLigne)
        return QImage();
    QByteArray morceau(int(taille), Qt::Uninitialized);
    // Each strip or tile under the part, each plane's, its samples put in
    // their places: C, M, Y, K a pixel.
    for (qint64 y0 = part.top() / hauteur * hauteur; y0 <= part.bottom(); y0 += hauteur) {
        for (qint64 x0 = enTuiles ? part.left() / largeur * largeur : 0; x0 <= part.right(); x0 += largeur) {
            for (int plan = 0; plan < (enPlans ? 4 : 1); ++plan) {
                const bool lu = enTuiles
                    ? TIFFReadEncodedTile(tiff.get(), TIFFComputeTile(tiff.get(), quint32(x0), quint32(y0), 0, quint16(plan)),
                                          morceau.data(), taille) >= 0
                    : TIFFReadEncodedStrip(tiff.get(), TIFFComputeStrip(tiff.get(), quint32(y0), quint16(plan)),
                                           morceau.data(), taille) >= 0;
                if (!lu)
                    return QImage();
                const QRect ici = part & QRect(int(x0), int(y0), int(largeur), int(hauteur));
                for (int y = ici.top(); y <= ici.bottom(); ++y) {
                    const char *de = morceau.constData() + (y - y0) * parLigne;
                    uchar *vers = encres.scanLine(y - part.top());
                    for (int x = ici.left(); x <= ici.right(); ++x) {
                        const qint64 ou = x - x0;
                        if (enPlans)
                            memcpy(vers + (4 * (x - part.left()) + plan) * octets, de + ou * octets, size_t(octets));
                        else
                            memcpy(vers + 4 * (x - part.left()) * octets, de + 4 * ou * octets, size_t(4 * octets));
                    }
                }
            }
        }
    }
    return encres;
}

} // namespace

void preparerTiff()
{
    // libtiff says nothing of what it finds: a damaged file is no picture.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

std::optional<Partie> lireTiff(QIODevice *fichier, const QSize &visible, const std::function<void(qint64)> &annonce)
{
    const qint64 taille = fichier->size();
    const QByteArray entete = fichier->peek(8);
    if (entete.size() < 8 || (!entete.startsWith(QByteArray("II*\0", 4)) && !entete.startsWith(QByteArray("MM\0*", 4))))
        return std::nullopt;
    const Ordre ordre{entete[0] == 'M'};

    // The first directory, the only one: a file of more pictures goes the
    // general way. Every value is checked to lie in the file before it is read.
    const qint64 debut = ordre.lire32(entete.constData() + 4);
    const QByteArray compte = lire(fichier, debut, 2);
    const int entrees = compte.isEmpty() ? 0 : ordre.lire16(compte.constData());
    const QByteArray brut = entrees > 0 && entrees <= entreesMax ? lire(fichier, debut + 2, 12 * entrees + 4) : QByteArray();
    if (debut < 8 || brut.isEmpty() || ordre.lire32(brut.constData() + 12 * entrees) != 0)
        return std::nullopt;
    Repertoire repertoire(ordre);
    qint64 valeurs = 0;
    for (int i = 0; i < entrees; ++i) {
        const char *p = brut.constData() + 12 * i;
        Entree e{ordre.lire16(p), ordre.lire16(p + 2), ordre.lire32(p + 4), QByteArray()};
        const qint64 octets = qint64(e.nombre) * tailleDuType(e.type);
        if (tailleDuType(e.type) == 0 || repertoire.trouver(e.etiquette))
            return std::nullopt;
        if (pointeDansLeFichier(e.etiquette))
            continue;
        if (octets <= 4) {
            e.valeur = QByteArray(p + 8, int(octets));
        } else {
            const qint64 ou = ordre.lire32(p + 8);
            valeurs += octets;
            if (valeurs > valeursMax || ou > taille || octets > taille - ou)
                return std::nullopt;
            e.valeur = lire(fichier, ou, octets);
            if (e.valeur.isEmpty())
                return std::nullopt;
        }
        repertoire.entrees.push_back(e);
    }

    // What the picture is, as plainly as Qt's reader will need it.
    const std::optional<quint32> largeur = repertoire.entier(largeurDeLImage, 0);
    const std::optional<quint32> hauteur = repertoire.entier(hauteurDeLImage, 0);
    const std::optional<quint32> methode = repertoire.entier(compression, 1);
    const std::optional<quint32> echantillons = repertoire.entier(echantillonsParPixel, 1);
    const std::optional<quint32> plans = repertoire.entier(disposition, 1);
    const std::optional<quint32> sens = repertoire.entier(orientation, 1);
    if (!largeur || !hauteur || !methode || !echantillons || !plans || !sens || *largeur == 0 || *hauteur == 0
        || *largeur > coteMax || *hauteur > coteMax || *methode == ancienJpeg || *echantillons == 0
        || *echantillons > echantillonsMax || (*plans != 1 && *plans != 2) || !repertoire.trouver(photometrie))
        return std::nullopt;
    const QSize stockee{int(*largeur), int(*hauteur)};
    const QImageIOHandler::Transformations transformation = tournure(*sens);
    const QRect montree = partie::stockee(stockee, transformation, visible);

    // CMYK inks with the profile of the press they were made for: libtiff
    // reads them, whatever strips or tiles hold them (8 or 16 bits a
    // sample, in planes or not, no ink set but CMYK, no extra samples).
    const std::vector<quint32> profondeurs = repertoire.entiers(repertoire.trouver(bitsParEchantillon));
    const Entree *icc = repertoire.trouver(profilIcc);
    if (repertoire.entier(photometrie, 0) == separee && *echantillons == 4 && !repertoire.trouver(echantillonsEnPlus)
        && repertoire.entier(jeuDEncres, 1) == 1 && profondeurs.size() == 4
        && std::all_of(profondeurs.cbegin(), profondeurs.cend(), [&](quint32 b) { return b == profondeurs[0]; })
        && (profondeurs[0] == 8 || profondeurs[0] == 16) && icc && couleurs::estCmjn(icc->valeur)) {
        if (!annoncer(stockee, profondeurs[0] == 16 ? QImage::Format_RGBA64 : QImage::Format_ARGB32, annonce))
            return std::nullopt;
        return Partie{encresDuTiff(fichier, montree, int(profondeurs[0]), *plans == 2), stockee, transformation,
                      icc->valeur};
    }
    const qint64 parPixel = *plans == 2 ? *echantillons : 1;

    // The strips or tiles under that part, each plane's, in the file's
    // order, with the rows each holds; and where the shortened picture
    // stands in the whole one.
    struct Morceau
    {
        qint64 rang;
        qint64 lignes;
    };
    std::vector<Morceau> morceaux;
    QRect gardee;
    qint64 largeurDUnMorceau = 0, nombreDeMorceaux = 0;
    quint16 debutsDesMorceaux = 0, taillesDesMorceaux = 0;
    if (repertoire.trouver(largeurDesTuiles) || repertoire.trouver(hauteurDesTuiles)
        || repertoire.trouver(debutsDesTuiles) || repertoire.trouver(taillesDesTuiles)) {
        debutsDesMorceaux = debutsDesTuiles;
        taillesDesMorceaux = taillesDesTuiles;
        const std::optional<quint32> l = repertoire.entier(largeurDesTuiles, 0);
        const std::optional<quint32> h = repertoire.entier(hauteurDesTuiles, 0);
        if (!l || !h || *l == 0 || *h == 0 || *l > coteMax || *h > coteMax || repertoire.trouver(debutsDesBandes))
            return std::nullopt;
        const qint64 enLargeur = (qint64(*largeur) + *l - 1) / *l, enHauteur = (qint64(*hauteur) + *h - 1) / *h;
        const qint64 c0 = montree.left() / *l, c1 = montree.right() / *l;
        const qint64 r0 = montree.top() / *h, r1 = montree.bottom() / *h;
        nombreDeMorceaux = enLargeur * enHauteur * parPixel;
        if (nombreDeMorceaux > morceauxMax || (c0 == 0 && r0 == 0 && c1 == enLargeur - 1 && r1 == enHauteur - 1))
            return std::nullopt;
        for (qint64 p = 0; p < parPixel; ++p)
            for (qint64 r = r0; r <= r1; ++r)
                for (qint64 c = c0; c <= c1; ++c)
                    morceaux.push_back({(p * enHauteur + r) * enLargeur + c, *h});
        gardee = QRect(QPoint(int(c0 * *l), int(r0 * *h)), QPoint(int(qMin<qint64>(*largeur, (c1 + 1) * *l) - 1),
                                                                  int(qMin<qint64>(*hauteur, (r1 + 1) * *h) - 1)));
        largeurDUnMorceau = *l;
    } else {
        debutsDesMorceaux = debutsDesBandes;
        taillesDesMorceaux = taillesDesBandes;
        const std::optional<quint32> lignes = repertoire.entier(lignesParBande, *hauteur);
        if (!lignes || *lignes == 0)
            return std::nullopt;
        const qint64 parBande = qMin(*lignes, *hauteur);
        const qint64 bandes = (*hauteur + parBande - 1) / parBande;
        const qint64 b0 = montree.top() / parBande, b1 = montree.bottom() / parBande;
        nombreDeMorceaux = bandes * parPixel;
        if (nombreDeMorceaux > morceauxMax || (b0 == 0 && b1 == bandes - 1))
            return std::nullopt;
        for (qint64 p = 0; p < parPixel; ++p)
            for (qint64 b = b0; b <= b1; ++b)
                morceaux.push_back({p * bandes + b, qMin(parBande, *hauteur - b * parBande)});
        gardee = QRect(QPoint(0, int(b0 * parBande)),
                       QPoint(int(*largeur) - 1, int(qMin<qint64>(*hauteur, (b1 + 1) * parBande) - 1)));
        largeurDUnMorceau = *largeur;
    }
    const std::vector<quint32> debuts = repertoire.entiers(repertoire.trouver(debutsDesMorceaux));
    const std::vector<quint32> tailles = repertoire.entiers(repertoire.trouver(taillesDesMorceaux));
    if (qint64(debuts.size()) != nombreDeMorceaux || qint64(tailles.size()) != nombreDeMorceaux)
        return std::nullopt;
    // Uncompressed, a strip or tile holds at least the bytes of its rows
    // (of a plane, planes apart), or libtiff would make up its size;
    // YCbCr's rows there are blocks of several: the general way.
    const std::vector<quint32> bits = repertoire.entiers(repertoire.trouver(bitsParEchantillon));
    const bool nonCompresse = *methode == sansCompression;
    if (nonCompresse
        && (repertoire.entier(photometrie, ycbcr) == ycbcr || bits.empty()
            || std::any_of(bits.cbegin(), bits.cend(), [&](quint32 b) { return b != bits[0] || b == 0 || b > 64; })))
        return std::nullopt;
    const qint64 octetsParLigne = nonCompresse ? (largeurDUnMorceau * (*plans == 2 ? 1 : *echantillons) * bits[0] + 7) / 8 : 0;
    // Each block (strips that share one are read once) lies in the file, or
    // the picture is damaged where it shows; none is empty, or libtiff would
    // make up its size.
    std::map<std::pair<quint32, quint32>, quint32> blocs;
    qint64 octetsMontres = 0;
    for (const Morceau &m : morceaux) {
        const std::pair<quint32, quint32> bloc(debuts[size_t(m.rang)], tailles[size_t(m.rang)]);
        if (bloc.second == 0 || bloc.second < m.lignes * octetsParLigne)
            return std::nullopt;
        if (qint64(bloc.first) > taille || qint64(bloc.second) > taille - bloc.first)
            return Partie{QImage(), stockee, transformation};
        if (blocs.emplace(bloc, 0).second)
            octetsMontres += bloc.second;
    }
    if (octetsMontres > octetsMontresMax)
        return std::nullopt;

    // The shortened TIFF: its header, the directory, the values that do not
    // fit in their entries, then the blocks, each where a word begins.
    std::vector<Entree> &gardees = repertoire.entrees;
    const auto longs = [&](const std::vector<quint32> &n) {
        QByteArray valeur;
        for (const quint32 v : n)
            ordre.ecrire32(valeur, v);
        return valeur;
    };
    QByteArray sortie;
    const qint64 finDuRepertoire = 8 + 2 + 12 * qint64(gardees.size()) + 4;
    qint64 position = finDuRepertoire;
    for (Entree &e : gardees) {
        if (e.etiquette == largeurDeLImage || e.etiquette == hauteurDeLImage) {
            e.type = 4;
            e.nombre = 1;
            e.valeur = longs({quint32(e.etiquette == largeurDeLImage ? gardee.width() : gardee.height())});
        } else if (e.etiquette == taillesDesMorceaux) {
            std::vector<quint32> n;
            for (const Morceau &m : morceaux)
                n.push_back(tailles[size_t(m.rang)]);
            e.type = 4;
            e.nombre = quint32(n.size());
            e.valeur = longs(n);
        } else if (e.etiquette == debutsDesMorceaux) {
            e.type = 4;
            e.nombre = quint32(morceaux.size());
            e.valeur = QByteArray(4 * int(morceaux.size()), '\0'); // once the blocks have their places
        }
        if (e.valeur.size() > 4)
            position += e.valeur.size() + (e.valeur.size() & 1);
    }
    for (auto &bloc : blocs) {
        bloc.second = quint32(position);
        position += bloc.first.second + (bloc.first.second & 1);
    }
    std::vector<quint32> places;
    for (const Morceau &m : morceaux)
        places.push_back(blocs.at({debuts[size_t(m.rang)], tailles[size_t(m.rang)]}));
    for (Entree &e : gardees)
        if (e.etiquette == debutsDesMorceaux)
            e.valeur = longs(places);

    sortie.reserve(int(position));
    sortie.append(ordre.grand ? "MM\0*" : "II*\0", 4);
    ordre.ecrire32(sortie, 8);
    ordre.ecrire16(sortie, quint16(gardees.size()));
    QByteArray horsEntrees;
    for (const Entree &e : gardees) {
        ordre.ecrire16(sortie, e.etiquette);
        ordre.ecrire16(sortie, e.type);
        ordre.ecrire32(sortie, e.nombre);
        if (e.valeur.size() <= 4) {
            sortie.append(e.valeur);
            sortie.append(4 - e.valeur.size(), '\0');
        } else {
            ordre.ecrire32(sortie, quint32(finDuRepertoire + horsEntrees.size()));
            horsEntrees.append(e.valeur);
            if (horsEntrees.size() & 1)
                horsEntrees.append('\0');
        }
    }
    ordre.ecrire32(sortie, 0);
    sortie.append(horsEntrees);
    for (const auto &bloc : blocs) {
        const QByteArray octets = lire(fichier, bloc.first.first, bloc.first.second);
        if (octets.isEmpty())
            return Partie{QImage(), stockee, transformation};
        sortie.append(octets);
        if (sortie.size() & 1)
            sortie.append('\0');
    }

    QBuffer tampon(&sortie);
    tampon.open(QIODevice::ReadOnly);
    QImageReader lecteur(&tampon, "tiff");
    lecteur.setAutoTransform(false);
    std::optional<QImage> lue = decoderRaccourci(lecteur, stockee, montree.translated(-gardee.topLeft()), annonce);
    if (!lue)
        return std::nullopt;
    return Partie{std::move(*lue), stockee, transformation};
}

} // namespace partie
