// Upload temporaries that stay on a server are noted, and the next connection of the same profile to the same server
// removes them: only those, only regular files with the temporaries' names, never through a link.
#include "Korvane/Platform/SSH/SSHConnection.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "Korvane/SFTP/Engine/UploadTemporaryNote.h"
#include "support/FileLockHolder.h"
#include "support/LogCapture.h"
#include "support/RunTask.h"
#include "support/RunningTask.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"
#include "support/SshdSessions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>

using namespace SshTestPeers;

namespace {

int modeOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList temporaryUploads(const QString &remote)
{
    return entriesOf(remote).filter(QRegularExpression(QStringLiteral("^\\.korvane-upload-[0-9a-f]+\\.part$")));
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A profile of the fixture's key user, its note and its folders; the remote side is a folder of this machine.
struct Place {
    explicit Place(const SshdEnvironment &sshd)
        : sshd(sshd)
    {
        QDir().mkpath(local);
        QDir().mkpath(remote);
        profile = SSHProfile::make(QStringLiteral("Fixture"), QDateTime::currentDateTime());
        profile.host = sshd.host;
        profile.port = sshd.port;
        profile.username = sshd.keyUser;
        profile.authenticationMethod = AuthenticationMethod::privateKey;
        profile.privateKeyPath = sshd.clientKeyEd25519;
    }

    std::unique_ptr<SFTPService>
    connect(quint64 notedBeforeFrom = std::numeric_limits<quint64>::max(),
            std::chrono::milliseconds noteLockWait = UploadTemporaryNote::defaultLockWait) const
    {
        SFTPService::Dependencies dependencies;
        dependencies.knownHostsPath = knownHosts;
        dependencies.uploadTemporaryNote = notePath;
        dependencies.uploadNotedBeforeFrom = notedBeforeFrom;
        dependencies.uploadNoteLockWait = noteLockWait;
        dependencies.makeAuthentication = [this](const SSHProfile &connected) {
            return SSHClientAuthMethod::privateKey(connected.username, sshd.clientKeyEd25519);
        };
        auto service = std::make_unique<SFTPService>(dependencies);
        runTask(service->connect(profile));
        return service;
    }

    UploadTemporaryNote::Server server() const
    {
        return {profile.id, profile.host, int(profile.port), profile.username};
    }
    QStringList noted(const UploadTemporaryNote::Server &of) const
    {
        QStringList paths;
        const std::optional<QList<UploadTemporaryNote::Entry>> entries = note.entriesOf(of);
        for (const UploadTemporaryNote::Entry &entry : entries.value())
            paths.append(entry.path);
        return paths;
    }
    QString remotePath(const QString &name) const { return remote + QLatin1Char('/') + name; }

    const SshdEnvironment &sshd;
    QTemporaryDir folder;
    QString knownHosts = writeKnownHosts(sshd, folder.filePath(QStringLiteral("known_hosts")));
    QString local = folder.filePath(QStringLiteral("local"));
    QString remote = folder.filePath(QStringLiteral("remote"));
    QString notePath = folder.filePath(QStringLiteral("data/upload-temporaries.json"));
    UploadTemporaryNote note{notePath};
    SSHProfile profile;
};

// A local file of 500 MiB that takes no room: the blocks of a sparse file read as zeros.
void makeSparseFile(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.resize(500LL << 20);
}

} // namespace

TEST(SFTPUploadTemporaries, TheTemporaryOfAnUploadWhoseServerDiedIsNotedAndRemovedAtTheNextConnection)
{
    KORVANE_REQUIRE_SSHD(sshd);
    // A file upload, and a tree upload into a folder that is there already, whose file replaces another.
    for (const bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "tree" : "file");
        const Place place(sshd);
        QString uploaded = place.local + QStringLiteral("/gross.bin");
        if (tree) {
            QDir().mkpath(place.local + QStringLiteral("/ordner"));
            QDir().mkpath(place.remotePath(QStringLiteral("ordner")));
            uploaded = place.local + QStringLiteral("/ordner/gross.bin");
            writeFile(place.remotePath(QStringLiteral("ordner/gross.bin")), "alt");
        }
        makeSparseFile(uploaded);
        const QString remoteFolder = tree ? place.remotePath(QStringLiteral("ordner")) : place.remote;
        {
            const std::unique_ptr<SFTPService> service = place.connect();
            std::atomic<bool> underway{false};
            auto failure = std::make_shared<std::exception_ptr>();
            // Named outside the co_await: g++ 12 destroys a capturing lambda written inside one twice.
            const DirectoryProgress treeProgress = [&](const DirectoryTransferProgress &progress) {
                underway = underway || progress.fraction > 0;
            };
            const TransferProgress fileProgress = [&](double fraction) { underway = underway || fraction > 0; };
            FileItem item;
            item.path = uploaded;
            item.name = QStringLiteral("gross.bin");
            item.kind = FileItemKind::file;
            item.size = 500LL << 20;
            auto upload = [&]() -> QCoro::Task<> {
                try {
                    if (tree)
                        co_await service->uploadDirectory(place.local + QStringLiteral("/ordner"), place.remote,
                                                          treeProgress);
                    else
                        co_await service->upload(item, place.remote, fileProgress);
                } catch (...) {
                    *failure = std::current_exception();
                }
            };
            const RunningTask running(upload(), 60000);
            ASSERT_TRUE(waitUntil([&] { return underway.load() || running.isDone(); }, 60000));
            ASSERT_GT(SshdSessions::killServerSide(quint16(sshd.port)), 0);
            ASSERT_TRUE(running.waitForEnd());
            ASSERT_TRUE(*failure);
        }
        const QStringList left = temporaryUploads(remoteFolder);
        ASSERT_EQ(left.size(), 1);
        const QString temporary = remoteFolder + QLatin1Char('/') + left.first();
        ASSERT_EQ(place.noted(place.server()), QStringList{temporary});
        EXPECT_EQ(modeOf(place.notePath), 0600);

        LogCapture log;
        const std::unique_ptr<SFTPService> again = place.connect();
        ASSERT_TRUE(waitUntil([&] { return temporaryUploads(remoteFolder).isEmpty(); }, 20000));
        EXPECT_TRUE(waitUntil([&] { return place.noted(place.server()).isEmpty(); }, 20000));
        EXPECT_EQ(log.countStartingWith(QStringLiteral("removed the upload temporary ") + temporary), 1);
        if (tree)
            EXPECT_EQ(contentOf(place.remotePath(QStringLiteral("ordner/gross.bin"))), "alt");
    }
}

