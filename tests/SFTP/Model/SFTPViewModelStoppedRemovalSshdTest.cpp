// Cuts whose copy arrived whole but whose removal at the source stopped part way, in every direction a cut copies and
// then removes: from the server, to the server, and within this machine across two file systems. Then the user's next
// step: the hindrance lifted, both paste commands again, with overwrite first. Every file of the tree stays on
// one side or the other with its bytes, the clipboard keeps only what did not arrive whole, and the error names where
// the item arrived.
// Then cuts with overwrite onto an entry of the item's name, in the same directions, whose copy took the old entry's
// place but whose old entry, moved aside under a hidden name, did not go: a file of it that may not be removed, the
// server's refusal, or the connection stalling or closed at its removal; with a file saved into the source during the
// copy, or with the source's removal failing as well. The source goes only once the copy stands, the item leaves the
// clipboard then whatever fails after it, the source's removal still runs, and the error says where the copy stands
// and where what is left of the old entry is, and what happened to the source. Nothing of the tree, of the old entry
// or of the saved file is lost, also after the user's next step.
#include "Korvane/SFTP/Engine/LocalRaceHook.h"
#include "SFTPLiveFixture.h"
#include "support/RaceAt.h"
#include "support/SshTestPeers.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

void writeTree(const QString &root, const QStringList &files = treeFiles)
{
    for (const QString &file : files)
        writeFile(QDir(root).filePath(file), file.toUtf8());
}

// Every file of the tree (`files` below the folders), whole, at the source or at the target.
void expectNothingLost(const QString &sourceRoot, const QString &targetRoot, const QStringList &files = treeFiles)
{
    for (const QString &file : files) {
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

// Sets the immutable flag of a local file for as long as it lives; only where the file system and the user may. A file
// that may go elsewhere in the folder `within` meanwhile (its folder moved aside) has the flag taken from all in there.
class Immutable {
public:
    explicit Immutable(QString path, QString within = {})
        : m_path(std::move(path))
        , m_within(std::move(within))
    {
        m_set = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_path}) == 0;
    }
    ~Immutable() { lift(); }
    bool isSet() const { return m_set; }
    void lift()
    {
        if (!std::exchange(m_set, false))
            return;
        if (m_within.isEmpty())
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        else
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-R"), QStringLiteral("-i"), m_within});
    }

private:
    QString m_path;
    QString m_within;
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
                               {"the removal refused",
                                {QStringLiteral("baum")},
                                QString(),
                                QStringLiteral("baum/sub/a.txt"),
                                false,
                                true,
                                {}},
                               {"the connection ended at the removal",
                                {QStringLiteral("baum")},
                                QStringLiteral("end "),
                                QStringLiteral("baum/sub/a.txt"),
                                true,
                                true,
                                {}},
                           });
}

