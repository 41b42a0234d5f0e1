// What the fuzzer kept, read again through the real decoding helper: every
// input that opens when decoded in this process must open through the
// helper too, at the same size, so that the helper's sandbox refuses
// nothing a reader needs, on any path a damaged file takes it down. (Not
// pixel for pixel: a reader may leave what a damaged file lacks as it
// found the memory, as Qt's BMP reader does with rows cut short.) Both
// sides have every reader installed, and the file's name the same suffix.
//
// Usage: fuzz-par-l-aide FOLDER...; exits 1 when an input differs.

#include "decodeur.h"
#include "lecture.h"
#include "protocole.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    const QTemporaryDir dossier;
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    const QSize plafond(640, 480);
    const QByteArray ecran = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    Decodeur decodeur(nullptr);
    int ouvertes = 0, ecartees = 0, differentes = 0;
    for (const QString &corpus : QCoreApplication::arguments().mid(1)) {
        for (const QFileInfo &entree : QDir(corpus).entryInfoList(QDir::Files)) {
            QFile source(entree.filePath());
            if (!source.open(QIODevice::ReadOnly))
                return 2;
            const QByteArray donnees = source.readAll();
            // The suffix as the fuzz target picks it: the last byte says which.
            const int choix = donnees.isEmpty() ? 0 : uchar(donnees.back()) % (formats.size() + 1);
            const QByteArray suffixe = choix > 0 ? formats[choix - 1] : QByteArray();
            const QString chemin = dossier.filePath(QStringLiteral("essai.") + QString::fromLatin1(suffixe));
            QFile essai(chemin);
            if (!essai.open(QIODevice::WriteOnly | QIODevice::Truncate) || essai.write(donnees) != donnees.size())
                return 2;
            essai.close();
            essai.open(QIODevice::ReadOnly);
            timespec avant, apres;
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &avant);
            const QImage ici = lecture::lirePartieVisible(&essai, suffixe, plafond, ecran);
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &apres);
            essai.close();
            if (ici.isNull())
                continue;
            // One that takes here most of what the helper may spend on it is
            // the limits' to judge, not the sandbox's.
            const double secondes = double(apres.tv_sec - avant.tv_sec) + double(apres.tv_nsec - avant.tv_nsec) / 1e9;
            if (secondes * 1000 > protocole::tempsDeCalculMs(donnees.size(), -1) / 2) {
                ++ecartees;
                continue;
            }
            ++ouvertes;
            const QImage parLAide = decodeur.decoder(chemin, plafond, ecran);
            if (parLAide.size() != ici.size()) {
                ++differentes;
                std::printf("%s through the helper: %s\n", parLAide.isNull() ? "empty" : "another size",
                            qPrintable(entree.filePath()));
            }
        }
    }
    std::printf("%d input(s) that open read again through the helper, %d not alike; %d left to the limits\n",
                ouvertes, differentes, ecartees);
    return differentes == 0 && ouvertes > 0 ? 0 : 1;
}
