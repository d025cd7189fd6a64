// Remote file operations that fail: the remote pane then lists its folder anew, as after one that succeeds, and shows
// what is on the server, whatever the failure or another client changed there meanwhile.
#include "SFTPLiveFixture.h"
#include "support/FileItemAt.h"
#include "support/RunTask.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>

using namespace SFTPModelTest;

namespace {} // namespace

TEST(SFTPViewModelFailedRemoteOperation, ThePaneThenListsWhatIsOnTheServer)
{
    KORVANE_REQUIRE_SSHD(sshd);
    LiveFixture f(sshd, SFTPViewModel::Upkeep{});
    SFTPViewModel &model = *f.model;
    QTemporaryDir local;
    // A file whose upload the server refuses: its name is that of a remote folder.
    const QString folderName = local.filePath(QStringLiteral("eins"));
    writeFile(folderName, "Datei");
    model.setLocalURL(QUrl::fromLocalFile(local.path()));
    runTask(model.refreshLocal());
    ASSERT_TRUE(f.connect(f.keyProfile()));
    const QString missing = f.remotePath(QStringLiteral("fehlt"));
    const QString otherMissing = QDir(f.remote.path()).filePath(QStringLiteral("zwei/fehlt"));

    struct Case {
        const char *operation;
        std::function<QCoro::Task<>()> fail;
    };
    const QList<Case> cases = {
        {"new folder", [&] { return model.createRemoteFolder(QStringLiteral("eins")); }},
        {"rename", [&] { return model.renameRemote(fileItemAt(missing), QStringLiteral("neu")); }},
        {"delete", [&] { return model.deleteRemote(fileItemAt(missing)); }},
        // The first one goes before the second fails.
        {"delete several",
         [&] {
             return model.deleteRemoteItems(
                 {fileItemAt(f.remotePath(QStringLiteral("notiz.txt"))), fileItemAt(missing)});
         }},
        {"duplicate", [&] { return model.duplicate(fileItemAt(missing), true); }},
        {"upload",
         [&] {
             model.setSelectedLocalItemIDs({folderName});
             return model.uploadSelected();
         }},
        {"upload from outside", [&] { return model.uploadExternalURLs({QUrl::fromLocalFile(folderName)}); }},
        {"paste of a local file",
         [&] {
             return model.transferLocalToRemote(
                 {{fileItemAt(folderName)}, FilePaneSource::local, ClipboardEntry::Operation::copy}, false);
         }},
        {"paste on the server",
         [&] {
             return model.remoteCopyMove(
                 {{fileItemAt(otherMissing)}, FilePaneSource::remote, ClipboardEntry::Operation::copy}, false);
         }},
        {"move from the server",
         [&] {
             return model.transferRemoteToLocal(
                 {{fileItemAt(missing)}, FilePaneSource::remote, ClipboardEntry::Operation::cut}, false);
         }},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.operation);
        runTask(model.refreshRemote());
        // Another client's file, which the pane has not seen yet.
        const QString added = f.remotePath(QStringLiteral("von-anderswo"));
        writeFile(added, "fremd");

        ASSERT_TRUE(finish(row.fail()));
        EXPECT_TRUE(model.lastErrorMessage().has_value());
        EXPECT_TRUE(model.isRemoteConnected());
        EXPECT_FALSE(model.isBusy());
        QStringList listed = namesOf(model.remoteItems());
        listed.sort();
        EXPECT_EQ(listed, entriesOf(f.remote.path()));
        QFile::remove(added);
    }
}
