#include "Korvane/App/MainWindow.h"
#include "Korvane/Platform/AppPaths.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvane"));
    QApplication::setDesktopFileName(QString::fromLatin1(AppPaths::bundleIdentifier));

    MainWindow window;
    window.show();
    return QApplication::exec();
}
