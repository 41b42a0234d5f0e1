#include "decodeur.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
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
    // A helper ended here is reaped in the system's own time, after which
    // the next one starts. Queued: never from inside QProcess's own end.
    connect(this, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &Decodeur::preparer,
            Qt::QueuedConnection);
}

Decodeur::~Decodeur()
{
    // Ended whatever it is doing, and reaped before the window is gone: a
    // helper killed takes only the system's time to go.
    arreter();
    waitForFinished(-1);
}

void Decodeur::preparer()
{
    if (!decodage)
        lancer();
}

// Starts a helper, unless one is there, ready, starting or being reaped.
// What the last one had is let go of first: one started ahead may have
// died before its choice.
void Decodeur::lancer()
{
    if (state() == QProcess::NotRunning && !program().isEmpty()) {
        condamne = false;
        libererSysteme();
        demarrer();
    }
}

QImage Decodeur::decoder(const QString &chemin, const QSize &visible, const QByteArray &ecran, QSize *entiere)
{
    if (entiere)
        *entiere = QSize();
    arret = false;
    const FichierChoisi fichier(chemin);
    if (!fichier.valide())
        return QImage();
    decodage = true;
    QSize taille;
    const QImage image = demander(fichier, chemin, visible, ecran, taille);
    decodage = false;
    if (entiere && !image.isNull())
        *entiere = taille;
    arreter();
    // The next one gets ready once the picture is shown, while the user
    // looks at it.
    QTimer::singleShot(0, this, &Decodeur::preparer);
    return image;
}

void Decodeur::interrompre()
{
    if (!decodage || arret)
        return;
    arret = true;
    arreter();
    emit arrete();
}

QImage Decodeur::demander(const FichierChoisi &fichier, const QString &chemin, const QSize &visible,
                          const QByteArray &ecran, QSize &entiere)
{
    // The clock runs from when the helper is ready: what it does before is
    // its own starting, which reads nothing of the user's. The one ended at
    // the last choice is reaped first, if it is not yet.
    const QDeadlineTimer demarrage(protocole::tempsDeDemarrageMs);
    while (condamne && state() != QProcess::NotRunning) {
        if (!patienter(demarrage))
            return QImage();
    }
    lancer();
    char pret = 0;
    if (!attendre(1, demarrage) || !getChar(&pret) || pret != protocole::pret)
        return QImage();
    protocole::Demande demande{quint32(visible.width()), quint32(visible.height()), 0, {}, quint32(ecran.size()), 0};
    const QByteArray suffixe = QFileInfo(chemin).suffix().toLower().toLatin1();
    if (suffixe.size() < int(sizeof demande.suffixe))
        qstrncpy(demande.suffixe, suffixe.constData(), sizeof demande.suffixe);
    QElapsedTimer depuisLaDemande;
    depuisLaDemande.start();
    QDeadlineTimer limite(protocole::tempsDAttenteMs(calculPermisMs(fichier.octets)));
    protocole::Accord accord = 0;
    if (!envoyer(fichier, demande, ecran) || !attendre(sizeof accord, limite)
        || read(reinterpret_cast<char *>(&accord), sizeof accord) != qint64(sizeof accord))
        return QImage();
    // What the helper was allowed once its reader said what it decodes, no
    // more than any picture may be: it is held to it, and waited for no
    // longer than that.
    const qint64 permis = qMin(qint64(accord), protocole::tempsDeCalculMaxMs());
    tenir(permis);
    limite = QDeadlineTimer(qMax(qint64(0), protocole::tempsDAttenteMs(permis) - depuisLaDemande.elapsed()));
    return lireReponse(visible, limite, entiere);
}

// Waits until `octets` bytes of the answer are in; false once the helper has
// ended short of them, the time is up or the decoding is stopped.
bool Decodeur::attendre(qint64 octets, const QDeadlineTimer &limite)
{
    while (bytesAvailable() < octets) {
        if (state() == QProcess::NotRunning || !patienter(limite))
            return false;
    }
    return !arret;
}

// Runs the event loop, so that the window repaints and answers the desktop,
// until the helper has sent more or changed state, the time is up or the
// decoding is stopped; false in the last two cases. A loop that ends
// otherwise was ended by the application quitting, which stops the
// decoding too.
bool Decodeur::patienter(const QDeadlineTimer &limite)
{
    if (arret || limite.hasExpired())
        return false;
    QEventLoop boucle;
    bool reveille = false;
    const auto reveiller = [&] {
        reveille = true;
        boucle.quit();
    };
    QTimer minuteur;
    minuteur.setSingleShot(true);
    minuteur.setTimerType(Qt::PreciseTimer);
    connect(&minuteur, &QTimer::timeout, &boucle, reveiller);
    connect(this, &QProcess::readyReadStandardOutput, &boucle, reveiller);
    connect(this, &QProcess::stateChanged, &boucle, reveiller);
    connect(this, &Decodeur::arrete, &boucle, reveiller);
    minuteur.start(int(qBound(qint64(0), limite.remainingTime(), qint64(INT_MAX))));
    boucle.exec();
    if (!reveille)
        interrompre();
    return !arret && !limite.hasExpired();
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
    while (state() != QProcess::NotRunning && bytesAvailable() == 0) {
        if (!patienter(limite))
            return QImage();
    }
    if (state() != QProcess::NotRunning || bytesAvailable() > 0 || exitStatus() != QProcess::NormalExit
        || exitCode() != 0)
        return QImage();
    return image;
}

// Ends the helper, whatever it is doing, without waiting for the system to
// reap it, and lets go of what it had. What it sent is dropped when the
// next one starts.
void Decodeur::arreter()
{
    if (state() != QProcess::NotRunning && !condamne) {
        kill();
        condamne = true;
    }
    libererSysteme();
}
