// Moves from the server against the private sshd: a source there goes only while it still is what arrived. Each case
// changes the server's side at one moment of the download (the server's folders are folders of this machine, changed
// from the download's own hooks) and checks both sides on disk and the end text.
#include "Korvane/SFTP/Engine/LocalRaceHook.h"
#include "SFTPLiveFixture.h"
#include "support/LocalTree.h"
#include "support/RunTask.h"
#include "support/SshTestPeers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SFTPModelTest;

namespace {

// "relative/path content" for every entry below `root`, folders with "/", links as "-> target".
QStringList treeOf(const QString &root)
{
    return localTreeOf(root, [](const QFileInfo &info) {
        if (info.isSymLink())
            return QStringLiteral(" -> ") + info.symLinkTarget().section(QLatin1Char('/'), -1);
        return QLatin1Char(' ') + QString::fromUtf8(readFile(info.filePath()));
    });
}

// A modification time long past: whatever the test writes later has another one.
constexpr time_t walkedTime = 1600000000;

void setModified(const QString &path, time_t seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the time of " + path.toStdString());
}

// Writes over the file in place: the same file, new bytes, the time of now.
void rewrite(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot rewrite " + path.toStdString());
}

// The fixture's remote folder with "quelle" to move from, and a local folder "ziel" to move into.
struct Move {
    LiveFixture f;
    QTemporaryDir local;

    explicit Move(const SshdEnvironment &sshd)
        : f(sshd, SFTPViewModel::Upkeep{})
    {
        QDir(local.path()).mkpath(QStringLiteral("ziel"));
    }
    QString remote(const QString &relative) const { return f.remotePath(QStringLiteral("quelle/") + relative); }
    QString target() const { return local.filePath(QStringLiteral("ziel")); }

    // Cuts `name` from "quelle" and pastes it into "ziel", through the server on `port` when given.
    bool run(const QString &name, int port = 0) { return run(QStringList{name}, port); }
    bool run(const QStringList &names, int port = 0)
    {
        SFTPViewModel &model = *f.model;
        model.setLocalURL(QUrl::fromLocalFile(target()));
        runTask(model.refreshLocal());
        SSHProfile profile = f.keyProfile();
        if (port != 0)
            profile.port = port;
        if (!f.connect(profile) || !finish(model.navigateRemote(f.remotePath(QStringLiteral("quelle")))))
            return false;
        QList<FileItem> items;
        for (const QString &name : names)
            items.append(listed(model.remoteItems(), name));
        model.setClipboardEntry(ClipboardEntry{items, FilePaneSource::remote, ClipboardEntry::Operation::cut});
        return finish(model.pasteLocal(false));
    }
};

struct Unhook {
    ~Unhook() { LocalRaceHook::install({}); }
};

// The command of the script beside the fixture's that swaps folders for links at the requests that the rules in
// `rulesPath` name (see sftp-swaps-folder-for-link).
QString folderSwappingSftpServer(const SshdEnvironment &sshd, const QString &rulesPath)
{
    return QFileInfo(sshd.fixtureScript).path() + QStringLiteral("/sftp-swaps-folder-for-link ") + rulesPath;
}

const QString moved = QString::fromUtf8("Verschoben (remote \u2192 lokal)");
const QString keptTree = moved + QString::fromUtf8(" \u2013 nicht alles \u00fcbertragen, Quelle behalten: baum");
const QString changedTree =
    moved + QString::fromUtf8(" \u2013 alles \u00fcbertragen, Quelle behalten, da auf dem Server ge\u00e4ndert: baum");

} // namespace

