// Cuts whose copy arrived whole but whose removal at the source stopped part way, in every direction a cut copies and
// then removes: from the server, to the server, and within this machine across two file systems. Then the user's next
// step: the hindrance lifted, both paste commands again, with overwrite first. Every file of the tree stays on
// one side or the other with its bytes, the clipboard keeps only what did not arrive whole, and the error names where
// the item arrived.
#include "SFTPLiveFixture.h"
#include "support/SshTestPeers.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SFTPModelTest;

namespace {

// The tree "baum" with three folders of four files each and one file at its top, and the file "eins.txt" beside it.
// Each file holds its own relative path, so that a file in the wrong place or cut short shows.
const QStringList treeFiles = [] {
    QStringList files;
    for (const char *folder : {"sub", "andere", "dritte"}) {
        for (const char *file : {"a.txt", "b.txt", "c.txt", "d.txt"})
            files << QStringLiteral("baum/") + QLatin1String(folder) + QLatin1Char('/') + QLatin1String(file);
    }
    return files << QStringLiteral("baum/oben.txt") << QStringLiteral("eins.txt");
}();

void writeTree(const QString &root)
{
    for (const QString &file : treeFiles)
        writeFile(QDir(root).filePath(file), file.toUtf8());
}

// Every file of the tree, whole, at the source or at the target.
void expectNothingLost(const QString &sourceRoot, const QString &targetRoot)
{
    for (const QString &file : treeFiles) {
        const auto whole = [&](const QString &root) {
            const QString path = QDir(root).filePath(file);
            return QFileInfo(path).isFile() && readFile(path) == file.toUtf8();
        };
        EXPECT_TRUE(whole(sourceRoot) || whole(targetRoot)) << file.toStdString() << " is lost";
    }
}

// The names on the browser's clipboard; none without an entry.
QStringList clipboardNames(const SFTPViewModel &model)
{
    return model.clipboardEntry() ? namesOf(model.clipboardEntry()->items) : QStringList();
}

// Puts the entries `names` of `listing` on the browser's clipboard, cut from `source`.
void cut(SFTPViewModel &model, const QList<FileItem> &listing, const QStringList &names, FilePaneSource source)
{
    QList<FileItem> items;
    for (const QString &name : names)
        items.append(listed(listing, name));
    model.setClipboardEntry(ClipboardEntry{items, source, ClipboardEntry::Operation::cut});
}

// The error of a cut whose item "baum" arrived whole at `target` and whose removal at the source stopped.
void expectRemovalStoppedAt(const SFTPViewModel &model, const QString &target)
{
    ASSERT_TRUE(model.lastErrorMessage());
    const QString error = *model.lastErrorMessage();
    EXPECT_TRUE(error.startsWith(QString::fromUtf8("Vollst\u00e4ndig angekommen in \u201e") + target +
                                 QString::fromUtf8("\u201c. Das Entfernen an der Quelle brach ab: ")))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith(QString::fromUtf8(
        " Ein Teil der Quelle kann schon entfernt sein: Was dort noch liegt, ist nicht mehr das ganze Element.")))
        << error.toStdString();
}

// Sets the immutable flag of a local file for as long as it lives; only where the file system and the user may.
class Immutable {
public:
    explicit Immutable(QString path)
        : m_path(std::move(path))
    {
        m_set = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_path}) == 0;
    }
    ~Immutable() { lift(); }
    bool isSet() const { return m_set; }
    void lift()
    {
        if (std::exchange(m_set, false))
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
    }

private:
    QString m_path;
    bool m_set = false;
};

// A cut from the server into a local folder, and the filter's rule for a path below the server's "quelle".
struct FromServer {
    const char *name;
    QStringList cut;
    QString rule;
    QString rulePath;
    // Whether the rule ends the connection, and whether the removal of "baum" stops (else its download fails).
    bool ends;
    bool removalStopped;
    QStringList clipboard;
};

