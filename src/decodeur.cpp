#include "decodeur.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTimer>

#include <climits>

namespace {

// Where the decoding helper stands: beside the viewer (the build tree, the
// Windows folder), or where an install on Linux puts it.
QString cheminDuDecodeur()
{
    const QString dossier = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const QString nom = QStringLiteral(IMAGE_VIEWER_DECODEUR);
    for (const QString &chemin : {dossier + nom, dossier + QStringLiteral(IMAGE_VIEWER_DECODEUR_INSTALLE "/") + nom}) {
        if (QFileInfo(chemin).isFile())
            return chemin;
    }
    return QString();
}

} // namespace

Decodeur::Decodeur(QObject *parent) : QProcess(parent)
{
    setProgram(cheminDuDecodeur());
    setStandardErrorFile(QProcess::nullDevice());
    configurer();
}

Decodeur::~Decodeur()
{
    arreter();
}

void Decodeur::preparer()
{
    if (state() == QProcess::NotRunning && !program().isEmpty())
        demarrer();
}

QImage Decodeur::decoder(const QString &chemin, const QSize &visible, const QByteArray &ecran, QSize *entiere)
{
    if (entiere)
        *entiere = QSize();
    const FichierChoisi fichier(chemin);
    if (!fichier.valide())
        return QImage();
    preparer();
    // The clock runs from when the helper is ready: what it does before is
    // its own starting, which reads nothing of the user's.
    char pret = 0;
    const bool demarre
        = attendre(1, QDeadlineTimer(protocole::tempsDeDemarrageMs)) && getChar(&pret) && pret == protocole::pret;
    protocole::Demande demande{quint32(visible.width()), quint32(visible.height()), 0, {}, quint32(ecran.size()), 0};
    const QByteArray suffixe = QFileInfo(chemin).suffix().toLower().toLatin1();
    if (suffixe.size() < int(sizeof demande.suffixe))
        qstrncpy(demande.suffixe, suffixe.constData(), sizeof demande.suffixe);
    const QDeadlineTimer limite(protocole::tempsDAttenteMs(calculPermisMs(fichier.octets)));
    QSize taille;
    const QImage image = demarre && envoyer(fichier, demande, ecran) ? lireReponse(visible, limite, taille) : QImage();
    if (entiere && !image.isNull())
        *entiere = taille;
    arreter();
    // The next one gets ready once the picture is shown, while the user
    // looks at it.
    QTimer::singleShot(0, this, &Decodeur::preparer);
    return image;
}

// Waits until `octets` bytes of the answer are in; false once the helper has
// ended short of them, or the time is up.
bool Decodeur::attendre(qint64 octets, const QDeadlineTimer &limite)
{
    while (bytesAvailable() < octets) {
        if (state() == QProcess::NotRunning || limite.hasExpired())
            return false;
        patienter(limite);
    }
    return true;
}

// Waits for more of the answer, or the helper's end, a second at most.
void Decodeur::patienter(const QDeadlineTimer &limite)
{
    waitForReadyRead(int(qBound(qint64(1), limite.remainingTime(), qint64(1000))));
}

// The answer is the helper's word only: its size must be within the label's
// cap, the whole picture's no smaller and cut to it only where the cap is
// reached, its format one that needs no colour table, its rows as long as
// that picture's and exactly as many, then nothing more, and the helper
// must end well.
QImage Decodeur::lireReponse(const QSize &visible, const QDeadlineTimer &limite, QSize &entiere)
{
    protocole::Reponse reponse{};
    if (!attendre(sizeof reponse, limite)
        || read(reinterpret_cast<char *>(&reponse), sizeof reponse) != qint64(sizeof reponse))
        return QImage();
    if (reponse.largeur < 1 || reponse.largeur > quint32(visible.width()) || reponse.hauteur < 1
        || reponse.hauteur > quint32(visible.height()) || reponse.format <= QImage::Format_Indexed8
        || reponse.format >= QImage::NImageFormats || reponse.largeurEntiere < reponse.largeur
        || reponse.hauteurEntiere < reponse.hauteur || reponse.largeurEntiere > quint32(INT_MAX)
        || reponse.hauteurEntiere > quint32(INT_MAX)
        || (reponse.largeurEntiere > reponse.largeur && reponse.largeur != quint32(visible.width()))
        || (reponse.hauteurEntiere > reponse.hauteur && reponse.hauteur != quint32(visible.height())))
        return QImage();
    entiere = QSize(int(reponse.largeurEntiere), int(reponse.hauteurEntiere));
    QImage image(int(reponse.largeur), int(reponse.hauteur), QImage::Format(reponse.format));
    const qint64 octets = qint64(image.sizeInBytes());
    if (image.isNull() || quint32(image.bytesPerLine()) != reponse.octetsParLigne || !attendre(octets, limite)
        || read(reinterpret_cast<char *>(image.bits()), octets) != octets)
        return QImage();
    while (state() != QProcess::NotRunning && bytesAvailable() == 0 && !limite.hasExpired())
        patienter(limite);
    if (state() != QProcess::NotRunning || bytesAvailable() > 0 || exitStatus() != QProcess::NormalExit
        || exitCode() != 0)
        return QImage();
    return image;
}

// Ends the helper, whatever it is doing, and lets go of what it had and of
// whatever it sent.
void Decodeur::arreter()
{
    close();
    libererSysteme();
}
