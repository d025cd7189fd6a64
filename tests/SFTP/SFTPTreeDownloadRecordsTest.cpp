// What a tree download holds of the tree, while it runs and in what it hands to a move afterwards, and what the removal
// of what arrived holds: the entries as names, each with its folder, so that the memory grows with their number and
// not with their depth.
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "support/HeapPeak.h"
#include "support/MadeUpChain.h"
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

// A chain of 60 folders of 250-byte names (paths of 15,000 characters) with 1,000 empty files at its bottom and 20 in
// every folder above it, removed on the server once it arrived. A removal that kept every file's path until its end
// took some 30 MB above its start here with the files at the bottom alone (150 MB with 5,000); holding the names with
// their folder, letting them go as the folder's turn passes, and making a path only for the requests that go out, a
// few MB. The heap is sampled every millisecond while the removal runs.
TEST(SFTPTreeDownloadRecords, TheRemovalOfWhatArrivedTakesMemoryForItsNamesNotItsPaths)
{
    KORVANE_REQUIRE_SSHD(sshd);
    constexpr int levels = 60;
    constexpr int nameLength = 250;
    constexpr int files = 1000;
    constexpr int filesAbove = 20;
    constexpr size_t bound = 16 * 1024 * 1024;
    MadeUpChain chain(sshd, levels, nameLength, files, filesAbove);
    EXPECT_EQ(chain.download({}), (DirectoryTransferResult{files + levels * filesAbove, levels + 1, 0}));

    HeapPeak peak;
    {
        const HeapSampler sampler(peak);
        EXPECT_TRUE(runTask(chain.service->removeRemoteTransferred(chain.item.path, chain.transferred)));
    }
    EXPECT_LT(peak.aboveStart(), bound) << peak.aboveStart();
}
