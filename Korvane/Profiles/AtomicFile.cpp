/*
 * Wraps POSIX calls for the stores. write() fills a hidden temporary file in the target folder,
 * syncs and closes it, then renames it over the target. readIfExists() reads a file whole.
 * createDirectories() and createIfMissing() create owner-only folders and empty files. Each
 * failure is thrown as a SystemError that carries errno and an English description of the action.
 */
#include "Korvane/Profiles/AtomicFile.h"

#include "Korvane/Platform/DescriptorIO.h"
#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Profiles/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

void write(const QString &path, const QByteArray &data, int mode)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // For /x/profiles.json the template is /x/.profiles.json.XXXXXX. Keeping it in the same folder
    // keeps the rename on one file system, and the leading dot hides the file.
    QByteArray temporary =
        QFile::encodeName(folder + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    // mkostemp creates the file with mode 0600.
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        throw SystemError::fromErrno(QStringLiteral("create a temporary file in ") + folder);
    const QString temporaryPath = QFile::decodeName(temporary);
    // A narrow umask could leave the owner without write access to the new file; it must read `mode` exactly.
    if (::fchmod(fd.get(), static_cast<mode_t>(mode & 0700)) != 0) {
        ::unlink(temporary.constData());
        throw SystemError::fromErrno(QStringLiteral("chmod ") + QFile::decodeName(temporary));
    }
    try {
        if (!DescriptorIO::writeFull(fd.get(), data.constData(), size_t(data.size())))
            throw SystemError::fromErrno(QStringLiteral("write ") + temporaryPath);
        // The sync happens before the rename, so the name never points at data that is not yet on
        // disk.
        if (::fsync(fd.get()) != 0)
            throw SystemError::fromErrno(QStringLiteral("fsync ") + temporaryPath);
        // The close is checked because it can still report a write error.
        if (fd.close() != 0)
            throw SystemError::fromErrno(QStringLiteral("close ") + temporaryPath);
        if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
            throw SystemError::fromErrno(QStringLiteral("rename ") + temporaryPath + QStringLiteral(" to ") + path);
    } catch (...) {
        ::unlink(temporary.constData());
        throw;
    }
    // The rename is done; syncing the folder only makes it durable sooner, so its failure is no failure.
    const FileDescriptor folderFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.isOpen())
        ::fsync(folderFd.get());
}

std::optional<QByteArray> readIfExists(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    FileDescriptor fd(::open(encoded.constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // A path through a regular file (ENOTDIR) names no file either.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw SystemError::fromErrno(QStringLiteral("open ") + path);
    }
    QByteArray content;
    char buffer[65536];
    for (;;) {
        // The loop stops at the first read shorter than the buffer. An empty file yields an empty
        // array, not nullopt.
        const ssize_t count = DescriptorIO::readFull(fd.get(), buffer, sizeof buffer);
        if (count < 0)
            throw SystemError::fromErrno(QStringLiteral("read ") + path);
        content.append(buffer, count);
        if (size_t(count) < sizeof buffer)
            break;
    }
    return content;
}

void createDirectories(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString current;
    // For /home/a/b the walk tries /home, then /home/a, then /home/a/b. Folders that already exist
    // keep their modes.
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray encoded = QFile::encodeName(current);
        if (::mkdir(encoded.constData(), 0700) == 0)
            continue;
        if (errno != EEXIST)
            throw SystemError::fromErrno(QStringLiteral("mkdir ") + current);
        struct stat info {};
        // stat follows links, so a link to a folder counts as a folder.
        if (::stat(encoded.constData(), &info) != 0)
            throw SystemError::fromErrno(QStringLiteral("stat ") + current);
        if (!S_ISDIR(info.st_mode))
            throw SystemError(ENOTDIR, QStringLiteral("mkdir ") + current);
    }
}

void createIfMissing(const QString &path)
{
    // O_EXCL makes the existence test and the creation one step. A link already at the path counts
    // as existing and is left alone.
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.isOpen())
        return;
    if (errno != EEXIST)
        throw SystemError::fromErrno(QStringLiteral("create ") + path);
}

} // namespace AtomicFile
