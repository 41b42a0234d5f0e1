#ifndef COUCHES_LINUX_H
#define COUCHES_LINUX_H

// The layers of the helper's sandbox on Linux, a file each: limits and
// clocks, namespaces and the new root, Landlock, and seccomp's table. The
// order in which the helper puts them on is bac_a_sable_linux.cpp's.

#include <QStringList>

#include <ctime>
#include <sys/resource.h>

namespace bacASable::couches {

// bac_a_sable_linux.cpp: a number from /proc/self/status, and every folder
// the helper may still read from once shut in.
qint64 etat(const char *champ);
QStringList dossiersPermis(QStringList dossiers);

// limites_linux.cpp: a resource limit, and the two clocks that kill (its
// processor time and the time that passes), set to `ms` of processor time.
bool limite(int ressource, rlim_t valeur);
bool regler(qint64 ms);
timer_t horlogeDuProcesseur();
timer_t horlogeMurale();

// espaces_linux.cpp: user, IPC, network and mount namespaces of its own, in
// which only `dossiers` are there, read only.
bool construireArbre(const QStringList &dossiers);

// landlock_linux.cpp: only `dossiers` may be opened, read only.
bool restreindreFichiers(const QStringList &dossiers);

// seccomp_linux.cpp: the allow-list; then, once the clocks are set, the
// filter that shuts them.
bool filtrerAppels();
bool fermerHorloges();

} // namespace bacASable::couches

#endif // COUCHES_LINUX_H
