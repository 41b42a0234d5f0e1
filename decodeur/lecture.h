#ifndef LECTURE_H
#define LECTURE_H

// The decoding itself, apart from how the helper gets its file and sends the
// pixels back, so that the fuzz target drives exactly this.

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <functional>

class QIODevice;

namespace lecture {

// Loads every picture reader Qt finds, reading nothing, so that none needs to
// open its library once the sandbox is shut.
void chargerLecteurs();

// Decodes what a label capped at `visible` shows of the picture in `fichier`,
// as the reader delivers it: the left columns and the middle rows. The
// reader is the one Qt picks for a file whose name ends in `suffixe`: the one
// the suffix names if it recognises the content, else the one the content
// names. The picture is turned and mirrored as its metadata asks, and its
// colours converted from its embedded profile to `ecran`, the screen's ICC
// profile (empty: sRGB). Null when there is no picture. The result carries
// no colour table, so it travels as rows of pixels.
//
// `annonce`, if any, is told before decoding how many bytes the reader says
// it decodes (its size at its format's depth, or -1 when it says nothing or
// more than the decoding bound) and the format the reader is for. `entiere`, if any, gets the size of the
// whole picture, turned, of which the result is the visible part.
QImage lirePartieVisible(QIODevice *fichier, const QByteArray &suffixe, const QSize &visible,
                         const QByteArray &ecran = QByteArray(),
                         const std::function<void(qint64, const QByteArray &)> &annonce = {},
                         QSize *entiere = nullptr);

} // namespace lecture

#endif // LECTURE_H