TEST(SFTPViewModelStoppedRemoval, ACutFromTheServerOfTwoItemsKeepsOnTheClipboardWhatDidNotArrive)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const QStringList both = {QStringLiteral("eins.txt"), QStringLiteral("baum")};
    cutFromTheServer(sshd, {
                               {"the first moved, the second's removal refused",
                                both,
                                QString(),
                                QStringLiteral("baum/dritte/d.txt"),
                                false,
                                true,
                                {}},
                               {"the first moved, the second's download refused",
                                both,
                                QStringLiteral("readdir "),
                                QStringLiteral("baum/andere"),
                                false,
                                false,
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
        EXPECT_EQ(entriesOf(target), row.cut.size() == 2
                                         ? (QStringList{QStringLiteral("baum"), QStringLiteral("eins.txt")})
                                         : QStringList{QStringLiteral("baum")});

        stays.lift();
        ASSERT_TRUE(finish(model.pasteLocal(true)));
        expectNothingLost(source, target);
        ASSERT_TRUE(finish(model.pasteLocal(false)));
        expectNothingLost(source, target);
    }
}

namespace {

// The directions in which a cut copies and then removes.
enum class Direction { fromTheServer, toTheServer, acrossFileSystems };

// What becomes of the old entry in the way of the pasted item. Once the copy stands in its place, the old entry's
// removal goes; or fails (an immutable file of it on this machine, the server's refusal there); or the connection
// stalls at it, or ends at it (the server's side goes); or the connection is closed right before it. Or the old entry
// may not even step aside (an immutable folder), so that the copy never takes its place.
enum class OldEntry { goes, removalFails, removalStalls, removalEnds, closedDuringRemoval, mayNotStepAside };

struct OverAnEntry {
    const char *name;
    // The item cut, "baum" or "eins.txt"; the target folder holds an old entry of its name.
    QString item;
    OldEntry oldEntry;
    // Whether a file is saved into a folder of the source that the copy has already read, so that it is not copied.
    bool savedMeanwhile;
    // Whether the removal at the source fails too: an immutable file of the source on this machine, the server's
    // refusal there.
    bool sourceRemovalFails;
};

// The old entry of the item's name in the target folder: each file holds "alt: " and its relative path.
QStringList oldFilesOf(const QString &item)
{
    if (item == QStringLiteral("eins.txt"))
        return {item};
    return {QStringLiteral("baum/alt.txt"), QStringLiteral("baum/altordner/alt-tief.txt")};
}

QByteArray oldContentOf(const QString &file)
{
    return "alt: " + file.toUtf8();
}

// The file saved into the source's "baum/sub" during the copy, holding its relative path.
const QString savedFile = QStringLiteral("baum/sub/neu.txt");

// Why a local removal fails at an immutable file.
const QString notAllowed =
    QStringLiteral("Die Aktion ist nicht erlaubt: Das System lässt sie an diesem Eintrag nicht zu.");

// The files below `root`, as paths relative to it, sorted.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator found(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (found.hasNext())
        files << QDir(root).relativeFilePath(found.next());
    files.sort();
    return files;
}

// One row's places: the folder the item is cut from and the one it is pasted into, on this machine or the server.
struct Scene {
    QString sourceFolder;
    QString targetFolder;
    QString item;
    bool sourceIsLocal;
    bool targetIsLocal;

    QString source() const { return QDir(sourceFolder).filePath(item); }
    QString target() const { return QDir(targetFolder).filePath(item); }
    // The files of the tree below the item, relative to it; none for a file.
    QStringList itemFiles() const
    {
        QStringList files;
        for (const QString &file : treeFiles) {
            if (file.startsWith(item + QLatin1Char('/')))
                files << file.mid(item.size() + 1);
        }
        files.sort();
        return files;
    }
};

// The error of a cut whose copy took the place of the old entry at `target` and whose old entry stayed, whole or in
// part, under a hidden name beside it, which is the expression's first capture. The reasons are the texts of why the
// removals failed where a test knows them, else any text; `sourceReason` is that of the source's removal, where it
// failed too. `sourceKept`: the source's removal kept what was saved into it meanwhile.
QRegularExpression oldEntryStayedError(const QString &target, bool onTheServer, const QString &oldReason,
                                       std::optional<QString> sourceReason, bool sourceKept)
{
    const auto text = [](const QString &known) { return QRegularExpression::escape(known); };
    const auto reason = [&](const QString &known) { return known.isEmpty() ? QStringLiteral(".+") : text(known); };
    const QString hidden = text(QFileInfo(target).path() + QLatin1Char('/')) +
                           (onTheServer ? QStringLiteral("\\.korvane-replaced-[0-9a-f]+\\.old")
                                        : QStringLiteral("\\.korvane-[0-9a-f]+\\.part"));
    const QString oldStays = text(QStringLiteral("Der bisherige Eintrag dort wurde nicht entfernt: ")) +
                             reason(oldReason) + text(QStringLiteral(" Was davon bleibt, liegt unter: ")) +
                             QLatin1Char('(') + hidden + QLatin1Char(')');
    QString pattern;
    if (sourceReason) {
        pattern = text(QStringLiteral("Vollständig angekommen in „") + target + QStringLiteral("“. ")) + oldStays +
                  text(QStringLiteral(". Das Entfernen an der Quelle brach ab: ")) + reason(*sourceReason) +
                  text(QStringLiteral(" Ein Teil der Quelle kann schon entfernt sein: Was dort noch liegt, ist nicht "
                                      "mehr das ganze Element."));
    } else {
        pattern = text(QStringLiteral("„") + target +
                       QStringLiteral("“ wurde ersetzt: Der neue Eintrag steht an seinem Platz. ")) +
                  oldStays;
        if (sourceKept)
            pattern += text(QStringLiteral(". An der Quelle bleibt, was während des Verschiebens hinzukam oder sich "
                                           "änderte."));
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

// After a paste whose copy took the place of the old entry: the error says where the copy stands, where what is left
// of the old entry is (unless it went) and what happened to the source; the item left the clipboard; the copy stands
// alone at the target, without the file saved meanwhile; the old entry is whole under the hidden name the error gave;
// of the source stays only what was saved meanwhile, or what could not go. Returns that hidden name, empty where the
// old entry went or the error gave none.
QString expectTheCopyInPlace(const SFTPViewModel &model, const Scene &scene, const OverAnEntry &row)
{
    const QString error = model.lastErrorMessage().value_or(QString());
    QString aside;
    if (row.oldEntry == OldEntry::goes) {
        EXPECT_EQ(error, QString());
    } else {
        std::optional<QString> sourceReason;
        if (row.sourceRemovalFails)
            sourceReason = scene.sourceIsLocal ? notAllowed : QString();
        const QRegularExpressionMatch match =
            oldEntryStayedError(scene.target(), !scene.targetIsLocal, scene.targetIsLocal ? notAllowed : QString(),
                                sourceReason, row.savedMeanwhile)
                .match(error);
        EXPECT_TRUE(match.hasMatch()) << error.toStdString();
        aside = match.captured(1);
    }
    EXPECT_EQ(clipboardNames(model), QStringList());

    const QStringList copied = scene.itemFiles();
    if (copied.isEmpty()) {
        EXPECT_EQ(readFile(scene.target()), scene.item.toUtf8());
    } else {
        EXPECT_EQ(filesBelow(scene.target()), copied);
        for (const QString &file : copied) {
            EXPECT_EQ(readFile(QDir(scene.target()).filePath(file)), (scene.item + QLatin1Char('/') + file).toUtf8())
                << file.toStdString();
        }
    }
    QStringList expected{scene.item};
    if (!aside.isEmpty()) {
        expected << QFileInfo(aside).fileName();
        for (const QString &file : oldFilesOf(scene.item)) {
            EXPECT_EQ(readFile(aside + file.mid(scene.item.size())), oldContentOf(file)) << file.toStdString();
        }
    }
    expected.sort();
    EXPECT_EQ(entriesOf(scene.targetFolder), expected);

    if (!row.sourceRemovalFails) {
        EXPECT_EQ(filesBelow(scene.source()),
                  row.savedMeanwhile ? QStringList{QStringLiteral("sub/neu.txt")} : QStringList());
        EXPECT_EQ(QFileInfo::exists(scene.source()), row.savedMeanwhile);
    }
    return aside;
}

// After a paste whose copy never took the place of the old entry: the source is whole, with the file saved meanwhile,
// the target folder as it was, the copy gone, and the item still on the clipboard.
void expectNothingMoved(const SFTPViewModel &model, const Scene &scene, const OverAnEntry &row)
{
    EXPECT_TRUE(model.lastErrorMessage());
    EXPECT_EQ(clipboardNames(model), QStringList{scene.item});
    QStringList whole;
    for (const QString &file : scene.itemFiles()) {
        whole << file;
        EXPECT_EQ(readFile(QDir(scene.source()).filePath(file)), (scene.item + QLatin1Char('/') + file).toUtf8())
            << file.toStdString();
    }
    if (row.savedMeanwhile)
        whole << QStringLiteral("sub/neu.txt");
    whole.sort();
    EXPECT_EQ(filesBelow(scene.source()), whole);
    EXPECT_EQ(entriesOf(scene.targetFolder), QStringList{scene.item});
    for (const QString &file : oldFilesOf(scene.item)) {
        EXPECT_EQ(readFile(QDir(scene.targetFolder).filePath(file)), oldContentOf(file)) << file.toStdString();
    }
}

// Nothing is lost: every file of the tree and the one saved meanwhile is whole at its path at the source or at the
// target; where the old entry is to stay (`oldEntryStays`), every file of it is whole at its path or under `aside`,
// the hidden name that the error gave.
void expectNothingLostOverAnEntry(const Scene &scene, const OverAnEntry &row, bool oldEntryStays, const QString &aside)
{
    expectNothingLost(scene.sourceFolder, scene.targetFolder);
    if (row.savedMeanwhile) {
        const auto whole = [&](const QString &folder) {
            return readFile(QDir(folder).filePath(savedFile)) == savedFile.toUtf8();
        };
        EXPECT_TRUE(whole(scene.sourceFolder) || whole(scene.targetFolder)) << "the file saved meanwhile is lost";
    }
    if (!oldEntryStays)
        return;
    for (const QString &file : oldFilesOf(scene.item)) {
        const auto whole = [&](const QString &path) {
            return QFileInfo(path).isFile() && readFile(path) == oldContentOf(file);
        };
        EXPECT_TRUE(whole(QDir(scene.targetFolder).filePath(file)) ||
                    (!aside.isEmpty() && whole(aside + file.mid(scene.item.size()))))
            << file.toStdString() << " of the old entry is lost";
    }
}

// Cuts an item in `direction` and pastes it with overwrite over the entry of its name in the target folder "ziel":
// from the server's "quelle" into a local folder, from a local "quelle" to the server, or from a "quelle" in /dev/shm
// into a folder in the temporary folder. The server's side goes through the filter without posix-rename, so that a
// file's replace moves the old one aside and removes it last; a job that hears nothing for `operationTimeout` fails as
// stalled. The source goes only once the copy stands; from then on the item leaves the clipboard whatever fails, the
// source's removal runs, and the error names where the copy stands and where the old entry stays. Then the user's
// next step: the hindrance lifted, after a reconnect where the connection was lost, every paste the window still
// offers, overwrite first. Nothing is lost, before and after it.
void cutOverAnEntry(const SshdEnvironment &sshd, Direction direction, std::initializer_list<OverAnEntry> rows,
                    std::chrono::milliseconds operationTimeout = SSHConnectionOptions::defaultOperationTimeout)
{
    QTemporaryDir rulesFolder;
    const QString rules = rulesFolder.filePath(QStringLiteral("rules"));
    std::optional<SshTestPeers::DerivedSshd> server;
    if (direction != Direction::acrossFileSystems) {
        server.emplace(sshd, QStringList{QStringLiteral("Subsystem sftp /usr/bin/python3 ") +
                                             SshTestPeers::withoutPosixRenameSftpServer(sshd, rules),
                                         SshTestPeers::subsystemShellWithoutStartupFiles()});
    }
    for (const OverAnEntry &row : rows) {
        SCOPED_TRACE(row.name);
        LiveFixture f(sshd, SFTPViewModel::Upkeep{}, {}, operationTimeout);
        SFTPViewModel &model = *f.model;
        QTemporaryDir local;
        std::optional<QTemporaryDir> other;
        Scene scene{{}, {}, row.item, direction != Direction::fromTheServer, direction != Direction::toTheServer};
        switch (direction) {
        case Direction::fromTheServer:
            scene.sourceFolder = f.remotePath(QStringLiteral("quelle"));
            scene.targetFolder = local.filePath(QStringLiteral("ziel"));
            break;
        case Direction::toTheServer:
            scene.sourceFolder = local.filePath(QStringLiteral("quelle"));
            scene.targetFolder = f.remotePath(QStringLiteral("ziel"));
            break;
        case Direction::acrossFileSystems: {
            other.emplace(QStringLiteral("/dev/shm/korvane-test-XXXXXX"));
            ASSERT_TRUE(other->isValid());
            struct stat one {};
            struct stat two {};
            ASSERT_EQ(::stat(QFile::encodeName(local.path()).constData(), &one), 0);
            ASSERT_EQ(::stat(QFile::encodeName(other->path()).constData(), &two), 0);
            if (one.st_dev == two.st_dev)
                GTEST_SKIP() << "the temporary folder and /dev/shm are on one file system";
            scene.sourceFolder = other->filePath(QStringLiteral("quelle"));
            scene.targetFolder = local.filePath(QStringLiteral("ziel"));
            break;
        }
        }
        writeTree(scene.sourceFolder);
        for (const QString &file : oldFilesOf(row.item))
            writeFile(QDir(scene.targetFolder).filePath(file), oldContentOf(file));
        const QString saved = QDir(scene.sourceFolder).filePath(savedFile);

        // The hindrances: immutable entries on this machine, the filter's rules on the server.
        std::vector<std::unique_ptr<Immutable>> immutables;
        const auto immutable = [&](const QString &path, const QString &within) {
            immutables.push_back(std::make_unique<Immutable>(path, within));
        };
        QByteArrayList ruleLines;
        const QByteArray oldFiles = row.item == QStringLiteral("eins.txt") ? ".korvane-replaced-*" : "alt*.txt";
        switch (row.oldEntry) {
        case OldEntry::removalFails:
            if (scene.targetIsLocal) {
                for (const QString &file : oldFilesOf(row.item))
                    immutable(QDir(scene.targetFolder).filePath(file), scene.targetFolder);
            } else {
                ruleLines << "remove " + oldFiles;
            }
            break;
        case OldEntry::removalStalls:
            ruleLines << "stall-remove " + oldFiles;
            break;
        case OldEntry::removalEnds:
            ruleLines << "end-remove " + oldFiles;
            break;
        // The close comes right before the removal, which then hangs: a file's replace, which may end cleanly, gets
        // the time of the close's grace for it before the close cuts the connection.
        case OldEntry::closedDuringRemoval:
            ruleLines << "stall-remove " + oldFiles;
            break;
        case OldEntry::mayNotStepAside:
            immutable(scene.target(), scene.targetFolder);
            break;
        case OldEntry::goes:
            break;
        }
        if (row.sourceRemovalFails && scene.sourceIsLocal)
            immutable(QDir(scene.sourceFolder).filePath(QStringLiteral("baum/dritte/d.txt")), scene.sourceFolder);
        else if (row.sourceRemovalFails)
            ruleLines << "remove d.txt";
        for (const std::unique_ptr<Immutable> &set : immutables) {
            if (!set->isSet())
                GTEST_SKIP() << "chattr +i is not allowed here";
        }

        SSHProfile profile = f.keyProfile();
        if (server)
            profile.port = server->port();
        const FilePaneSource cutFrom = scene.sourceIsLocal ? FilePaneSource::local : FilePaneSource::remote;
        switch (direction) {
        case Direction::fromTheServer:
            model.setLocalURL(QUrl::fromLocalFile(scene.targetFolder));
            ASSERT_TRUE(finish(model.refreshLocal()));
            ASSERT_TRUE(f.connect(profile));
            ASSERT_TRUE(finish(model.navigateRemote(scene.sourceFolder)));
            cut(model, model.remoteItems(), {row.item}, cutFrom);
            break;
        case Direction::toTheServer:
            model.setLocalURL(QUrl::fromLocalFile(scene.sourceFolder));
            ASSERT_TRUE(finish(model.refreshLocal()));
            ASSERT_TRUE(f.connect(profile));
            ASSERT_TRUE(finish(model.navigateRemote(scene.targetFolder)));
            cut(model, model.localItems(), {row.item}, cutFrom);
            break;
        case Direction::acrossFileSystems:
            model.setLocalURL(QUrl::fromLocalFile(scene.sourceFolder));
            ASSERT_TRUE(finish(model.refreshLocal()));
            cut(model, model.localItems(), {row.item}, cutFrom);
            model.setLocalURL(QUrl::fromLocalFile(scene.targetFolder));
            ASSERT_TRUE(finish(model.refreshLocal()));
            break;
        }
        const auto canPaste = [&] { return scene.targetIsLocal ? model.canPasteLocal() : model.canPasteRemote(); };
        const auto paste = [&](bool overwrite) {
            return finish(scene.targetIsLocal ? model.pasteLocal(overwrite) : model.pasteRemote(overwrite));
        };

        // The file is saved once the copy has read the folder "sub" whole: a tree's transfer walks the whole tree
        // before its first file, a local copy reads a folder's names before its first entry.
        const LocalRaceHook::Point copying =
            direction == Direction::fromTheServer ? LocalRaceHook::Point::downloadedFileCreate
            : direction == Direction::toTheServer ? LocalRaceHook::Point::walkedFileOpen
                                                  : LocalRaceHook::Point::copiedFileOpen;
        const std::shared_ptr<SSHConnection> connection = f.service->sftpClient();
        std::atomic<int> closes = 0;
        SshTestPeers::writeFile(rules, ruleLines.join('\n'));
        {
            RaceAt race([&](LocalRaceHook::Point point, const QString &path) {
                if (row.savedMeanwhile && point == copying && QFileInfo(path).path().endsWith(QStringLiteral("/sub")) &&
                    !QFileInfo::exists(saved))
                    writeFile(saved, savedFile.toUtf8());
                if (row.oldEntry == OldEntry::closedDuringRemoval &&
                    point == LocalRaceHook::Point::replacedEntryToRemove && QFileInfo(path).fileName() == row.item) {
                    connection->close();
                    ++closes;
                }
            });
            ASSERT_TRUE(paste(true));
        }
        if (row.oldEntry == OldEntry::closedDuringRemoval) {
            EXPECT_EQ(closes.load(), 1) << "the old entry was never about to be removed";
        }
        const bool lost = row.oldEntry == OldEntry::removalStalls || row.oldEntry == OldEntry::removalEnds ||
                          row.oldEntry == OldEntry::closedDuringRemoval;
        EXPECT_EQ(model.wasConnectionLost(), lost);
        EXPECT_EQ(model.isRemoteConnected(), direction != Direction::acrossFileSystems && !lost);
        QString aside;
        if (row.oldEntry == OldEntry::mayNotStepAside)
            expectNothingMoved(model, scene, row);
        else
            aside = expectTheCopyInPlace(model, scene, row);
        // The old entry stays where its removal did not go, or where it never stepped aside.
        const bool oldEntryStays = row.oldEntry != OldEntry::goes;
        expectNothingLostOverAnEntry(scene, row, oldEntryStays, aside);

        // The hindrance lifted, after a reconnect where the connection was lost: every paste the window still offers,
        // the one that replaces first.
        for (const std::unique_ptr<Immutable> &set : immutables)
            set->lift();
        SshTestPeers::writeFile(rules, QByteArray());
        if (lost) {
            ASSERT_TRUE(f.connect(profile));
            ASSERT_TRUE(finish(model.navigateRemote(scene.targetIsLocal ? scene.sourceFolder : scene.targetFolder)));
        }
        if (canPaste()) {
            ASSERT_TRUE(paste(true));
        }
        if (canPaste()) {
            ASSERT_TRUE(paste(false));
        }
        // An old entry that never stepped aside is replaced now, by the user's own paste.
        expectNothingLostOverAnEntry(scene, row, oldEntryStays && row.oldEntry != OldEntry::mayNotStepAside, aside);
    }
}

} // namespace

TEST(SFTPViewModelStoppedRemoval, ACutFromTheServerOverAnEntryNamesWhereTheOldOneStaysAndLeavesTheClipboard)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const QString tree = QStringLiteral("baum");
    cutOverAnEntry(sshd, Direction::fromTheServer,
                   {
                       {"the old entry's removal fails", tree, OldEntry::removalFails, false, false},
                       {"the old entry's removal fails, a file was saved into the source meanwhile", tree,
                        OldEntry::removalFails, true, false},
                       {"a file was saved into the source meanwhile", tree, OldEntry::goes, true, false},
                       {"the old entry's removal and the source's fail", tree, OldEntry::removalFails, false, true},
                   });
}

TEST(SFTPViewModelStoppedRemoval, ACutToTheServerOverAnEntryNamesWhereTheOldOneStaysAndLeavesTheClipboard)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const QString tree = QStringLiteral("baum");
    cutOverAnEntry(
        sshd, Direction::toTheServer,
        {
            {"the old entry's removal fails", tree, OldEntry::removalFails, false, false},
            {"the old entry's removal fails, a file was saved into the source meanwhile", tree, OldEntry::removalFails,
             true, false},
            {"a file was saved into the source meanwhile", tree, OldEntry::goes, true, false},
            {"the old entry's removal and the source's fail", tree, OldEntry::removalFails, false, true},
            {"a file, the old one's removal fails", QStringLiteral("eins.txt"), OldEntry::removalFails, false, false},
        });
}