// The folder "baum" with one file, "old!" as the walk lists it. A file is removed on the server only while its folder
// is still a real folder and the file still is the regular file that arrived, with the size that arrived and the time
// the walk listed; whatever stays keeps the folders above it, and the end text names the tree: as changed on the
// server when everything arrived, as not all transferred when the download left something out.
TEST(SFTPViewModelMoveFromServer, ATreeLosesOnTheServerOnlyWhatStillIsWhatArrived)
{
    KORVANE_REQUIRE_SSHD(sshd);
    using Change = std::function<void(const Move &)>;
    const struct {
        const char *name;
        QString file;
        // Before the move begins, before the file's download begins, and once it is in its place.
        Change atStart;
        Change beforeDownload;
        Change afterDownload;
        QStringList server;
        QStringList local;
        QString end;
    } cases[] = {
        {"nothing changed",
         QStringLiteral("baum/notes.txt"),
         {},
         {},
         {},
         {},
         {QStringLiteral("baum/"), QStringLiteral("baum/notes.txt old!")},
         moved},
        // A download leaves a link out: not everything arrived.
        {"a link in the tree",
         QStringLiteral("baum/notes.txt"),
         [](const Move &m) {
             ::symlink("notes.txt", QFile::encodeName(m.remote(QStringLiteral("baum/verweis"))).constData());
         },
         {},
         {},
         {QStringLiteral("baum/"), QStringLiteral("baum/notes.txt old!"), QStringLiteral("baum/verweis -> notes.txt")},
         {QStringLiteral("baum/"), QStringLiteral("baum/notes.txt old!")},
         keptTree},
        // The link leads to a file of the same name, size and time, outside the tree: it is never removed.
        {"a folder became a link",
         QStringLiteral("baum/a/notes.txt"),
         {},
         {},
         [](const Move &m) {
             QDir(m.remote(QStringLiteral("baum/a"))).removeRecursively();
             writeFile(m.remote(QStringLiteral("backup/notes.txt")), "old!");
             setModified(m.remote(QStringLiteral("backup/notes.txt")), walkedTime);
             ::symlink("../backup", QFile::encodeName(m.remote(QStringLiteral("baum/a"))).constData());
         },
         {QStringLiteral("backup/"), QStringLiteral("backup/notes.txt old!"), QStringLiteral("baum/"),
          QStringLiteral("baum/a -> backup")},
         {QStringLiteral("baum/"), QStringLiteral("baum/a/"), QStringLiteral("baum/a/notes.txt old!")},
         changedTree},
        // A path through the link would reach a real folder "b" with a file like the one that arrived.
        {"a folder above became a link",
         QStringLiteral("baum/a/b/notes.txt"),
         {},
         {},
         [](const Move &m) {
             QDir(m.remote(QStringLiteral("baum/a"))).removeRecursively();
             writeFile(m.remote(QStringLiteral("backup/b/notes.txt")), "old!");
             setModified(m.remote(QStringLiteral("backup/b/notes.txt")), walkedTime);
             ::symlink("../backup", QFile::encodeName(m.remote(QStringLiteral("baum/a"))).constData());
         },
         {QStringLiteral("backup/"), QStringLiteral("backup/b/"), QStringLiteral("backup/b/notes.txt old!"),
          QStringLiteral("baum/"), QStringLiteral("baum/a -> backup")},
         {QStringLiteral("baum/"), QStringLiteral("baum/a/"), QStringLiteral("baum/a/b/"),
          QStringLiteral("baum/a/b/notes.txt old!")},
         changedTree},
        {"a file rewritten in place with the same size",
         QStringLiteral("baum/notes.txt"),
         {},
         {},
         [](const Move &m) { rewrite(m.remote(QStringLiteral("baum/notes.txt")), "NEW!"); },
         {QStringLiteral("baum/"), QStringLiteral("baum/notes.txt NEW!")},
         {QStringLiteral("baum/"), QStringLiteral("baum/notes.txt old!")},
         changedTree},
        // What arrived is the longer file; the one on the server is again the one the walk listed.
        {"a file changed before its download and back to the walked size and time after it",
         QStringLiteral("baum/notes.txt"),
         {},
         [](const Move &m) { rewrite(m.remote(QStringLiteral("baum/notes.txt")), "old! und mehr"); },
         [](const Move &m) {
             rewrite(m.remote(QStringLiteral("baum/notes.txt")), "old!");
             setModified(m.remote(QStringLiteral("baum/notes.txt")), walkedTime);
         },
         {QStringLiteral("baum/"), QStringLiteral("baum/notes.txt old!")},
         {QStringLiteral("baum/"), QStringLiteral("baum/notes.txt old! und mehr")},
         changedTree},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        Move m(sshd);
        writeFile(m.remote(row.file), "old!");
        setModified(m.remote(row.file), walkedTime);
        if (row.atStart)
            row.atStart(m);
        LocalRaceHook::install([&m, &row](LocalRaceHook::Point point, const QString &) {
            if (point == LocalRaceHook::Point::downloadedFileCreate && row.beforeDownload)
                row.beforeDownload(m);
            if (point == LocalRaceHook::Point::downloadedFileRenamed && row.afterDownload)
                row.afterDownload(m);
        });
        Unhook unhook;

        ASSERT_TRUE(m.run(QStringLiteral("baum")));
        EXPECT_FALSE(m.f.model->lastErrorMessage());
        EXPECT_EQ(m.f.model->statusMessage(), row.end);
        EXPECT_EQ(treeOf(m.remote(QString())), row.server);
        EXPECT_EQ(treeOf(m.target()), row.local);
    }
}

