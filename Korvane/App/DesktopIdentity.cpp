/*
 * Provides the application icon from built-in Qt resources and installs Qt's German catalogue
 * whatever the system locale is.
 */
#include "Korvane/App/DesktopIdentity.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace DesktopIdentity {

QIcon applicationIcon()
{
    return QIcon(QStringLiteral(":/icons/org.vantrel.Korvane.svg"));
}

bool installGermanQtTexts(QCoreApplication &application)
{
    // Parented to the application so it lives as long as the application; after a failed load it
    // is deleted instead.
    auto *translator = new QTranslator(&application);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Whatever the system's locale: Korvane's interface is German throughout.
    if (!translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"), QStringLiteral("_"),
                          folder)) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace DesktopIdentity
