// The desktop file, the AppStream metadata and the icon: valid for their tools, installed where desktops look
// for them, and naming the window Korvane really opens.
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

const QString desktopFileName = QStringLiteral("org.vantrel.Korvane.desktop");
const QString metainfoFileName = QStringLiteral("org.vantrel.Korvane.metainfo.xml");

QString sourceFile(const QString &name)
{
    return QStringLiteral(KORVANE_DESKTOP_DIR "/") + name;
}

struct ToolRun {
    int exitCode = -1;
    QString output;
};

ToolRun run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun result;
    if (!process.waitForFinished(120000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// The value of `key` in the desktop file's main group.
QString desktopEntry(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return {};
}

} // namespace

TEST(DesktopFiles, PassTheirValidators)
{
    const ToolRun desktop = run(QStringLiteral("desktop-file-validate"), {sourceFile(desktopFileName)});
    EXPECT_EQ(desktop.exitCode, 0) << desktop.output.toStdString();
    EXPECT_FALSE(desktop.output.contains(QStringLiteral("error"))) << desktop.output.toStdString();
    EXPECT_FALSE(desktop.output.contains(QStringLiteral("warning"))) << desktop.output.toStdString();

    const ToolRun metainfo =
        run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                             QStringLiteral("--no-color"), sourceFile(metainfoFileName)});
    EXPECT_EQ(metainfo.exitCode, 0) << metainfo.output.toStdString();

    EXPECT_EQ(desktopEntry(sourceFile(desktopFileName), QStringLiteral("Categories")),
              QStringLiteral("Network;RemoteAccess;"));
}

TEST(DesktopFiles, TheInstallPutsEveryFileInItsFreedesktopPlace)
{
    QTemporaryDir root;
    const QString prefix = root.filePath(QStringLiteral("usr"));
    const ToolRun install =
        run(QStringLiteral(KORVANE_CMAKE),
            {QStringLiteral("--install"), QStringLiteral(KORVANE_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();

    const QString desktop = prefix + QStringLiteral("/share/applications/") + desktopFileName;
    const QString binary = prefix + QStringLiteral("/bin/") + desktopEntry(desktop, QStringLiteral("Exec"));
    const QString icon = prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/") +
                         desktopEntry(desktop, QStringLiteral("Icon")) + QStringLiteral(".svg");
    const QString metainfo = prefix + QStringLiteral("/share/metainfo/") + metainfoFileName;
    EXPECT_EQ(binary, prefix + QStringLiteral("/bin/korvane"));
    EXPECT_TRUE(QFileInfo(binary).isExecutable()) << binary.toStdString();
    for (const QString &path : {desktop, icon, metainfo})
        EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    for (const QString &name : {desktopFileName, metainfoFileName}) {
        QFile source(sourceFile(name));
        QFile installed(name == desktopFileName ? desktop : metainfo);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly) && installed.open(QIODevice::ReadOnly));
        EXPECT_EQ(installed.readAll(), source.readAll()) << name.toStdString();
    }

    // The tree as a software centre reads it: the metainfo's launchable finds the desktop file, which finds
    // its icon.
    const ToolRun tree =
        run(QStringLiteral("appstreamcli"),
            {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), QStringLiteral("--no-color"), root.path()});
    EXPECT_EQ(tree.exitCode, 0) << tree.output.toStdString();
}

TEST(DesktopFiles, StartupWMClassNamesTheWindowKorvaneOpens)
{
    // -noreset: without it the server starts over each time its last client (each xwininfo below) leaves, and Korvane
    // connecting at that moment is dropped ("could not connect to display").
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
    while (!xvfb.canReadLine() && xvfb.waitForReadyRead(30000)) {
    }
    const QString display = QLatin1Char(':') + QString::fromLatin1(xvfb.readLine().trimmed());
    ASSERT_GT(display.size(), 1) << "Xvfb did not start";

    QTemporaryDir home;
    for (const char *folder : {"data", "cache", "config", "runtime"})
        QDir(home.path()).mkpath(QString::fromLatin1(folder));
    ::chmod(QFile::encodeName(home.filePath(QStringLiteral("runtime"))).constData(), 0700);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    // The server answers a client before Korvane starts.
    ASSERT_EQ(run(QStringLiteral("xwininfo"), {QStringLiteral("-display"), display, QStringLiteral("-root")}).exitCode,
              0);

    // xwininfo prints each window as: 0x… "Title": ("instance" "class")  geometry
    static const QRegularExpression mainWindow(
        QStringLiteral("(0x[0-9a-f]+) \"Korvane\": \\(\"([^\"]*)\" \"([^\"]*)\"\\)"));
    QRegularExpressionMatch found;
    QProcess korvane;
    korvane.setProcessEnvironment(environment);
    korvane.setProcessChannelMode(QProcess::ForwardedChannels);
    // A second start only when the first ended without a window: on a loaded machine its connection to the private
    // server was refused once in many runs, which is no matter of the window's class.
    for (int attempt = 0; attempt < 2 && !found.hasMatch(); ++attempt) {
        korvane.start(QStringLiteral(KORVANE_BINARY), {});
        ASSERT_TRUE(korvane.waitForStarted());
        waitUntil(
            [&] {
                const ToolRun tree =
                    run(QStringLiteral("xwininfo"),
                        {QStringLiteral("-display"), display, QStringLiteral("-root"), QStringLiteral("-tree")});
                found = mainWindow.match(tree.output);
                if (found.hasMatch() || korvane.state() == QProcess::NotRunning)
                    return true;
                // Each look starts a program: a few per second are enough.
                QThread::msleep(100);
                return false;
            },
            120000);
        if (korvane.state() != QProcess::NotRunning)
            break;
    }
    ASSERT_TRUE(found.hasMatch()) << "no window titled Korvane appeared";
    EXPECT_EQ(found.captured(3), desktopEntry(sourceFile(desktopFileName), QStringLiteral("StartupWMClass")));
    // The window can be listed a moment before its icon is set.
    ToolRun icon;
    waitUntil(
        [&] {
            icon = run(QStringLiteral("xprop"), {QStringLiteral("-display"), display, QStringLiteral("-id"),
                                                 found.captured(1), QStringLiteral("_NET_WM_ICON")});
            if (icon.output.startsWith(QStringLiteral("_NET_WM_ICON(CARDINAL) = ")))
                return true;
            QThread::msleep(100);
            return false;
        },
        30000);
    EXPECT_TRUE(icon.output.startsWith(QStringLiteral("_NET_WM_ICON(CARDINAL) = ")))
        << icon.output.left(200).toStdString();

    ::kill(pid_t(korvane.processId()), SIGTERM);
    EXPECT_TRUE(korvane.waitForFinished(60000));
    xvfb.terminate();
    xvfb.waitForFinished();
}
