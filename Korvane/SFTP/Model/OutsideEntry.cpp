#include "Korvane/SFTP/Model/OutsideEntry.h"

#include "Korvane/Platform/FileNameBytes.h"

#include <sys/stat.h>
#include <unistd.h>

OutsideEntry OutsideEntry::examine(const QString &path)
{
    OutsideEntry entry;
    const QByteArray name = FileNameBytes::encode(path);
    struct stat own {};
    if (::lstat(name.constData(), &own) != 0)
        return entry;
    entry.exists = true;
    entry.identity = LocalFileIdentity::of(own);
    entry.isLink = S_ISLNK(own.st_mode);
    if (S_ISDIR(own.st_mode)) {
        entry.isDirectory = true;
        return entry;
    }
    struct stat followed {};
    // A pipe or a device is no file to upload: it would wait for a writer or never end.
    if (::stat(name.constData(), &followed) == 0 && S_ISREG(followed.st_mode) &&
        ::access(name.constData(), R_OK) == 0) {
        entry.isReadableFile = true;
        entry.size = qint64(followed.st_size);
        entry.modificationDate = QDateTime::fromSecsSinceEpoch(qint64(followed.st_mtime));
    }
    return entry;
}
