// Which files a clipboard's data names: the URI list first, then GNOME's list of copied files; only local files,
// their paths' bytes kept.
#include "Korvane/Platform/Clipboard/ClipboardFileURLs.h"

#include "Korvane/Platform/FileNameBytes.h"

#include <QMimeData>
#include <gtest/gtest.h>

namespace {

// toLocalFile gives an empty string for a URL that is not local, so a foreign URL would show up in
// the comparison.
QStringList pathsOf(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const QUrl &url : urls)
        paths << url.toLocalFile();
    return paths;
}

} // namespace

TEST(ClipboardFileURLs, LocalFilesOfEitherListInTheirOrder)
{
    // A null QByteArray, as {} gives, means that format is absent; that is different from present
    // but empty.
    struct Case {
        const char *what;
        QByteArray uriList;
        QByteArray gnomeCopied;
        QStringList paths;
    };
    const QList<Case> cases{
        {"a URI list with a comment and CRLF line ends",
         "# copied\r\nfile:///tmp/a\r\nfile:///tmp/b%20c\r\n",
         {},
         {"/tmp/a", "/tmp/b c"}},
        {"localhost is this machine, another host is not",
         "file://localhost/tmp/a\nfile://server/tmp/b\nfile:///tmp/c\n",
         {},
         {"/tmp/a", "/tmp/c"}},
        {"other schemes are no files", "https://example.org/a\nsftp://host/b\nfile:///tmp/d\n", {}, {"/tmp/d"}},
        {"UTF-8 names", "file:///tmp/caf%C3%A9\n", {}, {QString::fromUtf8("/tmp/caf\xC3\xA9")}},
        {"GNOME's list after its operation line", {}, "copy\nfile:///tmp/a\nfile:///tmp/b", {"/tmp/a", "/tmp/b"}},
        {"a cut in GNOME's list", {}, "cut\nfile:///tmp/x\n", {"/tmp/x"}},
        {"the URI list wins over GNOME's", "file:///tmp/uri\n", "copy\nfile:///tmp/gnome\n", {"/tmp/uri"}},
        {"GNOME's list when the URI list names nothing local",
         "https://example.org/a\n",
         "copy\nfile:///tmp/g\n",
         {"/tmp/g"}},
        {"an operation line alone", {}, "copy\n", {}},
        {"relative and empty paths", "file:\nfile:tmp/a\n\n", {}, {}},
        {"a NUL in the path", "file:///tmp/a%00b\n", {}, {}},
        {"a folder's closing slashes",
         "file:///tmp/dir/\nfile:///tmp/x//\nfile:///\n",
         {},
         {"/tmp/dir", "/tmp/x", "/"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QMimeData data;
        // isNull rather than isEmpty, so only formats a case names are set.
        if (!c.uriList.isNull())
            data.setData(QStringLiteral("text/uri-list"), c.uriList);
        if (!c.gnomeCopied.isNull())
            data.setData(QStringLiteral("x-special/gnome-copied-files"), c.gnomeCopied);
        EXPECT_EQ(pathsOf(localFileURLs(data)), c.paths);
    }

    // Plain text that looks like a path names no file.
    QMimeData text;
    text.setText(QStringLiteral("/tmp/a"));
    EXPECT_TRUE(localFileURLs(text).isEmpty());
}

TEST(ClipboardFileURLs, ANameThatIsNoUtf8KeepsItsBytes)
{
    QMimeData data;
    // %E9 stands alone here, which is not valid UTF-8. Encoding the local path back must give
    // exactly the byte that was in the URL.
    data.setData(QStringLiteral("text/uri-list"), "file:///tmp/caf%E9\n");
    const QList<QUrl> urls = localFileURLs(data);
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(FileNameBytes::encode(urls.first().toLocalFile()), QByteArray("/tmp/caf\xE9"));
}
