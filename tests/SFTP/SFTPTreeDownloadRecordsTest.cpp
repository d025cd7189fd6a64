// What a tree download holds of the tree, while it runs and in what it hands to a move afterwards, and what the removal
// of what arrived holds: the entries as names, each with its folder, so that the memory grows with their number and
// not with their depth.
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "support/HeapPeak.h"
#include "support/RunTask.h"
#include "support/SFTPKeyLogin.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

using namespace SshTestPeers;

namespace {

// A chain of the made-up server's: `levels` folders of `nameLength`-byte names, `files` empty files at its bottom, and
// a service logged in to that server.
struct MadeUpChain {
    MadeUpChain(const SshdEnvironment &sshd, int levels, int nameLength, int files)
        : server(sshd, {QStringLiteral("Subsystem sftp /usr/bin/python3 ") + madeUpTreesSftpServer(sshd)})
        , service(SFTPKeyLogin::connect(sshd, server.port(), folder.filePath(QStringLiteral("known_hosts"))))
        , target(folder.filePath(QStringLiteral("ziel")))
    {
        item.name = QStringLiteral("kette-%1-%2-%3").arg(levels).arg(nameLength).arg(files);
        item.path = QLatin1Char('/') + item.name;
        item.kind = FileItemKind::directory;
        QDir().mkpath(target);
    }
    // Far below, beyond the length of a path the system takes: removed relative to each folder.
    ~MadeUpChain() { service->removeLocal(target + QLatin1Char('/') + item.name); }

    DirectoryTransferResult download(const DirectoryProgress &progress)
    {
        return runTask(service->downloadDirectory(item, target, progress, {}, transferred));
    }

    QTemporaryDir folder;
    DerivedSshd server;
    std::unique_ptr<SFTPService> service;
    const QString target;
    FileItem item;
    std::shared_ptr<RemoteTreeTransferred> transferred = std::make_shared<RemoteTreeTransferred>();
};

} // namespace

// A chain of 20 folders of 250-byte names (paths of 5,000 characters) with 3,000 empty files at its bottom; within
// the walk's bounds a server can make the paths six times as long and the files a thousand times as many. A download
// that kept every file's path took some 60 MB above its start here; held by folder and name, the tree takes a few
// hundred KB, beside what a download needs whatever the tree (its buffers, the paths of the 64 files under way at
// most): 13 MB in all. The heap is sampled at every progress report, from the worker thread, and once more after the
// end, while what the download handed over still lives.
TEST(SFTPTreeDownloadRecords, ADeepChainWithManyFilesAtItsBottomTakesMemoryForItsEntriesNotItsPaths)
{
    KORVANE_REQUIRE_SSHD(sshd);
    constexpr int levels = 20;
    constexpr int nameLength = 250;
    constexpr int files = 3000;
    constexpr size_t bound = 24 * 1024 * 1024;
    MadeUpChain chain(sshd, levels, nameLength, files);

    auto peak = std::make_shared<HeapPeak>();
    const DirectoryProgress progress = [peak](const DirectoryTransferProgress &) { peak->sample(); };
    EXPECT_EQ(chain.download(progress), (DirectoryTransferResult{files, levels + 1, 0}));
    peak->sample();
    EXPECT_LT(peak->aboveStart(), bound) << peak->aboveStart();
    const RemoteTreeTransferred &transferred = *chain.transferred;
    EXPECT_EQ(transferred.files.size(), files);
    EXPECT_EQ(transferred.directories.size(), levels);
    const qsizetype bottom = transferred.folders.size() - 1;
    EXPECT_EQ(transferred.relativePath(bottom).size(), levels * (nameLength + 1) - 1);
    EXPECT_TRUE(transferred.files.contains({bottom, QStringLiteral("2999")}));
}

// A chain of 60 folders of 250-byte names (paths of 15,000 characters) with 1,000 empty files at its bottom, removed
// on the server once it arrived. A removal that kept every file's path until its end took some 30 MB above its start
// here (150 MB with 5,000 files); holding the names with their folder, about 2 MB, with 5,000 files too. The heap is
// sampled every millisecond while the removal runs.
TEST(SFTPTreeDownloadRecords, TheRemovalOfWhatArrivedTakesMemoryForItsNamesNotItsPaths)
{
    KORVANE_REQUIRE_SSHD(sshd);
    constexpr int levels = 60;
    constexpr int nameLength = 250;
    constexpr int files = 1000;
    constexpr size_t bound = 16 * 1024 * 1024;
    MadeUpChain chain(sshd, levels, nameLength, files);
    EXPECT_EQ(chain.download({}), (DirectoryTransferResult{files, levels + 1, 0}));

    HeapPeak peak;
    {
        const HeapSampler sampler(peak);
        EXPECT_TRUE(runTask(chain.service->removeRemoteTransferred(chain.item.path, chain.transferred)));
    }
    EXPECT_LT(peak.aboveStart(), bound) << peak.aboveStart();
}
