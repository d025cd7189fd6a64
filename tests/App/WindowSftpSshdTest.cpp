// The SFTP tab of the real window against the private sshd, driven as a user drives it: "SFTP verbinden", the
// host key accepted in the window's alert, then work in the two panes, each change checked on the server's disk.
#include "AppTestSupport.h"
#include "Korvane/App/MainView.h"
#include "Korvane/Platform/Widgets/ElidedLabel.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/SFTP/Model/SFTPViewModel.h"
#include "Korvane/SFTP/Views/FilePane.h"
#include "Korvane/SFTP/Views/NamePromptView.h"
#include "Korvane/SFTP/Views/SFTPView.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"
#include "support/SshdSessions.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace AppTest;

namespace {

QPushButton *buttonWithText(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text)
            return qobject_cast<QPushButton *>(button);
    }
    return nullptr;
}

QStringList names(const QList<FileItem> &items)
{
    QStringList result;
    for (const FileItem &item : items)
        result << item.name;
    return result;
}

// A profile of the machine's own user with its RSA key (`key`, in OpenSSH's format), starting in `folder`.
SSHProfile rsaProfile(const SshdEnvironment &sshd, const QString &name, const QString &key, const QString &folder)
{
    SSHProfile profile = SSHProfile::make(name, at("2024-01-01T00:00:00Z"));
    profile.host = sshd.host;
    profile.port = sshd.port;
    profile.username = sshd.keyUser;
    profile.authenticationMethod = AuthenticationMethod::privateKey;
    profile.privateKeyPath = key;
    profile.sftpStartDirectory = folder;
    return profile;
}

// The window over stored profiles, on its "SFTP" tab.
struct WindowFixture {
    explicit WindowFixture(const QList<SSHProfile> &stored)
    {
        profiles.seed(stored);
        list = profiles.makeList();
        window = std::make_unique<MainView>(list.get());
        window->show();
    }

    SFTPView *page() const { return window->sftpView(); }
    SFTPViewModel *browser() const { return window->sftpViewModel(); }

    void openSFTPTab() const { window->tabs()->setCurrentIndex(tabIndex(window->tabs(), QStringLiteral("SFTP"))); }

    bool acceptHostKey() const
    {
        if (!waitUntil([this] { return window->hostKeyAlert() && window->hostKeyAlert()->isVisible(); }, 60000))
            return false;
        buttonWithText(window->hostKeyAlert(), QStringLiteral("Akzeptieren"))->click();
        return true;
    }

    bool waitUntilIdle() const
    {
        return waitUntil([this] { return !browser()->isBusy(); }, 60000);
    }

    ProfileFixture profiles;
    std::unique_ptr<ProfileListViewModel> list;
    std::unique_ptr<MainView> window;
};

} // namespace

TEST(WindowSftpSshd, SFTPVerbindenConnectsTheSelectedProfileAndASwitchDisconnects)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir remote;
    QDir(remote.path()).mkpath(QStringLiteral("eins"));
    QFile note(remote.filePath(QStringLiteral("notiz.txt")));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("Hallo");
    note.close();
    QTemporaryDir keys;
    const QString key = SshTestPeers::openSSHFormatRSAKey(sshd, keys);
    const SSHProfile first = rsaProfile(sshd, QStringLiteral("Erster"), key, remote.path());
    const SSHProfile second = rsaProfile(sshd, QStringLiteral("Zweiter"), key, remote.path());
    WindowFixture f({first, second});
    f.list->setSelectedProfileID(first.id);
    f.openSFTPTab();
    SFTPView *page = f.page();
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(page->profileNameLabel()->text(), QStringLiteral("Erster"));
    EXPECT_EQ(page->indicatorText()->text(), QStringLiteral("Getrennt"));
    EXPECT_EQ(page->localPane()->path(), QDir::homePath());
    ASSERT_TRUE(f.window->sftpConnectAction()->isEnabled());

    f.window->sftpConnectAction()->trigger();
    EXPECT_FALSE(f.window->sftpConnectAction()->isEnabled());
    ASSERT_TRUE(f.acceptHostKey());
    ASSERT_TRUE(f.waitUntilIdle());
    ASSERT_TRUE(f.browser()->isRemoteConnected()) << f.browser()->lastErrorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(KnownHostsService().loadRecords().size(), 1);
    EXPECT_EQ(page->indicatorText()->text(), QStringLiteral("Verbunden"));
    EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("SFTP verbunden"));
    EXPECT_EQ(page->remotePane()->path(), remote.path());
    EXPECT_EQ(names(page->remotePane()->items()), QStringList({"eins", "notiz.txt"}));
    EXPECT_EQ(page->connectionButton()->text(), QStringLiteral("Trennen"));
    EXPECT_FALSE(f.window->sftpConnectAction()->isEnabled());
    EXPECT_EQ(f.list->selectedProfile()->connectionCount, 1);
    EXPECT_EQ(f.list->selectedProfile()->lastConnectedAt, f.profiles.now);
    EXPECT_EQ(f.list->profiles().at(1).connectionCount, 0);

    // A bookmark of the shown folder lands in profiles.json.
    f.page()->bookmarksMenu()->popup(QPoint());
    QAction *save = f.page()->bookmarksMenu()->actions().first();
    ASSERT_EQ(save->text(), QStringLiteral("Aktuellen Pfad speichern"));
    save->trigger();
    f.page()->bookmarksMenu()->hide();
    ASSERT_TRUE(f.list->flushAndWait(std::chrono::seconds(5)));
    EXPECT_EQ(f.profiles.stored().first().remoteBookmarks, QStringList({remote.path()}));

    // Another profile: the page disconnects the browser.
    f.list->setSelectedProfileID(second.id);
    EXPECT_EQ(page->profileNameLabel()->text(), QStringLiteral("Zweiter"));
    ASSERT_TRUE(waitUntil([&] { return !f.browser()->isRemoteConnected(); }));
    EXPECT_EQ(page->indicatorText()->text(), QStringLiteral("Getrennt"));
    EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("SFTP getrennt"));
    EXPECT_TRUE(page->remotePane()->isShowingEmptyState());
    EXPECT_TRUE(f.window->sftpConnectAction()->isEnabled());
    EXPECT_EQ(f.list->profiles().at(1).connectionCount, 0);

    // The page's "Verbinden" records the connection of the profile it shows; the key is known now.
    page->connectionButton()->click();
    ASSERT_TRUE(f.waitUntilIdle());
    ASSERT_TRUE(f.browser()->isRemoteConnected());
    EXPECT_FALSE(f.window->hostKeyAlert());
    EXPECT_EQ(f.list->profiles().at(1).connectionCount, 1);
    EXPECT_EQ(f.list->profiles().at(0).connectionCount, 1);
}
