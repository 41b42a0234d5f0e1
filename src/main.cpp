#include <QApplication>
#include <QLoggingCategory>

#include "MaFenetre.h"

namespace {

QtMessageHandler sortieDeQt = nullptr;

// Qt 6.8 on Wayland asks for a bug report when a window's scale arrives
// after it was first drawn, as a compositor's fractional scale does: the
// next frame is drawn at the right scale, and there is nothing to report.
void sansLesPlaintesDeQt(QtMsgType type, const QMessageLogContext &contexte, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The cached device pixel ratio value was stale")))
        return;
    sortieDeQt(type, contexte, message);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Qt's X11 and Wayland platforms warn of their own races with the
    // display server (a dialog shown again before the server has said it
    // was hidden) and of keyboards they cannot read (a virtual one, as an
    // on-screen keyboard is): nothing the user did or can mend, and the
    // viewer prints nothing. QT_LOGGING_RULES still brings them back.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.xcb.warning=false\nqt.qpa.wayland.warning=false"));
    sortieDeQt = qInstallMessageHandler(sansLesPlaintesDeQt);
    MaFenetre fenetre;
    fenetre.show();
    // The constructor's title only stands until the window is first shown.
    fenetre.setWindowTitle(QStringLiteral("Image viewer"));
    return application.exec();
}
