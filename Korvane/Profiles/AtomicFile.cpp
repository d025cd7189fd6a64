#include "Korvane/Profiles/AtomicFile.h"

#include "Korvane/Profiles/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    // Closes now and reports the result; close() can be the first to report a failed write.
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

void writeAll(int fd, const QByteArray &data, const QString &path)
{
    const char *cursor = data.constData();
    qsizetype remaining = data.size();
    while (remaining > 0) {
        const ssize_t written = ::write(fd, cursor, static_cast<size_t>(remaining));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError::fromErrno(QStringLiteral("write ") + path);
        }
        cursor += written;
        remaining -= written;
    }
}

} // namespace

namespace AtomicFile {

void write(const QString &path, const QByteArray &data, int mode)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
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
        writeAll(fd.get(), data, temporaryPath);
        if (::fsync(fd.get()) != 0)
            throw SystemError::fromErrno(QStringLiteral("fsync ") + temporaryPath);
        if (fd.close() != 0)
            throw SystemError::fromErrno(QStringLiteral("close ") + temporaryPath);
        if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
            throw SystemError::fromErrno(QStringLiteral("rename ") + temporaryPath + QStringLiteral(" to ") + path);
    } catch (...) {
        ::unlink(temporary.constData());
        throw;
    }
    // The rename is done; syncing the folder only makes it durable sooner, so its failure is no failure.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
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
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError::fromErrno(QStringLiteral("read ") + path);
        }
        if (count == 0)
            break;
        content.append(buffer, count);
    }
    return content;
}

void createDirectories(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString current;
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray encoded = QFile::encodeName(current);
        if (::mkdir(encoded.constData(), 0700) == 0)
            continue;
        if (errno != EEXIST)
            throw SystemError::fromErrno(QStringLiteral("mkdir ") + current);
        struct stat info {};
        if (::stat(encoded.constData(), &info) != 0)
            throw SystemError::fromErrno(QStringLiteral("stat ") + current);
        if (!S_ISDIR(info.st_mode))
            throw SystemError(ENOTDIR, QStringLiteral("mkdir ") + current);
    }
}

void createIfMissing(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST)
        throw SystemError::fromErrno(QStringLiteral("create ") + path);
}

} // namespace AtomicFile
