// The viewer's end of the helper on Windows: a job holds it, and the open
// file reaches it as a handle the viewer copies into it.

#include "decodeur.h"

#include <QDir>
#include <QThread>

#include <windows.h>

Decodeur::FichierChoisi::FichierChoisi(const QString &chemin)
{
    const HANDLE fichier
        = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(chemin).utf16()), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    poignee = fichier == INVALID_HANDLE_VALUE ? -1 : qintptr(fichier);
    LARGE_INTEGER taille;
    if (poignee != -1 && GetFileType(fichier) == FILE_TYPE_DISK && GetFileSizeEx(fichier, &taille))
        octets = taille.QuadPart;
}

Decodeur::FichierChoisi::~FichierChoisi()
{
    if (poignee != -1)
        CloseHandle(HANDLE(poignee));
}

void Decodeur::configurer() {}

void Decodeur::demarrer()
{
    // A job holds it to the memory bound, lets it start no process, keeps
    // it off the desktop and the clipboard, and kills it when the viewer
    // lets go of it, however the viewer ends.
    travail = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
    limites.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_ACTIVE_PROCESS
        | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    limites.BasicLimitInformation.ActiveProcessLimit = 1;
    limites.ProcessMemoryLimit
        = SIZE_T(protocole::octetsDuDecodeur + protocole::octetsPourDecoder(QThread::idealThreadCount()));
    JOBOBJECT_BASIC_UI_RESTRICTIONS bureau{JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS
                                           | JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS
                                           | JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD
                                           | JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS | JOB_OBJECT_UILIMIT_WRITECLIPBOARD};
    if (!travail || !SetInformationJobObject(travail, JobObjectExtendedLimitInformation, &limites, sizeof limites))
        return arreter();
    SetInformationJobObject(travail, JobObjectBasicUIRestrictions, &bureau, sizeof bureau);
    start(QIODevice::ReadWrite);
    // It reads nothing of the user's before its request, which comes only
    // once it is in the job.
    processus = waitForStarted()
        ? OpenProcess(PROCESS_DUP_HANDLE | PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(processId()))
        : nullptr;
    if (!processus || !AssignProcessToJobObject(travail, processus))
        arreter();
}

// The job holds the helper to what the file allows until the helper says
// what its reader decodes, then to what that allows.
qint64 Decodeur::calculPermisMs(qint64 octets)
{
    return protocole::tempsDeCalculMs(octets, -1);
}

void Decodeur::tenir(qint64 ms)
{
    // Its own processor time, where the system keeps count of it.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites{};
    if (QueryInformationJobObject(travail, JobObjectExtendedLimitInformation, &limites, sizeof limites, nullptr)) {
        limites.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_TIME;
        limites.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart = ms * 10000;
        SetInformationJobObject(travail, JobObjectExtendedLimitInformation, &limites, sizeof limites);
    }
}

bool Decodeur::envoyer(const FichierChoisi &fichier, protocole::Demande &demande, const QByteArray &ecran)
{
    HANDLE copie = nullptr;
    if (!processus
        || !DuplicateHandle(GetCurrentProcess(), HANDLE(fichier.poignee), processus, &copie, GENERIC_READ, FALSE, 0))
        return false;
    demande.fichier = quint64(quintptr(copie));
    tenir(calculPermisMs(fichier.octets));
    // Written as the event loop runs, while the answer is waited for.
    return write(reinterpret_cast<const char *>(&demande), sizeof demande) == qint64(sizeof demande)
        && write(ecran) == ecran.size();
}

void Decodeur::libererSysteme()
{
    if (processus)
        CloseHandle(processus);
    if (travail)
        CloseHandle(travail);
    processus = travail = nullptr;
}