// A stall waits for its time-out: two seconds here, each.
TEST(SFTPViewModelStoppedRemoval, ACutToTheServerOverAnEntryWhoseConnectionStallsAtTheOldOnesRemovalNamesWhereItStays)
{
    KORVANE_REQUIRE_SSHD(sshd);
    cutOverAnEntry(sshd, Direction::toTheServer,
                   {
                       {"a file", QStringLiteral("eins.txt"), OldEntry::removalStalls, false, false},
                       {"a folder", QStringLiteral("baum"), OldEntry::removalStalls, false, false},
                   },
                   std::chrono::milliseconds(2000));
}

// Closed by the user (a disconnect, the quit), or ended by the server's side.
TEST(SFTPViewModelStoppedRemoval, ACutToTheServerOverAnEntryWhoseConnectionEndsAtTheOldOnesRemovalNamesWhereItStays)
{
    KORVANE_REQUIRE_SSHD(sshd);
    cutOverAnEntry(sshd, Direction::toTheServer,
                   {
                       {"a folder, closed", QStringLiteral("baum"), OldEntry::closedDuringRemoval, false, false},
                       {"a file, ended", QStringLiteral("eins.txt"), OldEntry::removalEnds, false, false},
                       {"a folder, ended", QStringLiteral("baum"), OldEntry::removalEnds, false, false},
                   });
}

