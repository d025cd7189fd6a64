/*
 * Builds remote paths: both parts lose their outer slashes, and only a leading slash of the
 * directory is put back in front.
 */
#include "Korvane/SFTP/Engine/RemotePath.h"

namespace {

QString trimmedSlashes(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('/'))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char('/'))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString joinRemotePath(const QString &directory, const QString &name)
{
    const QString trimmedName = trimmedSlashes(name);
    const QString trimmedDirectory = trimmedSlashes(directory);
    const QString absolutePrefix = directory.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    // Example: directory "/" trims to empty, so "/" and "c/" give "/c", not "//c"; an empty name
    // gives "/a" plus one slash, "/a/".
    if (trimmedDirectory.isEmpty())
        return absolutePrefix + trimmedName;
    return absolutePrefix + trimmedDirectory + QLatin1Char('/') + trimmedName;
}