// Another Korvane that was stopped while it held the note's lock holds up an upload only for the note's wait: the
// temporary goes unnoted (logged), and the upload goes ahead.
TEST(SFTPUploadTemporaries, AnUploadGoesAheadWhileAnotherProcessHoldsTheNotesLock)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const Place place(sshd);
    const QString uploaded = place.local + QStringLiteral("/klein.txt");
    writeFile(uploaded, "neu");
    QDir().mkpath(QFileInfo(place.notePath).path());
    // Every temporary is noted before it is made.
    const std::unique_ptr<SFTPService> service = place.connect(0, std::chrono::milliseconds(200));
    // Let go before the service ends.
    FileLockHolder holder(QFileInfo(place.notePath).path() + QStringLiteral("/upload-temporaries.lock"));
    ASSERT_TRUE(holder.holds());

    LogCapture log;
    FileItem item;
    item.path = uploaded;
    item.name = QStringLiteral("klein.txt");
    item.kind = FileItemKind::file;
    item.size = 3;
    runTask(service->upload(item, place.remote, {}), 20000);
    EXPECT_EQ(contentOf(place.remotePath(QStringLiteral("klein.txt"))), "neu");
    EXPECT_EQ(temporaryUploads(place.remote), QStringList());
    EXPECT_EQ(log.countStartingWith(QStringLiteral("the upload temporary ") + place.remote), 1);
    holder.release();
    EXPECT_EQ(place.noted(place.server()), QStringList());
}

