/*
 * Moves and replaces local entries. startLocalMove tries a rename that never replaces and, across
 * file systems, copies with copyLocalItem, taking the destination back when the copy fails or left
 * entries out. moveLocalItem then removes only the copied entries of the source. replaceLocalItem
 * puts a staged entry from the same folder in the place of the destination. It uses an atomic
 * exchange where the file system has one, otherwise a plain rename or a step aside under a hidden
 * random name, and then removes the old entry. replaceLocalItemByCopy and discardLocalCopy remove
 * a staged copy that did not take its place.
 */
#include "Korvane/SFTP/Engine/LocalMove.h"

#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/SFTP/Engine/LocalFileOperations.h"
#include "Korvane/SFTP/Engine/LocalFolderAccess.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// lstat, so a dangling link counts as existing.
bool exists(const QByteArray &path)
{
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0;
}

// 64 random bits in hex behind a leading dot, so the name is hidden. A taken name is caught by the
// check in temporaryLocalPath, or by RENAME_NOREPLACE in replaceLocalItem.
QByteArray temporaryName()
{
    return QByteArrayLiteral(".korvane-") + QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
           QByteArrayLiteral(".part");
}

} // namespace

LocalMoveStart startLocalMove(const QString &source, const QString &destination)
{
    const QByteArray from = FileNameBytes::encode(source);
    const QByteArray to = FileNameBytes::encode(destination);
    // RENAME_NOREPLACE fails with EEXIST instead of overwriting, so an existing destination is
    // never replaced here.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return {true, {}};
    // Only EXDEV, another file system, falls back to copying; any other error, EEXIST included,
    // ends the move.
    if (errno != EXDEV)
        throw SystemError::fromErrno(QStringLiteral("move ") + source + QStringLiteral(" to ") + destination);
    // Another file system: the source goes only once its copy is complete, and a copy that failed goes again (the
    // destination was free: the copy refuses an existing one).
    const auto takeBack = [&] {
        // Nothing is removed when the copy created nothing.
        if (!exists(to))
            return;
        // A failed removal is ignored, so that the copy's own error is the one rethrown.
        try {
            removeLocalItem(destination);
        } catch (...) {
        }
    };
    LocalCopyResult copy;
    try {
        copy = copyLocalItem(source, destination);
    } catch (const SystemError &error) {
        // An EEXIST failure is taken to mean that the destination was there before, so it is left
        // alone.
        if (error.code() != EEXIST)
            takeBack();
        throw;
    }
    // A special file left out would stay behind at the source, so the copy is undone and the move
    // refused with ENOTSUP.
    if (copy.skipped != 0) {
        takeBack();
        throw SystemError(ENOTSUP, QStringLiteral("move ") + source + QStringLiteral(", which holds special files"));
    }
    return {false, std::move(copy.copied)};
}

bool moveLocalItem(const QString &source, const QString &destination)
{
    const LocalMoveStart start = startLocalMove(source, destination);
    if (start.renamed)
        return true;
    try {
        // Removes only the entries the copy recorded; it returns false when something that
        // appeared in the source meanwhile stayed.
        return removeLocalTransferred(source, start.copied);
    } catch (...) {
        // The copy is whole; the source may be only a part of it now.
        std::rethrow_exception(SFTPServiceError::sourceRemovalStoppedOr(destination, std::current_exception()));
    }
}

