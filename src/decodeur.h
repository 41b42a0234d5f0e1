#ifndef DECODEUR_H
#define DECODEUR_H

// The viewer's end of the decoding helper: starting one ahead, handing it
// the chosen file, and taking its answer as the helper's word only. The
// parts that differ between systems are in decodeur_linux.cpp and
// decodeur_windows.cpp.

#include "protocole.h"

#include <QImage>
#include <QProcess>

class QDeadlineTimer;

// The decoding helper: a process of its own that decodes one picture,
// limited and sandboxed, and sends back the pixels the label can show. One
// is started ahead of the choice it serves, so that loading Qt and its
// readers costs the choice nothing; each serves one picture.
class Decodeur : public QProcess
{
    Q_OBJECT

public:
    explicit Decodeur(QObject *parent);
    ~Decodeur() override;
    Decodeur(const Decodeur &) = delete;
    Decodeur &operator=(const Decodeur &) = delete;

    // Starts the next helper, unless one is waiting already or a decoding
    // is under way.
    void preparer();

    // What the label, capped at `visible`, shows of the file at `chemin`,
    // with its colours for the screen whose ICC profile is `ecran`: the
    // empty picture when it is no regular file, when the helper cannot
    // decode it, or when it dies, overruns its time, answers amiss or is
    // stopped. `entiere`, if any, gets the whole picture's size, turned.
    // The event loop runs while it waits, so the window keeps answering.
    QImage decoder(const QString &chemin, const QSize &visible, const QByteArray &ecran, QSize *entiere = nullptr);

    // Stops the decoding under way at once: the helper is ended, and
    // decoder() returns the empty picture. The application quitting stops
    // it too.
    void interrompre();
    // Whether the last decoding was stopped so.
    bool interrompu() const { return arret; }

signals:
    // The decoding under way was stopped: its wait ends.
    void arrete();

private:
    // The file the user picked, opened by the viewer itself, if it is a
    // regular file (symbolic links followed): a FIFO would block the window
    // forever on opening, and a device can be read without end. A cancelled
    // choice (no path) stops here too.
    class FichierChoisi
    {
    public:
        explicit FichierChoisi(const QString &chemin);
        ~FichierChoisi();
        FichierChoisi(const FichierChoisi &) = delete;
        FichierChoisi &operator=(const FichierChoisi &) = delete;

        bool valide() const { return octets >= 0; }
        qintptr poignee = -1; // the open file: a descriptor, or a Windows handle
        qint64 octets = -1;
    };

    // Each system's own: how the helper is started and held, the processor
    // time it may take for a file of `octets` bytes until it says what its
    // reader decodes, how it is held to what it then says, how the request
    // and the open file reach it, and what is let go of after.
    void configurer();
    static qint64 calculPermisMs(qint64 octets);
    void tenir(qint64 ms);
    void demarrer();
    bool envoyer(const FichierChoisi &fichier, protocole::Demande &demande, const QByteArray &ecran);
    void libererSysteme();

    void lancer();
    QImage demander(const FichierChoisi &fichier, const QString &chemin, const QSize &visible,
                    const QByteArray &ecran, QSize &entiere);
    bool attendre(qint64 octets, const QDeadlineTimer &limite);
    bool patienter(const QDeadlineTimer &limite);
    QImage lireReponse(const QSize &visible, const QDeadlineTimer &limite, QSize &entiere);
    void arreter();

    bool decodage = false; // decoder() is under way
    bool arret = false;    // and was stopped
    bool condamne = false; // the helper was ended here, and the system has not reaped it yet

#ifdef Q_OS_WIN
    void *travail = nullptr;   // the job that holds it
    void *processus = nullptr; // the helper, as the job and the file's copy need it
#else
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // In the new process, before the helper runs: the socket becomes its input.
    void setupChildProcess() override;
#endif
    int socketDemandes = -1;   // the viewer's end
    int socketDuDecodeur = -1; // the helper's, until it has started
#endif
};

#endif // DECODEUR_H