// The close waits for a file's replace for the time of its grace (ten seconds) before it cuts the connection.
TEST(SFTPViewModelStoppedRemoval, ACutToTheServerOverAFileWhoseConnectionIsClosedAtTheOldOnesRemovalNamesWhereItStays)
{
    KORVANE_REQUIRE_SSHD(sshd);
    cutOverAnEntry(sshd, Direction::toTheServer,
                   {{"a file, closed", QStringLiteral("eins.txt"), OldEntry::closedDuringRemoval, false, false}});
}

// Only a folder can hold an immutable file and still step aside: an immutable file, or folder, cannot be renamed.
TEST(SFTPViewModelStoppedRemoval, ACutAcrossFileSystemsOverAnEntryNamesWhereTheOldOneStaysAndLeavesTheClipboard)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const QString tree = QStringLiteral("baum");
    cutOverAnEntry(sshd, Direction::acrossFileSystems,
                   {
                       {"the old entry's removal fails", tree, OldEntry::removalFails, false, false},
                       {"the old entry's removal fails, a file was saved into the source meanwhile", tree,
                        OldEntry::removalFails, true, false},
                       {"a file was saved into the source meanwhile", tree, OldEntry::goes, true, false},
                       {"the old entry's removal and the source's fail", tree, OldEntry::removalFails, false, true},
                       {"the old entry may not step aside", tree, OldEntry::mayNotStepAside, false, false},
                       {"the old entry may not step aside, a file was saved into the source meanwhile", tree,
                        OldEntry::mayNotStepAside, true, false},
                   });
}

