/*
 * Removes, copies, renames and creates local entries. Each public function opens the parent folder
 * of its path through LocalFolderAccess and works on the last name with *at calls that do not
 * follow a final link. Removal and copy walk folders recursively. Each subfolder is opened with
 * openSeenFolder against the status just read for it, and a failure becomes a SystemError naming
 * the action and path. removeLocalTransferred removes only entries whose device and inode are in a
 * given set. copyLocalItem returns the identities it copied and how many entries it skipped.
 */
#include "Korvane/SFTP/Engine/LocalFileOperations.h"

#include "Korvane/Platform/DescriptorIO.h"
#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/SFTP/Engine/CopyName.h"
#include "Korvane/SFTP/Engine/LocalFolderAccess.h"
#include "Korvane/SFTP/Engine/LocalRaceHook.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"

#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QByteArray encoded(const QString &path)
{
    return FileNameBytes::encode(path);
}

QString below(const QString &path, const QByteArray &name)
{
    // The system calls work on name bytes; the decoded text only builds paths for messages and for
    // the next level down.
    return path + QLatin1Char('/') + FileNameBytes::decode(name);
}

bool removeTransferredIn(int parent, const QByteArray &name, const QString &path,
                         const LocalFileIdentities &transferred)
{
    struct stat status {};
    if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is already gone counts as removed.
        if (errno == ENOENT)
            return true;
        throw SystemError::fromErrno(QStringLiteral("remove ") + path);
    }
    // An entry the transfer did not take stays, and the false it returns keeps every folder above
    // it in place.
    if (!transferred.contains(LocalFileIdentity::of(status)))
        return false;
    if (!S_ISDIR(status.st_mode)) {
        if (::unlinkat(parent, name.constData(), 0) != 0)
            throw SystemError::fromErrno(QStringLiteral("remove ") + path);
        return true;
    }
    LocalRaceHook::reach(LocalRaceHook::Point::folderOpen, path);
    const FileDescriptor folder = LocalFolderAccess::openSeenFolder(parent, name, status, path);
    bool whole = true;
    for (const QByteArray &entry : LocalFolderAccess::entryNames(folder.get(), path))
        whole = removeTransferredIn(folder.get(), entry, below(path, entry), transferred) && whole;
    if (!whole)
        return false;
    if (::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0) {
        // Something appeared in it since its entries were read.
        if (errno == ENOTEMPTY || errno == EEXIST)
            return false;
        throw SystemError::fromErrno(QStringLiteral("remove ") + path);
    }
    return true;
}