void replaceLocalItem(const QString &staged, const QString &destination)
{
    // Once the new entry stands, what fails is the old one's removal, under the name it has then.
    const auto removeOld = [&](int folder, const QByteArray &name) {
        // The old entry now lies under the staged or aside name, so the path named in errors is
        // rebuilt in the destination's folder.
        const QString old = appendLocalPath(QFileInfo(destination).path(), FileNameBytes::decode(name));
        try {
            removeLocalEntryIn(folder, name, old);
        } catch (...) {
            Logger::sftp().error(QStringLiteral("replace: what is left of the old entry of ") + destination +
                                 QStringLiteral(" stays under ") + old);
            throw SFTPServiceError::oldEntryNotRemoved(destination, old, std::current_exception());
        }
    };
    QByteArray stagedName;
    QByteArray name;
    // Both parents are opened and compared, because the renames below work by name within one
    // folder descriptor; a staged entry in another folder is refused with EXDEV.
    const FileDescriptor folder = LocalFolderAccess::openParent(destination, name);
    {
        const FileDescriptor stagedFolder = LocalFolderAccess::openParent(staged, stagedName);
        struct stat one {};
        struct stat other {};
        if (::fstat(folder.get(), &one) != 0 || ::fstat(stagedFolder.get(), &other) != 0)
            throw SystemError::fromErrno(QStringLiteral("inspect the folder of ") + destination);
        if (LocalFileIdentity::of(one) != LocalFileIdentity::of(other))
            throw SystemError(EXDEV, QStringLiteral("replace ") + destination + QStringLiteral(" from another folder"));
    }
    const QString failed = QStringLiteral("move ") + staged + QStringLiteral(" to ") + destination;
    const char *from = stagedName.constData();
    const char *to = name.constData();
    // RENAME_EXCHANGE swaps both names atomically. ENOENT is taken as the destination being
    // absent, and a non-replacing rename follows, which also fails if the staged entry is missing.
    // EINVAL or ENOSYS means there is no exchange.
    if (::renameat2(folder.get(), from, folder.get(), to, RENAME_EXCHANGE) == 0) {
        // The new entry stands; the old one waits under the staged name.
        removeOld(folder.get(), stagedName);
        return;
    }
    if (errno == ENOENT) {
        if (::renameat2(folder.get(), from, folder.get(), to, RENAME_NOREPLACE) != 0)
            throw SystemError::fromErrno(failed);
        return;
    }
    if (errno != EINVAL && errno != ENOSYS)
        throw SystemError::fromErrno(failed);
    // No exchange on this file system.
    struct stat old {};
    struct stat fresh {};
    if (::fstatat(folder.get(), to, &old, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(folder.get(), from, &fresh, AT_SYMLINK_NOFOLLOW) != 0)
        throw SystemError::fromErrno(failed);
    // rename(2) replaces a non-directory in one step but cannot put a directory over a non-empty
    // one or mix a file with a directory, so any directory on either side goes aside first.
    if (!S_ISDIR(old.st_mode) && !S_ISDIR(fresh.st_mode)) {
        if (::renameat(folder.get(), from, folder.get(), to) != 0)
            throw SystemError::fromErrno(failed);
        return;
    }
    const QByteArray aside = temporaryName();
    // From this rename until the next one, nothing stands under the destination's name.
    if (::renameat2(folder.get(), to, folder.get(), aside.constData(), RENAME_NOREPLACE) != 0)
        throw SystemError::fromErrno(failed);
    if (::renameat2(folder.get(), from, folder.get(), to, RENAME_NOREPLACE) != 0) {
        const SystemError error = SystemError::fromErrno(failed);
        // If the new entry cannot go in, the old one is moved back. If that fails too, it stays
        // under the aside name and is logged, and the first error is thrown.
        if (::renameat2(folder.get(), aside.constData(), folder.get(), to, RENAME_NOREPLACE) != 0)
            Logger::sftp().error(QStringLiteral("replace: the old entry stays under ") + FileNameBytes::decode(aside) +
                                 QStringLiteral(" beside ") + destination);
        throw error;
    }
    removeOld(folder.get(), aside);
}

void replaceLocalItemByCopy(const QString &staged, const QString &destination)
{
    try {
        replaceLocalItem(staged, destination);
    } catch (...) {
        // A staged copy is discarded only when the new entry does not already stand; after the
        // exchange, the staged name may hold the old entry.
        if (!SFTPServiceError::newEntryStands(std::current_exception()))
            discardLocalCopy(staged);
        throw;
    }
}

void discardLocalCopy(const QString &staged)
{
    // A staged path that was never created, or is already gone, needs nothing.
    if (!exists(FileNameBytes::encode(staged)))
        return;
    try {
        removeLocalItem(staged);
    } catch (...) {
        Logger::sftp().error(QStringLiteral("the copy that did not take its place stays at ") + staged +
                             QStringLiteral(": ") + ErrorDescription::of(std::current_exception()).generic);
    }
}

QString temporaryLocalPath(const QString &directory)
{
    // Tries random names until one is free; it is free only at the moment of the check.
    for (;;) {
        const QString path = appendLocalPath(directory, QString::fromLatin1(temporaryName()));
        if (!exists(FileNameBytes::encode(path)))
            return path;
    }
}