// Within one file system a move is a rename: the item itself goes to the hidden name beside the old entry. Where it
// cannot take the old entry's place (an immutable folder may not step aside), it goes back to where it came from,
// whole, the old entry stays as it was, and the clipboard keeps it; once the hindrance is lifted, the paste again
// replaces the old entry.
TEST(SFTPViewModelStoppedRemoval, ACutWithinOneFileSystemThatCannotTakeThePlaceGoesBackWhole)
{
    KORVANE_REQUIRE_SSHD(sshd);
    LiveFixture f(sshd, SFTPViewModel::Upkeep{});
    SFTPViewModel &model = *f.model;
    QTemporaryDir local;
    const QString source = local.filePath(QStringLiteral("quelle"));
    const QString target = local.filePath(QStringLiteral("ziel"));
    writeTree(source);
    writeFile(QDir(target).filePath(QStringLiteral("baum/alt.txt")), "alt");
    Immutable stays(QDir(target).filePath(QStringLiteral("baum")));
    if (!stays.isSet())
        GTEST_SKIP() << "chattr +i is not allowed here";
    model.setLocalURL(QUrl::fromLocalFile(source));
    ASSERT_TRUE(finish(model.refreshLocal()));
    cut(model, model.localItems(), {QStringLiteral("baum")}, FilePaneSource::local);
    model.setLocalURL(QUrl::fromLocalFile(target));
    ASSERT_TRUE(finish(model.refreshLocal()));

    ASSERT_TRUE(finish(model.pasteLocal(true)));
    EXPECT_TRUE(model.lastErrorMessage());
    EXPECT_EQ(clipboardNames(model), QStringList{QStringLiteral("baum")});
    EXPECT_EQ(entriesOf(target), QStringList{QStringLiteral("baum")});
    EXPECT_EQ(readFile(QDir(target).filePath(QStringLiteral("baum/alt.txt"))), QByteArray("alt"));
    for (const QString &file : treeFiles) {
        EXPECT_EQ(readFile(QDir(source).filePath(file)), file.toUtf8()) << file.toStdString();
    }

    stays.lift();
    ASSERT_TRUE(finish(model.pasteLocal(true)));
    EXPECT_EQ(model.lastErrorMessage(), std::nullopt);
    EXPECT_FALSE(model.clipboardEntry());
    expectNothingLost(source, target);
    EXPECT_FALSE(QFileInfo::exists(QDir(source).filePath(QStringLiteral("baum"))));
    EXPECT_EQ(entriesOf(target), QStringList{QStringLiteral("baum")});
}