// Runs each cut through a filter that refuses a removal, or ends the connection at it, or refuses the listing of a
// folder for the download; then lifts the rule, reconnects where the connection ended, and pastes again.
void cutFromTheServer(const SshdEnvironment &sshd, std::initializer_list<FromServer> cases)
{
    const SshTestPeers::AnswerHoldingSshd server(sshd, {SshTestPeers::subsystemShellWithoutStartupFiles()});
    const QString &rules = server.rules();
    for (const FromServer &row : cases) {
        SCOPED_TRACE(row.name);
        LiveFixture f(sshd, SFTPViewModel::Upkeep{});
        SFTPViewModel &model = *f.model;
        QTemporaryDir local;
        const QString source = f.remotePath(QStringLiteral("quelle"));
        writeTree(source);
        SshTestPeers::writeFile(rules + QStringLiteral("/refuse"),
                                (row.rule + QDir(source).filePath(row.rulePath)).toUtf8());
        SSHProfile profile = f.keyProfile();
        profile.port = server.port();
        model.setLocalURL(QUrl::fromLocalFile(local.path()));
        ASSERT_TRUE(finish(model.refreshLocal()));
        ASSERT_TRUE(f.connect(profile));
        ASSERT_TRUE(finish(model.navigateRemote(source)));
        cut(model, model.remoteItems(), row.cut, FilePaneSource::remote);

        ASSERT_TRUE(finish(model.pasteLocal(false)));
        if (row.removalStopped)
            expectRemovalStoppedAt(model, local.filePath(QStringLiteral("baum")));
        else
            EXPECT_TRUE(model.lastErrorMessage());
        EXPECT_EQ(model.isRemoteConnected(), !row.ends);
        EXPECT_EQ(model.wasConnectionLost(), row.ends);
        EXPECT_EQ(clipboardNames(model), row.clipboard);
        // The pane shows what arrived.
        if (row.removalStopped) {
            EXPECT_TRUE(namesOf(model.localItems()).contains(QStringLiteral("baum")));
        }
        if (row.cut.contains(QStringLiteral("eins.txt"))) {
            EXPECT_FALSE(QFileInfo::exists(QDir(source).filePath(QStringLiteral("eins.txt"))));
        }
        expectNothingLost(source, local.path());

        // The hindrance lifted, after a reconnect where the connection ended: both paste commands, the one that
        // replaces first.
        SshTestPeers::writeFile(rules + QStringLiteral("/refuse"), QByteArray());
        if (row.ends) {
            ASSERT_TRUE(f.connect(profile));
        }
        ASSERT_TRUE(finish(model.pasteLocal(true)));
        expectNothingLost(source, local.path());
        ASSERT_TRUE(finish(model.pasteLocal(false)));
        expectNothingLost(source, local.path());
        if (!row.clipboard.isEmpty()) {
            // What had not arrived moved on the paste again.
            EXPECT_FALSE(model.clipboardEntry());
            EXPECT_FALSE(QFileInfo::exists(QDir(source).filePath(QStringLiteral("baum"))));
        }
    }
}

} // namespace

TEST(SFTPViewModelStoppedRemoval, ACutFromTheServerIsNotTakenAgainForWhatIsLeftOfIt)
{
    KORVANE_REQUIRE_SSHD(sshd);
    cutFromTheServer(sshd, {
                               {"the removal refused", {QStringLiteral("baum")}, QString(),
                                QStringLiteral("baum/sub/a.txt"), false, true, {}},
                               {"the connection ended at the removal", {QStringLiteral("baum")},
                                QStringLiteral("end "), QStringLiteral("baum/sub/a.txt"), true, true, {}},
                           });
}

TEST(SFTPViewModelStoppedRemoval, ACutFromTheServerOfTwoItemsKeepsOnTheClipboardWhatDidNotArrive)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const QStringList both = {QStringLiteral("eins.txt"), QStringLiteral("baum")};
    cutFromTheServer(sshd, {
                               {"the first moved, the second's removal refused", both, QString(),
                                QStringLiteral("baum/dritte/d.txt"), false, true, {}},
                               {"the first moved, the second's download refused", both,
                                QStringLiteral("readdir "), QStringLiteral("baum/andere"), false, false,
                                {QStringLiteral("baum")}},
                           });
}

