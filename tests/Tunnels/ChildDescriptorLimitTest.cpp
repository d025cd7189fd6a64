// The tunnels raise the descriptor limit for the whole process; the programs Korvane starts (the terminal's ssh,
// ssh-keyscan, xdg-open and the browser it starts) get the limit back that Korvane started with. Each test case
// runs in a process of its own, which lowers its limit first, as a desktop session's 1,024 would be.
#include "Korvane/Platform/TerminalEmulator/PtyProcess.h"
#include "Korvane/Profiles/HostKeyVerificationService.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Tunnels/SharedEventLoopGroup.h"
#include "support/RunTask.h"
#include "support/WaitUntil.h"

#include <QDesktopServices>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

constexpr rlim_t startedWith = 512;

// The soft limit lowered to `startedWith`, then the tunnel loop started, which raises it to the hard limit.
struct RaisedByTheTunnels {
    rlimit raised{};

    RaisedByTheTunnels()
    {
        rlimit limit{};
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        EXPECT_GT(limit.rlim_max, startedWith) << "the hard limit leaves nothing to raise";
        limit.rlim_cur = startedWith;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        SharedEventLoopGroup::shared();
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
        EXPECT_EQ(raised.rlim_cur, raised.rlim_max);
    }
};

// A program that writes its soft descriptor limit ("ulimit -n") to a file, or to standard output without one.
QString writeReporter(const QTemporaryDir &folder, const QString &name, const QString &output = QString())
{
    const QString path = folder.filePath(name);
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\n");
    script.write(output.isEmpty() ? QByteArray("ulimit -n\n")
                                  : QByteArray("ulimit -n > '") + QFile::encodeName(output) + "'\n");
    script.close();
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

QByteArray reportIn(const QString &path)
{
    QFile file(path);
    if (!waitUntil([&] { return file.exists() && file.size() > 0; }))
        return QByteArray();
    file.open(QIODevice::ReadOnly);
    return file.readAll().trimmed();
}

const QByteArray expected = QByteArray::number(qulonglong(startedWith));

} // namespace

TEST(ChildDescriptorLimit, TheTerminalsProgramStartsWithTheOriginalLimit)
{
    const RaisedByTheTunnels raised;
    QTemporaryDir folder;
    const QString report = folder.filePath(QStringLiteral("report"));
    PtyProcess process;
    ASSERT_TRUE(process.start(writeReporter(folder, QStringLiteral("ssh"), report), {}, QStringLiteral("ssh"),
                              std::nullopt, 80, 24));
    EXPECT_EQ(reportIn(report), expected);
}

TEST(ChildDescriptorLimit, TheKeyScannerStartsWithTheOriginalLimit)
{
    const RaisedByTheTunnels raised;
    QTemporaryDir folder;
    HostKeyVerificationService service(KnownHostsService(folder.filePath(QStringLiteral("known_hosts.json"))),
                                       writeReporter(folder, QStringLiteral("ssh-keyscan")));
    EXPECT_EQ(runTask(service.runScanner(QStringLiteral("127.0.0.1"), 22)).trimmed().toLatin1(), expected);
}

TEST(ChildDescriptorLimit, TheDesktopsBrowserStartsWithTheOriginalLimit)
{
    const RaisedByTheTunnels raised;
    QTemporaryDir folder;
    const QString report = folder.filePath(QStringLiteral("report"));
    // xdg-open, outside a desktop environment, hands web addresses to $BROWSER.
    qputenv("BROWSER", QFile::encodeName(writeReporter(folder, QStringLiteral("browser"), report)));
    qunsetenv("XDG_CURRENT_DESKTOP");
    ASSERT_TRUE(QDesktopServices::openUrl(QUrl(QStringLiteral("http://127.0.0.1:9/"))));
    EXPECT_EQ(reportIn(report), expected);
}