namespace {

// The tree "baum" of four folders of twelve files each, as paths below the folder that holds it; each file holds its
// own relative path.
const QStringList mergedTree = [] {
    QStringList files;
    for (const char *folder : {"a-erste", "b-zweite", "c-dritte", "d-vierte"}) {
        for (int file = 0; file < 12; ++file)
            files << QStringLiteral("baum/%1/%2.txt").arg(QLatin1String(folder)).arg(file, 2, 10, QLatin1Char('0'));
    }
    return files;
}();

// What the target's own "baum" holds before the paste: a file of the tree's name with other bytes, which the paste
// replaces, and a file of its own.
const QString replacedFile = QStringLiteral("baum/a-erste/00.txt");
const QString onlyAtTarget = QStringLiteral("baum/nur-am-ziel.txt");
const QByteArray replacedBytes = "die alte Fassung";

// What stops the tree's copy inside it. On the server, whose rename cannot replace, the replaced file's old version
// goes aside and is removed last: that removal is refused, the connection stalls at it, or ends at it. On this
// machine a download replaces a file with one rename, so that no old version of it stays: there a folder of the
// target that may take no file stops the copy.
enum class Inside { oldVersionRefused, oldVersionStalls, oldVersionEnds, folderTakesNoFile };

struct IntoItsName {
    const char *name;
    Inside inside;
    ClipboardEntry::Operation operation = ClipboardEntry::Operation::cut;
};

// Every file of the tree, whole, in `folder`.
void expectTheWholeTreeIn(const QString &folder)
{
    for (const QString &file : mergedTree) {
        EXPECT_EQ(readFile(QDir(folder).filePath(file)), file.toUtf8()) << file.toStdString();
    }
}

// Every file of the tree whole at the source or at the target, the target's own file, and the replaced file's old
// bytes at the replaced file or at `aside`, where the error named one.
void expectNothingLostInTheMerge(const QString &sourceFolder, const QString &targetFolder, const QString &aside)
{
    expectNothingLost(sourceFolder, targetFolder, mergedTree);
    EXPECT_EQ(readFile(QDir(targetFolder).filePath(onlyAtTarget)), onlyAtTarget.toUtf8());
    if (!aside.isEmpty()) {
        EXPECT_EQ(readFile(aside), replacedBytes);
    }
}

// A tree cut (or copied) and pasted with the plain paste into a folder that holds an entry of its name, so that its
// files merge in and one of the same name inside is replaced: to the server, or from it. The copy stops inside the
// tree. The item stays on the clipboard, its source whole, and the error names the replaced file and where its old
// version stays and that the folder did not arrive whole. Then the user's next step: the hindrance lifted, a reconnect
// where the connection was lost, and the paste again while the window offers it; at the end the copy stands whole and
// nothing is lost.
void pasteIntoAFolderOfItsName(const SshdEnvironment &sshd, Direction direction,
                               std::initializer_list<IntoItsName> rows)
{
    QTemporaryDir rulesFolder;
    const QString rules = rulesFolder.filePath(QStringLiteral("rules"));
    std::optional<SshTestPeers::DerivedSshd> server;
    if (direction == Direction::toTheServer) {
        server.emplace(sshd, QStringList{QStringLiteral("Subsystem sftp /usr/bin/python3 ") +
                                             SshTestPeers::withoutPosixRenameSftpServer(sshd, rules),
                                         SshTestPeers::subsystemShellWithoutStartupFiles()});
    }
    for (const IntoItsName &row : rows) {
        SCOPED_TRACE(row.name);
        const bool stalls = row.inside == Inside::oldVersionStalls;
        // A stall waits for its time-out, short here.
        LiveFixture f(sshd, SFTPViewModel::Upkeep{}, {},
                      stalls ? std::chrono::milliseconds(2000) : SSHConnectionOptions::defaultOperationTimeout);
        SFTPViewModel &model = *f.model;
        QTemporaryDir local;
        const bool up = direction == Direction::toTheServer;
        const QString sourceFolder =
            up ? local.filePath(QStringLiteral("quelle")) : f.remotePath(QStringLiteral("quelle"));
        const QString targetFolder = up ? f.remotePath(QStringLiteral("ziel")) : local.filePath(QStringLiteral("ziel"));
        const QString remoteFolder = up ? targetFolder : sourceFolder;
        writeTree(sourceFolder, mergedTree);
        writeFile(QDir(targetFolder).filePath(replacedFile), replacedBytes);
        writeFile(QDir(targetFolder).filePath(onlyAtTarget), onlyAtTarget.toUtf8());

        std::optional<Immutable> takesNoFile;
        QByteArray rule;
        switch (row.inside) {
        case Inside::oldVersionRefused:
            rule = "remove .korvane-replaced-*";
            break;
        case Inside::oldVersionStalls:
            rule = "stall-remove .korvane-replaced-*";
            break;
        case Inside::oldVersionEnds:
            rule = "end-remove .korvane-replaced-*";
            break;
        case Inside::folderTakesNoFile: {
            const QString folder = QDir(targetFolder).filePath(QStringLiteral("baum/d-vierte"));
            QDir().mkpath(folder);
            takesNoFile.emplace(folder);
            if (!takesNoFile->isSet())
                GTEST_SKIP() << "chattr +i is not allowed here";
            break;
        }
        }
        SshTestPeers::writeFile(rules, rule);

        SSHProfile profile = f.keyProfile();
        if (server)
            profile.port = server->port();
        const FilePaneSource from = up ? FilePaneSource::local : FilePaneSource::remote;
        model.setLocalURL(QUrl::fromLocalFile(up ? sourceFolder : targetFolder));
        ASSERT_TRUE(finish(model.refreshLocal()));
        ASSERT_TRUE(f.connect(profile));
        ASSERT_TRUE(finish(model.navigateRemote(remoteFolder)));
        const QList<FileItem> listing = up ? model.localItems() : model.remoteItems();
        model.setClipboardEntry(ClipboardEntry{{listed(listing, QStringLiteral("baum"))}, from, row.operation});
        const auto canPaste = [&] { return up ? model.canPasteRemote() : model.canPasteLocal(); };
        const auto paste = [&] { return finish(up ? model.pasteRemote(false) : model.pasteLocal(false)); };

        ASSERT_TRUE(paste());
        const QString error = model.lastErrorMessage().value_or(QString());
        const QString target = QDir(targetFolder).filePath(QStringLiteral("baum"));
        QString aside;
        if (up) {
            const auto text = [](const QString &known) { return QRegularExpression::escape(known); };
            const QString replaced = QDir(targetFolder).filePath(replacedFile);
            const QRegularExpression told(QRegularExpression::anchoredPattern(
                text(QStringLiteral("Der Ordner „") + target +
                     QStringLiteral("“ kam nicht vollständig an: Das Hochladen brach bei einer Datei darin ab. „") +
                     replaced +
                     QStringLiteral("“ wurde ersetzt: Der neue Eintrag steht an seinem Platz. Der bisherige Eintrag "
                                    "dort wurde nicht entfernt: ")) +
                QStringLiteral(".+") + text(QStringLiteral(" Was davon bleibt, liegt unter: ")) + QLatin1Char('(') +
                text(QFileInfo(replaced).path() + QLatin1Char('/')) +
                QStringLiteral("\\.korvane-replaced-[0-9a-f]+\\.old)")));
            const QRegularExpressionMatch match = told.match(error);
            EXPECT_TRUE(match.hasMatch()) << error.toStdString();
            aside = match.captured(1);
            // The file that took its place is the new one, and its old version is whole where the text says.
            EXPECT_EQ(readFile(replaced), replacedFile.toUtf8());
            EXPECT_EQ(readFile(aside), replacedBytes);
        } else {
            EXPECT_EQ(error, notAllowed);
        }
        const bool lost = row.inside == Inside::oldVersionStalls || row.inside == Inside::oldVersionEnds;
        EXPECT_EQ(model.wasConnectionLost(), lost);
        EXPECT_EQ(model.isRemoteConnected(), !lost);
        EXPECT_EQ(clipboardNames(model), QStringList{QStringLiteral("baum")});
        // The source is whole: nothing of it went.
        expectTheWholeTreeIn(sourceFolder);
        expectNothingLostInTheMerge(sourceFolder, targetFolder, aside);

        // The hindrance lifted, after a reconnect where the connection was lost: the plain paste again, while offered.
        SshTestPeers::writeFile(rules, QByteArray());
        if (takesNoFile)
            takesNoFile->lift();
        if (lost) {
            ASSERT_TRUE(f.connect(profile));
            ASSERT_TRUE(finish(model.navigateRemote(remoteFolder)));
        }
        for (int again = 0; again < 2 && canPaste(); ++again) {
            ASSERT_TRUE(paste());
            EXPECT_EQ(model.lastErrorMessage(), std::nullopt);
        }
        EXPECT_FALSE(model.clipboardEntry());
        expectNothingLostInTheMerge(sourceFolder, targetFolder, aside);
        // The copy stands whole, beside what the target held of its own.
        expectTheWholeTreeIn(targetFolder);
        EXPECT_EQ(QFileInfo::exists(QDir(sourceFolder).filePath(QStringLiteral("baum"))),
                  row.operation == ClipboardEntry::Operation::copy);
    }
}

} // namespace

