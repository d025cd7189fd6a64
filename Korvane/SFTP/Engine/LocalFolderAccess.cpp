/*
 * Opens folders and files relative to folder descriptors that are already open, and checks by
 * identity that what it opened is what an earlier look saw, so a name replaced in between is
 * refused instead of followed. openParent turns a path into a folder descriptor plus the last
 * name's bytes. openSeenFolder and openRegularFileIn go down one name at a time from such a
 * descriptor, entryNames lists one, and isOrLiesIn walks up from one through "..". Each descriptor
 * is opened close-on-exec, and failures other than the skips of openRegularFileIn throw
 * SystemError.
 */
#include "Korvane/SFTP/Engine/LocalFolderAccess.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Profiles/SystemError.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// Lets unique_ptr close the DIR stream, which also closes the descriptor the stream was made from.
struct DirectoryCloser {
    void operator()(DIR *directory) const { ::closedir(directory); }
};

} // namespace

namespace LocalFolderAccess {

FileDescriptor openParent(const QString &path, QByteArray &name)
{
    QByteArray bytes = FileNameBytes::encode(path);
    // Drops trailing slashes but keeps a lone "/", so "/a/b//" becomes "/a/b".
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    const qsizetype slash = bytes.lastIndexOf('/');
    name = slash < 0 ? bytes : bytes.mid(slash + 1);
    // "/" reduces to an empty name here and fails; "." and ".." name no entry of their own in a
    // parent.
    if (name.isEmpty() || name == "." || name == "..")
        throw SystemError(EINVAL, QStringLiteral("use ") + path);
    // "b" opens ".", "/b" opens "/", and "/a/b" opens "/a".
    const QByteArray parent = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : bytes.left(slash);
    FileDescriptor folder(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        throw SystemError::fromErrno(QStringLiteral("open the folder ") + FileNameBytes::decode(parent));
    return folder;
}

FileDescriptor openSeenFolder(int parent, const QByteArray &name, const struct stat &seen, const QString &path)
{
    // O_NOFOLLOW makes a name that is now a link fail with ELOOP, and O_DIRECTORY makes any other
    // non-folder fail with ENOTDIR.
    FileDescriptor folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen())
        throw SystemError::fromErrno(QStringLiteral("open the folder ") + path);
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0)
        throw SystemError::fromErrno(QStringLiteral("inspect the folder ") + path);
    // The status of the opened descriptor is compared with the earlier look, so another folder put
    // under the same name meanwhile throws ESTALE.
    if (LocalFileIdentity::of(status) != LocalFileIdentity::of(seen))
        throw SystemError(ESTALE, QStringLiteral("open the folder ") + path + QStringLiteral(", replaced meanwhile"));
    return folder;
}

std::vector<QByteArray> entryNames(int folder, const QString &path)
{
    // Works on a duplicate because closing the fdopendir stream closes its descriptor; `folder`
    // stays open for the caller.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        throw SystemError::fromErrno(QStringLiteral("read the folder ") + path);
    std::unique_ptr<DIR, DirectoryCloser> handle(::fdopendir(copy));
    if (!handle) {
        // errno is saved before close() can change it, and the copy is closed by hand because no
        // stream owns it yet.
        const int error = errno;
        ::close(copy);
        throw SystemError(error, QStringLiteral("read the folder ") + path);
    }
    // The copy shares its position with `folder`: start at the beginning whatever was read before.
    ::rewinddir(handle.get());
    std::vector<QByteArray> names;
    for (;;) {
        // readdir returns null both at the end and on error; resetting errno to 0 tells the two
        // apart.
        errno = 0;
        const dirent *entry = ::readdir(handle.get());
        if (!entry) {
            if (errno != 0)
                throw SystemError::fromErrno(QStringLiteral("read the folder ") + path);
            return names;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
}

// Compares each folder with `identity` while stepping up through "..". For the folder /a/b/c and
// the identity of /a, it checks c, then b, then a, and returns true.
bool isOrLiesIn(int folder, const LocalFileIdentity &identity)
{
    // A duplicate, so that reassigning `current` in the loop never closes the caller's descriptor.
    FileDescriptor current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    struct stat status {};
    if (!current.isOpen() || ::fstat(current.get(), &status) != 0)
        throw SystemError::fromErrno(QStringLiteral("inspect a folder"));
    for (;;) {
        if (LocalFileIdentity::of(status) == identity)
            return true;
        // Only passed through, never read: a parent the user may enter but not list (/home at 0711) still counts.
        FileDescriptor parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat parentStatus {};
        if (!parent.isOpen() || ::fstat(parent.get(), &parentStatus) != 0)
            throw SystemError::fromErrno(QStringLiteral("inspect a parent folder"));
        // The root is its own parent.
        if (LocalFileIdentity::of(parentStatus) == LocalFileIdentity::of(status))
            return false;
        current = std::move(parent);
        status = parentStatus;
    }
}

FileDescriptor openRegularFileIn(int folder, const QByteArray &name, const std::optional<LocalFileIdentity> &expected,
                                 const QString &path)
{
    FileDescriptor file(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) {
        // A link now, or gone since it was looked at.
        if (errno == ELOOP || errno == ENOENT || errno == ENXIO)
            return {};
        throw SystemError::fromErrno(QStringLiteral("open ") + path);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        throw SystemError::fromErrno(QStringLiteral("inspect ") + path);
    // A pipe or device that opened without blocking is turned away here, as is, when `expected` is
    // set, another regular file under the name.
    if (!S_ISREG(status.st_mode) || (expected && *expected != LocalFileIdentity::of(status)))
        return {};
    // Non-blocking mode was needed only for the open; clearing it lets the later reads block as
    // usual.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw SystemError::fromErrno(QStringLiteral("open ") + path);
    return file;
}

} // namespace LocalFolderAccess
