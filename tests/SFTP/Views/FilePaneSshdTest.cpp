// Names from a real server, listed through the SFTP engine, in a pane: shown as the text they are.
#include "FilePaneTestSupport.h"
#include "Korvane/SFTP/Engine/FileListOrdering.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Views/FileDragModifier.h"
#include "Korvane/SFTP/Views/PathBreadcrumbs.h"
#include "Korvane/SFTP/Views/RemotePathMimeData.h"
#include "support/RunTask.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"

#include <QAbstractButton>
#include <QDir>
#include <QMimeData>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace FilePaneTest;

namespace {

// Writes a small file and sets mode 0644 so the server's password user can read it; an ASSERT
// inside this void helper ends only the helper, not the test that called it.
void makeFile(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("inhalt\n");
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0644);
}

// Creates one folder level and sets mode 0755 so the server's user can list it; QDir::mkdir does
// not create missing parents, so the parent must already exist.
void makeFolder(const QString &path)
{
    ASSERT_TRUE(QDir().mkdir(path));
    ::chmod(QFile::encodeName(path).constData(), 0755);
}

} // namespace

TEST(FilePaneSshd, ServerNamesShowAsTheTextTheyAre)
{
    KORVANE_REQUIRE_SSHD(sshd);
    // In the home of the server's password user, readable by it.
    QTemporaryDir home(sshd.passwordUserHome + QStringLiteral("/pane-XXXXXX"));
    ASSERT_TRUE(home.isValid());
    ::chmod(QFile::encodeName(home.path()).constData(), 0755);
    // Every name below is made on the local disk under the server user's home, so the SFTP listing
    // later reads those same entries.
    const QString root = home.path();
    makeFolder(root + QStringLiteral("/R&D"));
    makeFolder(root + QStringLiteral("/<b>x<"));
    // The slash splits this name: it makes a folder "b>" inside "<b>x<", not a new entry in the
    // root, so the root holds exactly four entries, as the expected list checks.
    makeFolder(root + QStringLiteral("/<b>x</b>"));
    makeFile(root + QStringLiteral("/<b>x</b>/bericht.txt"));
    makeFile(root + QStringLiteral("/a%2.txt"));
    // The tab is a real byte in the name; the pane must show it as U+2409, while opening and
    // dragging must keep the tab.
    makeFile(root + QStringLiteral("/tab\there.txt"));

    QTemporaryDir folder;
    SFTPService::Dependencies dependencies;
    // The known-hosts file is written into a temporary folder from the fixture's host key, so the
    // host check passes without touching the user's own file.
    dependencies.knownHostsPath = SshTestPeers::writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")));
    // Each authentication is a password login that takes the username from the profile and the
    // password from the fixture.
    dependencies.makeAuthentication = [&](const SSHProfile &profile) {
        return SSHClientAuthMethod::password(profile.username, sshd.password);
    };
    SFTPService service(dependencies);
    SSHProfile profile = SSHProfile::make(QStringLiteral("Fixture"), QDateTime::currentDateTime());
    profile.host = sshd.host;
    profile.port = sshd.port;
    profile.username = sshd.passwordUser;
    runTask(service.connect(profile));

    ShownPane shown(true);
    // The rows are sorted by name, ascending, before they are shown, so a row number found in
    // listed by rowOf is also the pane's row for rowCenter.
    const QList<FileItem> listed = sortedItems(runTask(service.listRemote(root)), FileSortKey::name, true);
    shown.pane.setPath(root);
    shown.pane.setItems(listed);

    QStringList shownNames;
    for (int row = 0; row < shown.pane.model()->rowCount(); ++row)
        shownNames << shown.pane.model()->index(row).data(FilePaneModel::NameTextRole).toString();
    // Both lists are sorted, so the check compares the set of names and not their order.
    shownNames.sort();
    QStringList expected = {QStringLiteral("R&D"), QStringLiteral("<b>x<"), QStringLiteral("a%2.txt"),
                            QStringLiteral("tab\u2409here.txt")};
    expected.sort();
    EXPECT_EQ(shownNames, expected);

    // The real name stays the entry's: a double click opens it, a drag carries it.
    const auto rowOf = [&](const QString &name) {
        for (int row = 0; row < listed.size(); ++row)
            if (listed.at(row).name == name)
                return row;
        // A missing name gives -1, and the ASSERT below stops the test before that row is used.
        return -1;
    };
    const int tabRow = rowOf(QStringLiteral("tab\there.txt"));
    ASSERT_GE(tabRow, 0);
    QWidget *viewport = shown.list()->viewport();
    // A press and release come before the double click, as in the doubleClick helper of
    // FilePaneTest, so the view first sees a single click on the row.
    QTest::mousePress(viewport, Qt::LeftButton, {}, shown.rowCenter(tabRow));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, shown.rowCenter(tabRow));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, shown.rowCenter(tabRow));
    ASSERT_EQ(shown.calls.opened.size(), 1);
    // The opened path still holds the real tab, not the shown symbol.
    EXPECT_EQ(shown.calls.opened.at(0).path, root + QStringLiteral("/tab\there.txt"));
    // The true flag gives the remote form of the drag data, which RemotePathMimeData::remotePathOf
    // reads back; the "%2" in the name must reach it unchanged.
    const std::unique_ptr<QMimeData> drag(
        FileDragModifier{true, listed.at(rowOf(QStringLiteral("a%2.txt")))}.makeMimeData());
    EXPECT_EQ(RemotePathMimeData::remotePathOf(drag.get()), std::optional<QString>(root + QStringLiteral("/a%2.txt")));

    // The folder that looks like markup, as crumbs of the path.
    const QList<FileItem> inner = runTask(service.listRemote(root + QStringLiteral("/<b>x</b>")));
    // The nested folder holds only bericht.txt, which makeFile put there.
    ASSERT_EQ(inner.size(), 1);
    shown.pane.setPath(root + QStringLiteral("/<b>x</b>"));
    shown.pane.setItems(inner);
    const QList<QAbstractButton *> crumbs = shown.pane.breadcrumbs()->crumbButtons();
    ASSERT_GE(crumbs.size(), 3);
    // The crumbs split at the slash inside the name: "<b>x<" is the one before last and "b>" is
    // the last, each shown as plain text.
    EXPECT_EQ(crumbs.at(crumbs.size() - 2)->text(), QStringLiteral("<b>x<"));
    EXPECT_EQ(crumbs.last()->text(), QStringLiteral("b>"));
    EXPECT_EQ(shown.pane.model()->index(0).data(FilePaneModel::PathRole).toString(),
              root + QStringLiteral("/<b>x</b>/bericht.txt"));
    // setPath alone, with no new items, is enough to rebuild the crumbs.
    shown.pane.setPath(root + QStringLiteral("/R&D"));
    // The ampersand is doubled in the button text so Qt does not read it as a mnemonic, while the
    // accessible name keeps the real "R&D".
    EXPECT_EQ(shown.pane.breadcrumbs()->crumbButtons().last()->text(), QStringLiteral("R&&D"));
    EXPECT_EQ(shown.pane.breadcrumbs()->crumbButtons().last()->accessibleName(), QStringLiteral("R&D"));
    service.disconnect();
}
