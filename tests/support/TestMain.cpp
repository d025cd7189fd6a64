// The main() of every test program: an isolated home and XDG folders per process, offscreen Qt, GoogleMock.
#include "Korvane/Platform/OwnThreadWorks.h"
#include "support/WaitUntil.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#ifdef KORVANE_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <sys/stat.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LC_ALL", "C.UTF-8");

    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/korvane-test-XXXXXX"));
    if (!root.isValid())
        return 2;
    const QString home = root.path();
    for (const char *folder : {"data", "cache", "config", "runtime"})
        QDir(home).mkpath(QString::fromLatin1(folder));
    ::chmod(QFile::encodeName(home + QStringLiteral("/runtime")).constData(), 0700);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/cache")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/config")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home + QStringLiteral("/runtime")));
    qunsetenv("KORVANE_DATA_DIR");
    qunsetenv("KORVANE_ASKPASS_DIR");

    ::testing::InitGoogleMock(&argc, argv);
    TestApplication application(argc, argv);
    const int result = RUN_ALL_TESTS();
    // A listing on a thread of its own that a test started and did not wait for (a model's first local listing)
    // resumes its coroutine through the event loop: it gets the chance, so that its memory is not taken for a leak.
    waitUntil([] { return OwnThreadWorks::awaited() == 0; }, 10000);
    return result;
}
