#include "Korvane/App/CrashReporter.h"
#include "Korvane/App/DesktopIdentity.h"
#include "Korvane/App/KorvaneApp.h"
#include "Korvane/Platform/AppPaths.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    // First of all, so that even a crash while starting up leaves a report.
    CrashReporter::install();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvane"));
    QApplication::setApplicationVersion(KorvaneApp::version());
    QApplication::setDesktopFileName(QString::fromLatin1(AppPaths::bundleIdentifier));
    // Without a desktop session Qt knows no icon theme; the one installed with Korvane stands in.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    QApplication::setWindowIcon(DesktopIdentity::applicationIcon());
    DesktopIdentity::installGermanQtTexts(application);

    KorvaneApp korvane;
    korvane.showMainWindow();
    QApplication::exec();
    return 0;
}