void copyFileContent(int input, int destinationFolder, const QByteArray &name, const QString &source,
                     const QString &destination, mode_t mode)
{
    // O_EXCL with O_NOFOLLOW means an existing name, a link included, makes creation fail rather
    // than be written through.
    FileDescriptor output(
        ::openat(destinationFolder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!output.isOpen())
        throw SystemError::fromErrno(QStringLiteral("create ") + destination);
    std::vector<char> buffer(1 << 20);
    int error = 0;
    QString failed;
    for (;;) {
        // A count of zero means end of file; a negative count leaves the cause in errno.
        const ssize_t count = DescriptorIO::readSome(input, buffer.data(), buffer.size());
        if (count < 0) {
            error = errno;
            failed = QStringLiteral("read ") + source;
            break;
        }
        if (count == 0)
            break;
        if (!DescriptorIO::writeFull(output.get(), buffer.data(), size_t(count))) {
            error = errno;
            failed = QStringLiteral("write ") + destination;
            break;
        }
    }
    // A failed close can be the first sign of a lost write, but it is recorded only when nothing
    // failed earlier, so the first error is the one reported.
    if (output.close() != 0 && error == 0) {
        error = errno;
        failed = QStringLiteral("write ") + destination;
    }
    if (error != 0) {
        ::unlinkat(destinationFolder, name.constData(), 0);
        throw SystemError(error, failed);
    }
}

// One copy: where it goes, so that a folder being copied into what it makes is never entered.
struct CopyRun {
    LocalCopyResult result;
    // The identity of the first folder this copy made; it is set once, after the top-level
    // mkdirat.
    std::optional<LocalFileIdentity> madeRoot;
};

void skip(CopyRun &run, const QString &source, const char *why)
{
    ++run.result.skipped;
    Logger::sftp().notice(QStringLiteral("local copy: skipped %1 (%2)").arg(source, QLatin1String(why)));
}

void copyEntry(CopyRun &run, int sourceFolder, const QByteArray &sourceName, const QString &source,
               int destinationFolder, const QByteArray &destinationName, const QString &destination)
{
    struct stat status {};
    if (::fstatat(sourceFolder, sourceName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw SystemError::fromErrno(QStringLiteral("copy ") + source);
    const LocalFileIdentity identity = LocalFileIdentity::of(status);
    if (S_ISDIR(status.st_mode)) {
        // When the copy lies inside its own source, the walk meets the folder it just made; that
        // folder is skipped, not copied again.
        if (run.madeRoot && *run.madeRoot == identity) {
            skip(run, source, "the copy itself");
            return;
        }
        LocalRaceHook::reach(LocalRaceHook::Point::folderOpen, source);
        const FileDescriptor from = LocalFolderAccess::openSeenFolder(sourceFolder, sourceName, status, source);
        // The owner gets full rights so a read-only source folder can still be filled: 0555 is
        // made 0755, then set back to 0555 below.
        if (::mkdirat(destinationFolder, destinationName.constData(), (status.st_mode & 07777) | S_IRWXU) != 0)
            throw SystemError::fromErrno(QStringLiteral("create ") + destination);
        const FileDescriptor to(
            ::openat(destinationFolder, destinationName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat made {};
        // The new folder is opened and stat'ed to learn the identity of what mkdirat actually
        // made.
        if (!to.isOpen() || ::fstat(to.get(), &made) != 0)
            throw SystemError::fromErrno(QStringLiteral("open the folder ") + destination);
        if (!run.madeRoot)
            run.madeRoot = LocalFileIdentity::of(made);
        for (const QByteArray &name : LocalFolderAccess::entryNames(from.get(), source))
            copyEntry(run, from.get(), name, below(source, name), to.get(), name, below(destination, name));
        // The owner's bits were widened while the folder filled; now it gets its own.
        if ((status.st_mode & S_IRWXU) != S_IRWXU && ::fchmod(to.get(), status.st_mode & 07777) != 0)
            throw SystemError::fromErrno(QStringLiteral("set the rights of ") + destination);
        run.result.copied.insert(identity);
    } else if (S_ISLNK(status.st_mode)) {
        // The link may have changed since it was looked at; the 4096 extra bytes leave room, and
        // reading size - 1 keeps a byte for the terminator that readlinkat does not write.
        std::vector<char> target(size_t(status.st_size) + 1 + 4096);
        const ssize_t length = ::readlinkat(sourceFolder, sourceName.constData(), target.data(), target.size() - 1);
        if (length < 0)
            throw SystemError::fromErrno(QStringLiteral("read the link ") + source);
        target[size_t(length)] = '\0';
        if (::symlinkat(target.data(), destinationFolder, destinationName.constData()) != 0)
            throw SystemError::fromErrno(QStringLiteral("create ") + destination);
        run.result.copied.insert(identity);
    } else if (S_ISREG(status.st_mode)) {
        LocalRaceHook::reach(LocalRaceHook::Point::copiedFileOpen, source);
        // A closed descriptor means the name no longer holds the file that was stat'ed, so it is
        // skipped.
        const FileDescriptor input = LocalFolderAccess::openRegularFileIn(sourceFolder, sourceName, identity, source);
        if (!input.isOpen()) {
            skip(run, source, "no longer the file that was looked at");
            return;
        }
        copyFileContent(input.get(), destinationFolder, destinationName, source, destination, status.st_mode & 07777);
        run.result.copied.insert(identity);
    } else {
        // Devices, sockets and FIFOs are counted as skipped, not copied.
        skip(run, source, "a special file");
    }
}

bool isTaken(const QString &path)
{
    struct stat status {};
    // lstat does not follow links, so a dangling link still counts as taking the name.
    return ::lstat(encoded(path).constData(), &status) == 0;
}

} // namespace

QString appendLocalPath(const QString &directory, const QString &name)
{
    // A directory that already ends in a slash gets no second one: "/" with "a" gives "/a".
    if (directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

void removeLocalEntryIn(int folder, const QByteArray &name, const QString &path)
{
    struct stat status {};
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw SystemError::fromErrno(QStringLiteral("remove ") + path);
    if (S_ISDIR(status.st_mode)) {
        LocalRaceHook::reach(LocalRaceHook::Point::folderOpen, path);
        const FileDescriptor opened = LocalFolderAccess::openSeenFolder(folder, name, status, path);
        for (const QByteArray &entry : LocalFolderAccess::entryNames(opened.get(), path))
            removeLocalEntryIn(opened.get(), entry, below(path, entry));
        // Fails if something appeared in the folder after its entries were read and removed.
        if (::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0)
            throw SystemError::fromErrno(QStringLiteral("remove ") + path);
    } else if (::unlinkat(folder, name.constData(), 0) != 0) {
        throw SystemError::fromErrno(QStringLiteral("remove ") + path);
    }
}

void removeLocalItem(const QString &path)
{
    QByteArray name;
    const FileDescriptor parent = LocalFolderAccess::openParent(path, name);
    removeLocalEntryIn(parent.get(), name, path);
}

bool removeLocalTransferred(const QString &path, const LocalFileIdentities &transferred)
{
    QByteArray name;
    const FileDescriptor parent = LocalFolderAccess::openParent(path, name);
    return removeTransferredIn(parent.get(), name, path, transferred);
}

LocalCopyResult copyLocalItem(const QString &source, const QString &destination)
{
    QByteArray sourceName;
    QByteArray destinationName;
    const FileDescriptor sourceParent = LocalFolderAccess::openParent(source, sourceName);
    const FileDescriptor destinationParent = LocalFolderAccess::openParent(destination, destinationName);
    struct stat status {};
    // An existing destination stops the copy with EEXIST before anything is written.
    if (::fstatat(destinationParent.get(), destinationName.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        throw SystemError(EEXIST, QStringLiteral("copy to ") + destination);
    if (::fstatat(sourceParent.get(), sourceName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw SystemError::fromErrno(QStringLiteral("copy ") + source);
    // Decided on the folders themselves, not their names: a link, or a pane moved into the source meanwhile, reaches
    // the same folder under another path.
    if (S_ISDIR(status.st_mode) &&
        LocalFolderAccess::isOrLiesIn(destinationParent.get(), LocalFileIdentity::of(status)))
        throw SFTPServiceError(SFTPServiceError::Case::folderIntoItself, FileNameBytes::decode(sourceName));
    CopyRun run;
    // The run starts with no madeRoot; the first folder this call creates becomes its root.
    copyEntry(run, sourceParent.get(), sourceName, source, destinationParent.get(), destinationName, destination);
    return run.result;
}

QString renameLocalItem(const QString &path, const QString &newName)
{
    QByteArray name;
    const FileDescriptor parent = LocalFolderAccess::openParent(path, name);
    const QString destination = appendLocalPath(QFileInfo(path).path(), newName);
    // RENAME_NOREPLACE makes an existing newName fail with EEXIST rather than be replaced; the
    // entry stays in the same parent folder.
    if (::renameat2(parent.get(), name.constData(), parent.get(), encoded(newName).constData(), RENAME_NOREPLACE) != 0)
        throw SystemError::fromErrno(QStringLiteral("rename ") + path + QStringLiteral(" to ") + destination);
    return destination;
}

QString createLocalDirectoryNamed(const QString &name, const QString &directory)
{
    const QString path = appendLocalPath(directory, name);
    // The 0777 rights are narrowed by the process umask; unlike the functions above, this call
    // resolves the whole path text.
    if (::mkdir(encoded(path).constData(), 0777) != 0)
        throw SystemError::fromErrno(QStringLiteral("create the folder ") + path);
    return path;
}

QString uniqueLocalNameIn(const QString &wanted, const QString &directory)
{
    // firstFreeName checks each candidate name through isTaken against the full path in the
    // directory.
    return firstFreeName(wanted, [&](const QString &name) { return isTaken(appendLocalPath(directory, name)); });
}
