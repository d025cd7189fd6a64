#include "Korvane/Platform/Clipboard/ClipboardFileURLs.h"

#include "Korvane/Platform/FileNameBytes.h"

#include <QMimeData>

namespace {

const QString uriListType = QStringLiteral("text/uri-list");
const QString gnomeCopiedFilesType = QStringLiteral("x-special/gnome-copied-files");

std::optional<QUrl> localFileURL(const QByteArray &line)
{
    const QByteArray text = line.trimmed();
    if (text.isEmpty() || text.startsWith('#'))
        return std::nullopt;
    const QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("file"))
        return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // The path's bytes as the file system has them: a name need not be UTF-8.
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (path.isEmpty() || !path.startsWith('/') || path.contains('\0'))
        return std::nullopt;
    // File managers write a folder's URL with a closing "/": the folder is the same without it, and its name is
    // the last segment.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return QUrl::fromLocalFile(FileNameBytes::decode(path));
}

QList<QUrl> localFileURLsIn(const QList<QByteArray> &lines)
{
    QList<QUrl> urls;
    for (const QByteArray &line : lines) {
        if (const std::optional<QUrl> url = localFileURL(line))
            urls.append(*url);
    }
    return urls;
}

} // namespace

QList<QUrl> localFileURLs(const QMimeData &data)
{
    if (data.hasFormat(uriListType)) {
        const QList<QUrl> urls = localFileURLsIn(data.data(uriListType).split('\n'));
        if (!urls.isEmpty())
            return urls;
    }
    if (data.hasFormat(gnomeCopiedFilesType)) {
        QList<QByteArray> lines = data.data(gnomeCopiedFilesType).split('\n');
        // The first line says "copy" or "cut"; the files follow.
        if (!lines.isEmpty())
            lines.removeFirst();
        return localFileURLsIn(lines);
    }
    return {};
}