TEST(SFTPUploadTemporaries, TheNextConnectionRemovesOnlyWhatIsNotedForItsProfileAndServer)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const Place place(sshd);
    const UploadTemporaryNote::Server here = place.server();
    UploadTemporaryNote::Server otherProfile = here;
    otherProfile.profileID = QUuid::createUuid();
    UploadTemporaryNote::Server otherPort = here;
    otherPort.port = here.port + 1;
    UploadTemporaryNote::Server otherUser = here;
    otherUser.username = here.username + QStringLiteral("x");

    enum class Kind { file, none, link, folder };
    struct Case {
        const char *name;
        Kind kind;
        UploadTemporaryNote::Server server;
        bool uploading;
        bool removed;
        bool stillNoted;
    };
    const std::vector<Case> cases{
        {".korvane-upload-1a.part", Kind::file, here, false, true, false},
        {".korvane-upload-2b.part", Kind::none, here, false, false, false},
        // Not a name an upload makes: the entry goes, the file stays.
        {"bericht.txt", Kind::file, here, false, false, false},
        {".korvane-upload-3c.part", Kind::link, here, false, false, false},
        {".korvane-upload-4d.part", Kind::folder, here, false, false, false},
        // Written by an upload of a process that is running (this one).
        {".korvane-upload-5e.part", Kind::file, here, true, false, true},
        {".korvane-upload-6f.part", Kind::file, otherProfile, false, false, true},
        {".korvane-upload-70.part", Kind::file, otherPort, false, false, true},
        {".korvane-upload-81.part", Kind::file, otherUser, false, false, true},
    };
    const QString target = place.remotePath(QStringLiteral("ziel"));
    writeFile(target, "ziel");
    // A user's file of the same shape that was never noted.
    const QString unnoted = place.remotePath(QStringLiteral(".korvane-upload-92.part"));
    writeFile(unnoted, "eigen");
    for (const Case &entry : cases) {
        const QString path = place.remotePath(QString::fromLatin1(entry.name));
        switch (entry.kind) {
        case Kind::file:
            writeFile(path, "x");
            break;
        case Kind::link:
            ASSERT_TRUE(QFile::link(target, path));
            break;
        case Kind::folder:
            QDir().mkpath(path);
            break;
        case Kind::none:
            break;
        }
        ASSERT_TRUE(place.note.record(entry.server, path, entry.uploading));
    }

    const std::unique_ptr<SFTPService> service = place.connect();
    ASSERT_TRUE(waitUntil([&] { return place.noted(here).size() == 1; }, 20000))
        << place.noted(here).join(u' ').toStdString();
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        const QString path = place.remotePath(QString::fromLatin1(entry.name));
        const QFileInfo info(path);
        EXPECT_EQ(!info.exists() && !info.isSymLink(), entry.removed || entry.kind == Kind::none);
        EXPECT_EQ(place.noted(entry.server).contains(path), entry.stillNoted);
    }
    EXPECT_TRUE(QFileInfo(place.remotePath(QStringLiteral(".korvane-upload-3c.part"))).isSymLink());
    EXPECT_EQ(contentOf(target), "ziel");
    EXPECT_EQ(contentOf(unnoted), "eigen");
}

TEST(SFTPUploadTemporaries, ADamagedNoteIsLeftAsItIsAndTheConnectionWorks)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const Place place(sshd);
    QDir().mkpath(QFileInfo(place.notePath).path());
    const QByteArray damaged = "{\"version\": 1, \"temporaries\": [{\"profileID\": ";
    writeFile(place.notePath, damaged);
    writeFile(place.remotePath(QStringLiteral(".korvane-upload-1a.part")), "x");

    LogCapture log;
    const std::unique_ptr<SFTPService> service = place.connect();
    EXPECT_TRUE(waitUntil(
        [&] { return log.countStartingWith(QStringLiteral("the note of upload temporaries ") + place.notePath) > 0; },
        20000));
    EXPECT_EQ(runTask(service->listRemote(place.remote)).size(), 1);
    EXPECT_EQ(contentOf(place.notePath), damaged);
    EXPECT_TRUE(QFileInfo::exists(place.remotePath(QStringLiteral(".korvane-upload-1a.part"))));
}