// A file moved alone, or a link to one: once it is in its place, the source goes only while it is still the file that
// was read, with the size that arrived and the time it had when the download opened it (for a link: still a link,
// which goes itself, never its target). A log written on meanwhile stays whole, and the end text names it as changed
// on the server.
TEST(SFTPViewModelMoveFromServer, AFileLosesOnTheServerOnlyWhatStillIsWhatArrived)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const auto append = [](const Move &m) {
        QFile file(m.remote(QStringLiteral("log.txt")));
        if (!file.open(QIODevice::Append) || file.write(", zwei") != 6)
            throw std::runtime_error("cannot append");
    };
    const QString changed =
        QString::fromUtf8(" \u2013 alles \u00fcbertragen, Quelle behalten, da auf dem Server ge\u00e4ndert: ");
    const QString keptLog = moved + changed + QStringLiteral("log.txt");
    const QString keptLink = moved + changed + QStringLiteral("verweis");
    const struct {
        const char *name;
        QString moved;
        std::function<void(const Move &)> afterDownload;
        QStringList server;
        QStringList local;
        QString end;
    } cases[] = {
        {"a file", QStringLiteral("log.txt"), {}, {}, {QStringLiteral("log.txt eins")}, moved},
        {"a file appended to",
         QStringLiteral("log.txt"),
         append,
         {QStringLiteral("log.txt eins, zwei")},
         {QStringLiteral("log.txt eins")},
         keptLog},
        {"a link",
         QStringLiteral("verweis"),
         {},
         {QStringLiteral("log.txt eins")},
         {QStringLiteral("verweis eins")},
         moved},
        {"a link whose file was appended to",
         QStringLiteral("verweis"),
         append,
         {QStringLiteral("log.txt eins, zwei"), QStringLiteral("verweis -> log.txt")},
         {QStringLiteral("verweis eins")},
         keptLink},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        Move m(sshd);
        writeFile(m.remote(QStringLiteral("log.txt")), "eins");
        setModified(m.remote(QStringLiteral("log.txt")), walkedTime);
        if (row.moved == QStringLiteral("verweis"))
            ASSERT_EQ(::symlink("log.txt", QFile::encodeName(m.remote(row.moved)).constData()), 0);
        LocalRaceHook::install([&m, &row](LocalRaceHook::Point point, const QString &) {
            if (point == LocalRaceHook::Point::downloadedFileRenamed && row.afterDownload)
                row.afterDownload(m);
        });
        Unhook unhook;

        ASSERT_TRUE(m.run(row.moved));
        EXPECT_FALSE(m.f.model->lastErrorMessage());
        EXPECT_EQ(m.f.model->statusMessage(), row.end);
        EXPECT_EQ(treeOf(m.remote(QString())), row.server);
        EXPECT_EQ(treeOf(m.target()), row.local);
    }
}

