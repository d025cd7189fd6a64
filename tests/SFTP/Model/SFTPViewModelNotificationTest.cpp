// The notification after a larger outside upload, through the session bus of `launch --logind`: none without a
// notification server and no error either, none for four files, one for five with the remote folder escaped.
#include "SFTPLiveFixture.h"
#include "support/LogCapture.h"
#include "support/NotificationMock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace SFTPModelTest;

namespace {

QList<QUrl> makeFiles(const QTemporaryDir &folder, const QString &prefix, int count)
{
    QList<QUrl> urls;
    for (int i = 1; i <= count; ++i) {
        const QString path = folder.filePath(prefix + QString::number(i) + QStringLiteral(".txt"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(path.toUtf8());
        urls << QUrl::fromLocalFile(path);
    }
    return urls;
}

} // namespace

TEST(SFTPViewModelNotification, FiveFilesAreWorthOneNotificationFourAreNot)
{
    KORVANE_REQUIRE_SSHD(sshd);
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no private session bus: run through launch --logind";
    LiveFixture f(sshd, SFTPViewModel::Upkeep{});
    // A folder name that markup would read as a tag and an entity.
    QDir(f.remote.path()).mkdir(QStringLiteral("a<b>&c"));
    ASSERT_TRUE(f.connect(f.keyProfile()));
    SFTPViewModel &model = *f.model;
    const QString remoteFolder = f.remotePath(QStringLiteral("a<b>&c"));
    ASSERT_TRUE(finish(model.navigateRemote(remoteFolder)));
    ASSERT_EQ(model.remotePath(), remoteFolder);
    QTemporaryDir outside;

    // No notification server: the upload ends as usual and the failure is only logged.
    LogCapture log;
    ASSERT_TRUE(finish(model.uploadExternalURLs(makeFiles(outside, QStringLiteral("ohne"), 5))));
    EXPECT_EQ(model.statusMessage(), QStringLiteral("Upload abgeschlossen (5 Dateien)."));
    ASSERT_TRUE(waitUntil([&] {
        return log.countStartingWith(QString::fromUtf8("Notifications: denied \u2013 Hinweis nicht zugestellt.")) == 1;
    }));
    EXPECT_FALSE(model.lastErrorMessage());

    NotificationMock mock(QStringLiteral("body body-markup"));
    ASSERT_TRUE(mock.isRunning());
    ASSERT_TRUE(finish(model.uploadExternalURLs(makeFiles(outside, QStringLiteral("vier"), 4))));
    EXPECT_EQ(model.statusMessage(), QStringLiteral("Upload abgeschlossen (4 Dateien)."));
    ASSERT_TRUE(finish(model.uploadExternalURLs(makeFiles(outside, QStringLiteral("fuenf"), 5))));
    // Notify is asynchronous; the four files' upload came first and would have been answered first.
    ASSERT_TRUE(waitUntil([&] { return !mock.notifications().isEmpty(); }, 10000));
    const QList<NotificationMock::Notification> shown = mock.notifications();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.at(0).summary, QStringLiteral("Upload abgeschlossen"));
    EXPECT_EQ(shown.at(0).body, QStringLiteral("5 Datei(en) nach ") + remoteFolder.toHtmlEscaped());
    EXPECT_TRUE(shown.at(0).body.endsWith(QStringLiteral("a&lt;b&gt;&amp;c")));
    EXPECT_EQ(shown.at(0).appName, QStringLiteral("Korvane"));
}
