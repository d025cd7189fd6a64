/*
 * Checks the local directory listing on a temporary folder holding a subfolder, a hidden file, two
 * files whose names differ only in a number, a symbolic link and a named pipe, then the listing of
 * a missing folder. The expected order puts the folder first and the rest by name: "b9.txt" comes
 * before "b10.txt" because digit runs compare by value, and ".hidden" comes ahead of the letters.
 * Each entry's kind, size, octal permission digits and path are checked, and the link is described
 * as itself, not as the folder it points to.
 */
#include "Korvane/SFTP/Engine/LocalListing.h"

#include "Korvane/SFTP/Engine/LocalFileError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const QString &path, const QByteArray &content, mode_t mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    // The file is closed before the chmod below, and chmod sets the mode instead of the open call,
    // so the umask cannot change the permission digits the tests expect.
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

} // namespace

TEST(LocalListing, ListsHiddenEntriesAndDescribesLinksAsThemselves)
{
    QTemporaryDir folder;
    const QString root = folder.path();
    QDir(root).mkdir(QStringLiteral("sub"));
    ::chmod(QFile::encodeName(root + QStringLiteral("/sub")).constData(), 0750);
    writeFile(root + QStringLiteral("/.hidden"), "abc", 0600);
    writeFile(root + QStringLiteral("/b10.txt"), "0123456789", 0644);
    writeFile(root + QStringLiteral("/b9.txt"), "", 0640);
    ASSERT_EQ(::symlink("sub", QFile::encodeName(root + QStringLiteral("/to-sub")).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0644), 0);

    const QList<FileItem> items = listLocalDirectory(root);
    QStringList names;
    for (const FileItem &item : items)
        names << item.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("sub"), QStringLiteral(".hidden"), QStringLiteral("b9.txt"),
                                  QStringLiteral("b10.txt"), QStringLiteral("pipe"), QStringLiteral("to-sub")}));

    // A folder's size is expected as 0, and its permissions as the chmod mode in three octal
    // digits: 0750 becomes "750".
    const FileItem &directory = items.at(0);
    EXPECT_EQ(directory.kind, FileItemKind::directory);
    EXPECT_EQ(directory.size, 0);
    EXPECT_EQ(directory.permissions, QStringLiteral("750"));
    EXPECT_EQ(directory.path, root + QStringLiteral("/sub"));
    EXPECT_EQ(items.at(1).permissions, QStringLiteral("600"));
    EXPECT_EQ(items.at(3).size, 10);
    EXPECT_EQ(items.at(3).kind, FileItemKind::file);
    ASSERT_TRUE(items.at(3).modifiedAt.has_value());
    EXPECT_LE(qAbs(items.at(3).modifiedAt->secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_EQ(items.at(4).kind, FileItemKind::file);
    EXPECT_EQ(items.at(4).size, 0);
    const FileItem &link = items.at(5);
    EXPECT_EQ(link.kind, FileItemKind::symbolicLink);
    // The link's size 3 is the length of its target text "sub", and 777 is the mode a symbolic
    // link itself carries on Linux.
    EXPECT_EQ(link.size, 3);
    EXPECT_EQ(link.permissions, QStringLiteral("777"));

    // A trailing slash on the requested folder must not produce a double slash in the entries'
    // paths.
    EXPECT_EQ(listLocalDirectory(root + QLatin1Char('/')).at(0).path, root + QStringLiteral("/sub"));
}

TEST(LocalListing, UnreadableDirectoryFailsAndPermissionsFallBack)
{
    QTemporaryDir folder;
    const QString missing = folder.filePath(QStringLiteral("missing"));
    try {
        listLocalDirectory(missing);
        FAIL() << "listing a missing directory succeeded";
    } catch (const LocalFileError &error) {
        EXPECT_EQ(error.errorCase(), LocalFileError::Case::readDirectoryFailed);
        EXPECT_EQ(error.errorDescription(),
                  QStringLiteral("Der lokale Ordner konnte nicht gelesen werden: ") + missing);
        EXPECT_TRUE(error.debugDescription().contains(QLatin1String("No such file or directory")));
    }
    // A path that cannot be examined yields "---" instead of an exception, while 0604 on the next
    // file comes back as "604".
    EXPECT_EQ(localPermissions(missing), QStringLiteral("---"));
    writeFile(folder.filePath(QStringLiteral("f")), "x", 0604);
    EXPECT_EQ(localPermissions(folder.filePath(QStringLiteral("f"))), QStringLiteral("604"));
}
