#include "Korvane/SFTP/Engine/LocalFileOperations.h"

#include "Korvane/Platform/DescriptorIO.h"
#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Profiles/SystemError.h"
#include "Korvane/SFTP/Engine/CopyName.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QByteArray encoded(const QString &path)
{
    return FileNameBytes::encode(path);
}

struct DirectoryCloser {
    void operator()(DIR *directory) const { ::closedir(directory); }
};

std::vector<QByteArray> entryNames(const QByteArray &directory)
{
    std::unique_ptr<DIR, DirectoryCloser> handle(::opendir(directory.constData()));
    if (!handle)
        throw SystemError::fromErrno(QStringLiteral("open the folder ") + FileNameBytes::decode(directory));
    std::vector<QByteArray> names;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(handle.get());
        if (!entry) {
            if (errno != 0)
                throw SystemError::fromErrno(QStringLiteral("read the folder ") + FileNameBytes::decode(directory));
            return names;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
}

void removeTree(const QByteArray &path)
{
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        throw SystemError::fromErrno(QStringLiteral("remove ") + FileNameBytes::decode(path));
    if (S_ISDIR(status.st_mode)) {
        for (const QByteArray &name : entryNames(path))
            removeTree(path + '/' + name);
        if (::rmdir(path.constData()) != 0)
            throw SystemError::fromErrno(QStringLiteral("remove ") + FileNameBytes::decode(path));
    } else if (::unlink(path.constData()) != 0) {
        throw SystemError::fromErrno(QStringLiteral("remove ") + FileNameBytes::decode(path));
    }
}

void copyFileContent(const QByteArray &source, const QByteArray &destination, mode_t mode)
{
    const FileDescriptor input(::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!input.isOpen())
        throw SystemError::fromErrno(QStringLiteral("open ") + FileNameBytes::decode(source));
    FileDescriptor output(::open(destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!output.isOpen())
        throw SystemError::fromErrno(QStringLiteral("create ") + FileNameBytes::decode(destination));
    std::vector<char> buffer(1 << 20);
    int error = 0;
    QString failed;
    for (;;) {
        const ssize_t count = DescriptorIO::readSome(input.get(), buffer.data(), buffer.size());
        if (count < 0) {
            error = errno;
            failed = QStringLiteral("read ") + FileNameBytes::decode(source);
            break;
        }
        if (count == 0)
            break;
        if (!DescriptorIO::writeFull(output.get(), buffer.data(), size_t(count))) {
            error = errno;
            failed = QStringLiteral("write ") + FileNameBytes::decode(destination);
            break;
        }
    }
    if (output.close() != 0 && error == 0) {
        error = errno;
        failed = QStringLiteral("write ") + FileNameBytes::decode(destination);
    }
    if (error != 0) {
        ::unlink(destination.constData());
        throw SystemError(error, failed);
    }
}

void copyTree(const QByteArray &source, const QByteArray &destination)
{
    struct stat status {};
    if (::lstat(source.constData(), &status) != 0)
        throw SystemError::fromErrno(QStringLiteral("copy ") + FileNameBytes::decode(source));
    if (S_ISDIR(status.st_mode)) {
        if (::mkdir(destination.constData(), status.st_mode & 07777) != 0)
            throw SystemError::fromErrno(QStringLiteral("create ") + FileNameBytes::decode(destination));
        for (const QByteArray &name : entryNames(source))
            copyTree(source + '/' + name, destination + '/' + name);
    } else if (S_ISLNK(status.st_mode)) {
        std::vector<char> target(size_t(status.st_size) + 1 + 4096);
        const ssize_t length = ::readlink(source.constData(), target.data(), target.size() - 1);
        if (length < 0)
            throw SystemError::fromErrno(QStringLiteral("read the link ") + FileNameBytes::decode(source));
        target[size_t(length)] = '\0';
        if (::symlink(target.data(), destination.constData()) != 0)
            throw SystemError::fromErrno(QStringLiteral("create ") + FileNameBytes::decode(destination));
    } else if (S_ISREG(status.st_mode)) {
        copyFileContent(source, destination, status.st_mode & 07777);
    } else {
        throw SystemError(ENOTSUP, QStringLiteral("copy the special file ") + FileNameBytes::decode(source));
    }
}

bool isTaken(const QString &path)
{
    struct stat status {};
    return ::lstat(encoded(path).constData(), &status) == 0;
}

} // namespace

QString appendLocalPath(const QString &directory, const QString &name)
{
    if (directory.endsWith(QLatin1Char('/')))
        return directory + name;
    return directory + QLatin1Char('/') + name;
}

void removeLocalItem(const QString &path)
{
    removeTree(encoded(path));
}

void copyLocalItem(const QString &source, const QString &destination)
{
    if (isTaken(destination))
        throw SystemError(EEXIST, QStringLiteral("copy to ") + destination);
    copyTree(encoded(source), encoded(destination));
}

QString renameLocalItem(const QString &path, const QString &newName)
{
    const QString destination = appendLocalPath(QFileInfo(path).path(), newName);
    if (::renameat2(AT_FDCWD, encoded(path).constData(), AT_FDCWD, encoded(destination).constData(),
                    RENAME_NOREPLACE) != 0)
        throw SystemError::fromErrno(QStringLiteral("rename ") + path + QStringLiteral(" to ") + destination);
    return destination;
}

QString createLocalDirectoryNamed(const QString &name, const QString &directory)
{
    const QString path = appendLocalPath(directory, name);
    if (::mkdir(encoded(path).constData(), 0777) != 0)
        throw SystemError::fromErrno(QStringLiteral("create the folder ") + path);
    return path;
}

QString uniqueLocalNameIn(const QString &wanted, const QString &directory)
{
    return firstFreeName(wanted, [&](const QString &name) { return isTaken(appendLocalPath(directory, name)); });
}
