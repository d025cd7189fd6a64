// What a tree download holds of the tree, while it runs and in what it hands to a move afterwards: its entries as
// names, each with its folder, so that the memory grows with their number and not with their depth.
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
    const DerivedSshd madeUp(sshd, {QStringLiteral("Subsystem sftp /usr/bin/python3 ") + madeUpTreesSftpServer(sshd)});
    QTemporaryDir folder;
    const std::unique_ptr<SFTPService> connected =
        SFTPKeyLogin::connect(sshd, madeUp.port(), folder.filePath(QStringLiteral("known_hosts")));
    SFTPService &service = *connected;

    FileItem item;
    item.name = QStringLiteral("kette-%1-%2-%3").arg(levels).arg(nameLength).arg(files);
    item.path = QLatin1Char('/') + item.name;
    item.kind = FileItemKind::directory;
    const QString target = folder.filePath(QStringLiteral("ziel"));
    QDir().mkpath(target);
    auto transferred = std::make_shared<RemoteTreeTransferred>();
    auto peak = std::make_shared<HeapPeak>();
    const DirectoryProgress progress = [peak](const DirectoryTransferProgress &) { peak->sample(); };
    EXPECT_EQ(runTask(service.downloadDirectory(item, target, progress, {}, transferred)),
              (DirectoryTransferResult{files, levels + 1, 0}));
    peak->sample();
    EXPECT_LT(peak->aboveStart(), bound) << peak->aboveStart();
    EXPECT_EQ(transferred->files.size(), files);
    EXPECT_EQ(transferred->directories.size(), levels);
    const qsizetype bottom = transferred->folders.size() - 1;
    EXPECT_EQ(transferred->relativePath(bottom).size(), levels * (nameLength + 1) - 1);
    EXPECT_TRUE(transferred->files.contains({bottom, QStringLiteral("2999")}));

    // Far below, beyond the length of a path the system takes: removed relative to each folder.
    service.removeLocal(target + QLatin1Char('/') + item.name);
}