// One move of two sources, a tree whose link the download leaves out and a log written on after its download: the
// end text says that not everything arrived and names each source with why it stays.
TEST(SFTPViewModelMoveFromServer, ABatchWithSourcesKeptForEitherReasonNamesEachWithItsOwn)
{
    KORVANE_REQUIRE_SSHD(sshd);
    Move m(sshd);
    writeFile(m.remote(QStringLiteral("baum/notes.txt")), "old!");
    ASSERT_EQ(::symlink("notes.txt", QFile::encodeName(m.remote(QStringLiteral("baum/verweis"))).constData()), 0);
    writeFile(m.remote(QStringLiteral("log.txt")), "eins");
    setModified(m.remote(QStringLiteral("log.txt")), walkedTime);
    LocalRaceHook::install([&m](LocalRaceHook::Point point, const QString &path) {
        if (point != LocalRaceHook::Point::downloadedFileRenamed || !path.endsWith(QStringLiteral("log.txt")))
            return;
        QFile file(m.remote(QStringLiteral("log.txt")));
        if (!file.open(QIODevice::Append) || file.write(", zwei") != 6)
            throw std::runtime_error("cannot append");
    });
    Unhook unhook;

    ASSERT_TRUE(m.run(QStringList{QStringLiteral("baum"), QStringLiteral("log.txt")}));
    EXPECT_FALSE(m.f.model->lastErrorMessage());
    EXPECT_EQ(m.f.model->statusMessage(),
              QString::fromUtf8("Verschoben (remote \u2192 lokal) (2 Elemente) \u2013 nicht alles \u00fcbertragen, "
                                "Quelle behalten: baum; Quelle behalten, da auf dem Server ge\u00e4ndert: log.txt"));
    EXPECT_EQ(treeOf(m.remote(QString())),
              (QStringList{QStringLiteral("baum/"), QStringLiteral("baum/notes.txt old!"),
                           QStringLiteral("baum/verweis -> notes.txt"), QStringLiteral("log.txt eins, zwei")}));
    EXPECT_EQ(treeOf(m.target()), (QStringList{QStringLiteral("baum/"), QStringLiteral("baum/notes.txt old!"),
                                               QStringLiteral("log.txt eins")}));
}

// The tree "baum" with a file at its top, one three folders down and two in and below the folder "m". While the
// source goes, a folder of it is moved aside to "alt" and a link to "kopie", a copy made with `cp -a`, takes its place,
// as a deploy script may do: the swap runs in the server right before the request a row names reaches it. Nothing is
// listed or removed through the link, from the root down; the only request that still reaches the copy is one that was
// already on its way when the swap came, since SFTP knows no removal relative to an opened folder.
TEST(SFTPViewModelMoveFromServer, AFolderSwappedForALinkWhileTheSourceGoesLeavesWhatTheLinkLeadsTo)
{
    KORVANE_REQUIRE_SSHD(sshd);
    QTemporaryDir folder;
    const QString rules = folder.filePath(QStringLiteral("rules"));
    const SshTestPeers::DerivedSshd server(
        sshd, {QStringLiteral("Subsystem sftp /usr/bin/python3 ") + folderSwappingSftpServer(sshd, rules)});
    // The tree as lines of treeOf(), below `folder`.
    const auto under = [](const QString &folder, const QStringList &entries) {
        QStringList lines = {folder + QLatin1Char('/')};
        for (const QString &entry : entries)
            lines << folder + QLatin1Char('/') + entry;
        return lines;
    };
    const QStringList inM = {QStringLiteral("drei.txt drei"), QStringLiteral("n/"), QStringLiteral("n/zwei.txt zwei")};
    const QStringList whole = QStringList{QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("a/b/c/"),
                                          QStringLiteral("a/b/c/eins.txt eins")} +
                              under(QStringLiteral("m"), inM) + QStringList{QStringLiteral("vier.txt vier")};
    QStringList withoutEins = whole;
    withoutEins.removeOne(QStringLiteral("a/b/c/eins.txt eins"));
    const QStringList rootLinked = {QStringLiteral("baum -> kopie")};
    const QStringList mLinked = {QStringLiteral("baum/"), QStringLiteral("baum/m -> kopie")};
    const struct {
        const char *name;
        // The folder swapped, below "quelle".
        QString swapped;
        // The request, a shell pattern for its path, and which of the requests it matches.
        QString request;
        QString pattern;
        int count;
        QStringList server;
    } cases[] = {
        // That removal reaches the copy's folder, which holds a file: it is refused.
        {"the root, at the first removal of a folder", QStringLiteral("baum"), QStringLiteral("rmdir"),
         QStringLiteral("*"), 1,
         under(QStringLiteral("alt"), withoutEins) + rootLinked + under(QStringLiteral("kopie"), whole)},
        {"a folder in the middle, at the first removal of a folder", QStringLiteral("baum/m"), QStringLiteral("rmdir"),
         QStringLiteral("*"), 1, under(QStringLiteral("alt"), inM) + mLinked + under(QStringLiteral("kopie"), inM)},
        {"a folder in the middle, at the removal of a file in another one three levels down", QStringLiteral("baum/m"),
         QStringLiteral("remove"), QStringLiteral("*/baum/a/b/c/*"), 1,
         under(QStringLiteral("alt"), inM) + mLinked + under(QStringLiteral("kopie"), inM)},
        // The download listed the folder first; the listing for the removal runs through the link.
        {"the root, at the listing of a folder three levels down for its removal", QStringLiteral("baum"),
         QStringLiteral("opendir"), QStringLiteral("*/baum/a/b/c"), 2,
         under(QStringLiteral("alt"), whole) + rootLinked + under(QStringLiteral("kopie"), whole)},
        // The removal on its way when the swap came reaches the copy's file; the folder left empty stays.
        {"the root, at the removal of the only file of a folder", QStringLiteral("baum"), QStringLiteral("remove"),
         QStringLiteral("*/baum/a/b/c/eins.txt"), 1,
         under(QStringLiteral("alt"), whole) + rootLinked + under(QStringLiteral("kopie"), withoutEins)},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        Move move(sshd);
        for (const QString &file : {QStringLiteral("a/b/c/eins.txt"), QStringLiteral("m/n/zwei.txt"),
                                    QStringLiteral("m/drei.txt"), QStringLiteral("vier.txt")})
            writeFile(move.remote(QStringLiteral("baum/") + file), QFileInfo(file).baseName().toUtf8());
        const QString swapped = move.remote(row.swapped);
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"),
                                    {QStringLiteral("-a"), swapped, move.remote(QStringLiteral("kopie"))}),
                  0);
        SshTestPeers::writeFile(rules,
                                (QStringList{row.request, row.pattern, QString::number(row.count), swapped,
                                             move.remote(QStringLiteral("alt")), move.remote(QStringLiteral("kopie"))}
                                     .join(QLatin1Char(' ')))
                                    .toUtf8());

        ASSERT_TRUE(move.run(QStringLiteral("baum"), server.port()));
        EXPECT_FALSE(move.f.model->lastErrorMessage());
        EXPECT_EQ(move.f.model->statusMessage(), changedTree);
        EXPECT_EQ(treeOf(move.remote(QString())), row.server);
        EXPECT_EQ(treeOf(move.target()), under(QStringLiteral("baum"), whole));
    }
}