// From the local folder "quelle" to the server's "ziel": a file of the tree that may not be removed stops the removal.
TEST(SFTPViewModelStoppedRemoval, ACutToTheServerIsNotTakenAgainForWhatIsLeftOfIt)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const struct {
        const char *name;
        QStringList cut;
    } cases[] = {
        {"one item", {QStringLiteral("baum")}},
        {"two items, the first moved", {QStringLiteral("eins.txt"), QStringLiteral("baum")}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        LiveFixture f(sshd, SFTPViewModel::Upkeep{});
        SFTPViewModel &model = *f.model;
        QTemporaryDir local;
        const QString source = local.filePath(QStringLiteral("quelle"));
        const QString target = f.remotePath(QStringLiteral("ziel"));
        writeTree(source);
        QDir().mkpath(target);
        Immutable stays(QDir(source).filePath(QStringLiteral("baum/dritte/d.txt")));
        if (!stays.isSet())
            GTEST_SKIP() << "chattr +i is not allowed here";
        model.setLocalURL(QUrl::fromLocalFile(source));
        ASSERT_TRUE(finish(model.refreshLocal()));
        ASSERT_TRUE(f.connect(f.keyProfile()));
        ASSERT_TRUE(finish(model.navigateRemote(target)));
        cut(model, model.localItems(), row.cut, FilePaneSource::local);

        ASSERT_TRUE(finish(model.pasteRemote(false)));
        expectRemovalStoppedAt(model, QDir(target).filePath(QStringLiteral("baum")));
        EXPECT_TRUE(model.isRemoteConnected());
        EXPECT_FALSE(model.clipboardEntry());
        expectNothingLost(source, target);

        stays.lift();
        ASSERT_TRUE(finish(model.pasteRemote(true)));
        expectNothingLost(source, target);
        ASSERT_TRUE(finish(model.pasteRemote(false)));
        expectNothingLost(source, target);
    }
}

// Within this machine, from a folder on the file system of the temporary folder to one in /dev/shm: a move there is a
// copy and then a removal.
TEST(SFTPViewModelStoppedRemoval, ACutAcrossFileSystemsIsNotTakenAgainForWhatIsLeftOfIt)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const struct {
        const char *name;
        QStringList cut;
        // Whether "baum" is in the target folder already, so that the move replaces it.
        bool replaces;
    } cases[] = {
        {"one item", {QStringLiteral("baum")}, false},
        {"two items, the first moved", {QStringLiteral("eins.txt"), QStringLiteral("baum")}, false},
        {"one item replacing a folder", {QStringLiteral("baum")}, true},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        LiveFixture f(sshd, SFTPViewModel::Upkeep{});
        SFTPViewModel &model = *f.model;
        QTemporaryDir local;
        QTemporaryDir other(QStringLiteral("/dev/shm/korvane-test-XXXXXX"));
        ASSERT_TRUE(other.isValid());
        struct stat one {};
        struct stat two {};
        ASSERT_EQ(::stat(QFile::encodeName(local.path()).constData(), &one), 0);
        ASSERT_EQ(::stat(QFile::encodeName(other.path()).constData(), &two), 0);
        if (one.st_dev == two.st_dev)
            GTEST_SKIP() << "the temporary folder and /dev/shm are on one file system";
        const QString source = local.filePath(QStringLiteral("quelle"));
        const QString target = other.path();
        writeTree(source);
        if (row.replaces)
            writeFile(QDir(target).filePath(QStringLiteral("baum/alt.txt")), "alt");
        Immutable stays(QDir(source).filePath(QStringLiteral("baum/dritte/d.txt")));
        if (!stays.isSet())
            GTEST_SKIP() << "chattr +i is not allowed here";
        model.setLocalURL(QUrl::fromLocalFile(source));
        ASSERT_TRUE(finish(model.refreshLocal()));
        cut(model, model.localItems(), row.cut, FilePaneSource::local);
        model.setLocalURL(QUrl::fromLocalFile(target));
        ASSERT_TRUE(finish(model.refreshLocal()));

        ASSERT_TRUE(finish(model.pasteLocal(row.replaces)));
        expectRemovalStoppedAt(model, QDir(target).filePath(QStringLiteral("baum")));
        EXPECT_FALSE(model.clipboardEntry());
        expectNothingLost(source, target);
        // The whole copy took the place of the old folder.
        EXPECT_FALSE(QFileInfo::exists(QDir(target).filePath(QStringLiteral("baum/alt.txt"))));
        EXPECT_EQ(entriesOf(target), row.cut.size() == 2 ? (QStringList{QStringLiteral("baum"), QStringLiteral("eins.txt")})
                                                         : QStringList{QStringLiteral("baum")});

        stays.lift();
        ASSERT_TRUE(finish(model.pasteLocal(true)));
        expectNothingLost(source, target);
        ASSERT_TRUE(finish(model.pasteLocal(false)));
        expectNothingLost(source, target);
    }
}