TEST(SFTPViewModelStoppedRemoval, ATreeMergedIntoAFolderOnTheServerWhoseReplacedFileStaysIsNeitherMovedNorTakenOff)
{
    KORVANE_REQUIRE_SSHD(sshd);
    pasteIntoAFolderOfItsName(sshd, Direction::toTheServer,
                              {
                                  {"cut", Inside::oldVersionRefused},
                                  {"copied", Inside::oldVersionRefused, ClipboardEntry::Operation::copy},
                              });
}

TEST(SFTPViewModelStoppedRemoval, ATreeMergedIntoAFolderOnTheServerWhoseConnectionGoesAtAReplacedFileIsNotTakenOff)
{
    KORVANE_REQUIRE_SSHD(sshd);
    pasteIntoAFolderOfItsName(sshd, Direction::toTheServer,
                              {
                                  {"the connection stalls at the old version's removal", Inside::oldVersionStalls},
                                  {"the connection ends at the old version's removal", Inside::oldVersionEnds},
                              });
}

TEST(SFTPViewModelStoppedRemoval, ATreeMergedIntoALocalFolderThatStopsInsideIsNeitherMovedNorTakenOff)
{
    KORVANE_REQUIRE_SSHD(sshd);
    pasteIntoAFolderOfItsName(sshd, Direction::fromTheServer,
                              {{"cut, a folder of the target takes no file", Inside::folderTakesNoFile}});
}