// A server that opens one channel per connection refuses the removal of a file of the moved tree: the move ends with
// the refusal, nothing more of the tree goes, and the browser stays connected on the channel it shares with the
// removal: the next refresh lists the server's folder.
TEST(SFTPViewModelMoveFromServer, ARefusedRemovalLeavesTheBrowserConnectedOnAServerOfOneChannel)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const SshTestPeers::AnswerHoldingSshd server(sshd, {QStringLiteral("MaxSessions 1")});
    const QString &rules = server.rules();
    Move move(sshd);
    for (const QString &file : {QStringLiteral("sub/a.txt"), QStringLiteral("sub/b.txt"), QStringLiteral("oben.txt")})
        writeFile(move.remote(QStringLiteral("baum/") + file), QFileInfo(file).baseName().toUtf8());
    SshTestPeers::writeFile(rules + QStringLiteral("/refuse"), move.remote(QStringLiteral("baum/sub/a.txt")).toUtf8());

    ASSERT_TRUE(move.run(QStringLiteral("baum"), server.port()));
    SFTPViewModel &model = *move.f.model;
    EXPECT_TRUE(model.lastErrorMessage());
    EXPECT_TRUE(QFileInfo::exists(move.remote(QStringLiteral("baum/sub/a.txt"))));
    EXPECT_TRUE(QFileInfo::exists(move.remote(QStringLiteral("baum/oben.txt"))));

    ASSERT_TRUE(finish(model.refreshRemote()));
    EXPECT_TRUE(model.isRemoteConnected());
    EXPECT_FALSE(model.wasConnectionLost());
    EXPECT_EQ(listed(model.remoteItems(), QStringLiteral("baum")).kind, FileItemKind::directory);
}
