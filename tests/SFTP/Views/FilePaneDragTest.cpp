// Real drags on a private X server: the pointer is moved with xdotool from a row of a pane into the window of
// another program (drop-receiver), which reports what the drop gave it, and from another program (drag-source)
// onto a pane.
#include "DragSourceProcess.h"
#include "FilePaneTestSupport.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/SFTP/Engine/FileListOrdering.h"
#include "Korvane/SFTP/Engine/LocalListing.h"
#include "Korvane/SFTP/Views/RemotePathMimeData.h"
#include "PointerScript.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace FilePaneTest;

namespace {

// The other program, with what it said.
class Receiver {
public:
    Receiver()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The receiver's window is placed at (800, 100), to the right of the 700-pixel-wide pane
        // at the origin, so the two do not overlap. The output hook is connected before start so
        // that the first "ready" line is not lost.
        m_process.start(QStringLiteral(KORVANE_DROP_RECEIVER), {QStringLiteral("800"), QStringLiteral("100")});
    }
    ~Receiver()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool waitUntilReady()
    {
        return waitUntil([this] { return m_area.isValid(); }, 60000);
    }
    QPoint center() const { return m_area.center(); }
    int positions() const { return m_positions; }
    const std::optional<QJsonObject> &drop() const { return m_drop; }
    QString transcript() const { return m_transcript; }

private:
    void readLines()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            // Every line is kept, including unknown ones, so that a failed drag can print what the
            // receiver saw.
            m_transcript += QString::fromUtf8(line) + QLatin1Char('\n');
            const QList<QByteArray> words = line.split(' ');
            // "over N" keeps the latest count. "drop " is five bytes, so mid(5) is the JSON
            // report.
            if (words.value(0) == "ready" && words.size() == 5)
                m_area = QRect(words.at(1).toInt(), words.at(2).toInt(), words.at(3).toInt(), words.at(4).toInt());
            else if (words.value(0) == "over")
                m_positions = words.value(1).toInt();
            else if (words.value(0) == "drop")
                m_drop = QJsonDocument::fromJson(line.mid(5)).object();
        }
    }

    QProcess m_process;
    QRect m_area;
    int m_positions = 0;
    std::optional<QJsonObject> m_drop;
    QString m_transcript;
};

// Drags the pane's row to `target` and drops it there once the target has seen the drag pass over it twice (so the
// dragging side has had its answer that the drop is welcome); done when `dropped` holds.
bool dragRow(ShownPane &shown, int row, const QPoint &target, const std::function<int()> &positions,
             const std::function<bool()> &dropped, const std::function<QString()> &targetTranscript)
{
    // PressWatch lets the mousedown step wait until the press has really reached the viewport.
    // Without it, the following moves could come before the press.
    PressWatch press;
    shown.list()->viewport()->installEventFilter(&press);
    const QPoint start = shown.list()->viewport()->mapToGlobal(shown.rowCenter(row));
    // The steps run in order, and a step with a condition waits for it. After the press, the moves
    // of 6, 16 and 34 pixels (Manhattan) give the pane several motion events before the pointer
    // reaches the target.
    PointerScript script({
        {moveTo(start)},
        {{QStringLiteral("mousedown"), QStringLiteral("1")}, [&] { return press.pressed; }},
        // Past the drag distance in small steps, as a hand does, then over the target.
        {moveTo(start + QPoint(6, 0)) + moveTo(start + QPoint(14, 2)) + moveTo(start + QPoint(30, 4))},
        {moveTo(target), [&] { return positions() >= 2; }, moveTo(target + QPoint(3, 3))},
        {{QStringLiteral("mouseup"), QStringLiteral("1")}, dropped},
    });
    script.start();
    // The wait ends early when a step fails, and otherwise gives up after 90 s.
    const bool done = waitUntil([&] { return script.finished() || !script.failure().isEmpty(); }, 90000);
    // The filter is removed before returning because press is a local object that dies with this
    // function.
    shown.list()->viewport()->removeEventFilter(&press);
    EXPECT_TRUE(done && script.failure().isEmpty()) << script.failure().toStdString() << "\nthe target said:\n"
                                                    << targetTranscript().toStdString();
    return done && script.failure().isEmpty();
}

// Drags the pane's row into the receiver and returns the receiver's report of the drop.
std::optional<QJsonObject> dragRowIntoReceiver(ShownPane &shown, int row, Receiver &receiver)
{
    // dragRow's result is not used here, because a missing drop shows up as an empty optional,
    // which the caller asserts on.
    dragRow(
        shown, row, receiver.center(), [&] { return receiver.positions(); },
        [&] { return receiver.drop().has_value(); }, [&] { return receiver.transcript(); });
    return receiver.drop();
}

// A drop target of this process, as the local pane will be one: it reads a remote row's path from the drag.
class InProcessTarget : public QWidget {
public:
    InProcessTarget()
    {
        // The target sits at y 480, below the 400-pixel-high pane, so the pointer's path from the
        // pane's row leaves the pane before reaching it.
        setAcceptDrops(true);
        setGeometry(0, 480, 300, 200);
        show();
    }
    int positions = 0;
    bool dropped = false;
    std::optional<QString> remotePath;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override { event->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        event->acceptProposedAction();
        ++positions;
    }
    void dropEvent(QDropEvent *event) override
    {
        // The path is read before the drop is accepted. It stays nullopt when the drag carries no
        // remote path.
        remotePath = RemotePathMimeData::remotePathOf(event->mimeData());
        event->acceptProposedAction();
        dropped = true;
    }
};

struct XvfbPane : ShownPane {
    explicit XvfbPane(bool isRemote)
        : ShownPane(isRemote, QSize(700, 400))
    {
        // The pane is moved to the origin so that rows map to known screen positions, left of the
        // receiver at x 800.
        pane.move(0, 0);
        // Waits until the window is exposed, because until then mapToGlobal would not give the
        // place where the pointer must go.
        EXPECT_TRUE(waitUntil([this] { return pane.windowHandle() && pane.windowHandle()->isExposed(); }, 60000));
    }
};

// Counts the drag events that reach a widget.
struct DragWatch : QObject {
    int events = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Only enter, move and drop events are counted. Returning false lets each event still
        // reach the pane.
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop)
            ++events;
        return false;
    }
};

QByteArray dataOf(const QJsonObject &drop, const QString &format)
{
    // The receiver stores each format's bytes as base64 under "data". An absent format decodes to
    // an empty array.
    return QByteArray::fromBase64(drop.value(QStringLiteral("data")).toObject().value(format).toString().toLatin1());
}

} // namespace

TEST(FilePaneDrag, ALocalRowGivesAnotherProgramItsFileUrlForCopyOnly)
{
    ASSERT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb") << "runs on the launcher's X server";
    QTemporaryDir folder;
    // "a%2.txt" has a percent sign that a URL must escape as %25. Sorted by name, it comes first,
    // so row 0 is that file.
    for (const QString &name : {QStringLiteral("a%2.txt"), QStringLiteral("R&D"), QStringLiteral("zeta.txt")}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("inhalt");
    }
    XvfbPane shown(false);
    const QList<FileItem> items = sortedItems(listLocalDirectory(folder.path()), FileSortKey::name, true);
    ASSERT_EQ(items.size(), 3);
    ASSERT_EQ(items.at(0).name, QStringLiteral("a%2.txt"));
    shown.pane.setPath(folder.path());
    shown.pane.setItems(items);
    // Two rows selected; the drag starts on one of them and takes only that one.
    shown.pane.setSelection({items.at(0).path, items.at(1).path});

    Receiver receiver;
    ASSERT_TRUE(receiver.waitUntilReady());
    const std::optional<QJsonObject> drop = dragRowIntoReceiver(shown, 0, receiver);
    ASSERT_TRUE(drop.has_value());

    // fromLocalFile escapes "%" as %25, and each text/uri-list line ends with CRLF.
    const QByteArray expected = QUrl::fromLocalFile(folder.path() + QStringLiteral("/a%2.txt")).toEncoded() + "\r\n";
    EXPECT_TRUE(expected.contains("/a%252.txt"));
    EXPECT_EQ(dataOf(*drop, QStringLiteral("text/uri-list")), expected);
    // X11 offers the URL list under further names (Mozilla's, which a Qt receiver reads as text); every one of
    // them carries the same URL and nothing else.
    for (const QJsonValue &format : drop->value(QStringLiteral("formats")).toArray())
        EXPECT_EQ(dataOf(*drop, format.toString()).trimmed(), expected.trimmed()) << format.toString().toStdString();
    // A local row offers only Copy, so the receiver can take no other action.
    EXPECT_EQ(drop->value(QStringLiteral("possibleActions")).toInt(), int(Qt::CopyAction));
    EXPECT_EQ(drop->value(QStringLiteral("dropAction")).toInt(), int(Qt::CopyAction));
}

TEST(FilePaneDrag, ARemoteRowGivesAnotherProgramNothingReadableAndThisProcessItsPath)
{
    ASSERT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb") << "runs on the launcher's X server";
    XvfbPane shown(true);
    // The row's folder name is the text that must not show up in any format that the other program
    // receives.
    const FileItem secret = entry(QStringLiteral("geheim.txt"), FileItemKind::file, 12, std::nullopt,
                                  QStringLiteral("/home/anna/vertraulich"));
    shown.pane.setPath(QStringLiteral("/home/anna/vertraulich"));
    shown.pane.setItems({secret});

    Receiver receiver;
    ASSERT_TRUE(receiver.waitUntilReady());
    const std::optional<QJsonObject> drop = dragRowIntoReceiver(shown, 0, receiver);
    ASSERT_TRUE(drop.has_value()) << "the drag reached the other program";
    // Neither the private remote-path format nor the folder name in any other format's data may
    // reach a foreign window.
    for (const QJsonValue &format : drop->value(QStringLiteral("formats")).toArray()) {
        EXPECT_NE(format.toString(), QStringLiteral("org.vantrel.Korvane.sftp-remote-path"));
        EXPECT_FALSE(dataOf(*drop, format.toString()).contains("vertraulich")) << format.toString().toStdString();
    }
    EXPECT_EQ(drop->value(QStringLiteral("possibleActions")).toInt(), int(Qt::CopyAction));

    // The same drag onto a window of this process carries the path.
    InProcessTarget target;
    // The target must be mapped before its center can be turned into a screen point for the
    // pointer.
    ASSERT_TRUE(waitUntil([&] { return target.windowHandle() && target.windowHandle()->isExposed(); }, 60000));
    // An empty transcript is passed because this target prints nothing.
    ASSERT_TRUE(dragRow(
        shown, 0, target.mapToGlobal(target.rect().center()), [&] { return target.positions; },
        [&] { return target.dropped; }, [] { return QString(); }));
    // Inside this process, the same drag yields the row's full remote path.
    EXPECT_EQ(target.remotePath, std::optional<QString>(secret.path));
}

TEST(FilePaneDrag, ALocalRowWhoseNameIsNoUtf8GivesAnotherProgramTheUrlOfItsBytes)
{
    ASSERT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb") << "runs on the launcher's X server";
    QTemporaryDir folder;
    // 0xE9 on its own is not valid UTF-8, so the name cannot come from a QString.
    const QByteArray name("caf\xE9.txt");
    const QByteArray path = QFile::encodeName(folder.path()) + '/' + name;
    {
        // The raw byte path is created with POSIX open, and O_EXCL fails if the file already
        // exists.
        const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(descriptor, 0);
        ::close(descriptor);
    }
    XvfbPane shown(false);
    const QList<FileItem> items = listLocalDirectory(folder.path());
    ASSERT_EQ(items.size(), 1);
    // The pane's item must map back to exactly the bytes on disk.
    ASSERT_EQ(FileNameBytes::encode(items.at(0).path), path);
    shown.pane.setPath(folder.path());
    shown.pane.setItems(items);

    Receiver receiver;
    ASSERT_TRUE(receiver.waitUntilReady());
    const std::optional<QJsonObject> drop = dragRowIntoReceiver(shown, 0, receiver);
    ASSERT_TRUE(drop.has_value());
    const QByteArray uri = dataOf(*drop, QStringLiteral("text/uri-list")).trimmed();
    EXPECT_TRUE(uri.endsWith("/caf%E9.txt")) << uri.toStdString();
    // The receiver finds this very file from the URL.
    const QByteArray received =
        QByteArray::fromPercentEncoding(QUrl::fromEncoded(uri).path(QUrl::FullyEncoded).toLatin1());
    EXPECT_EQ(received, path);
}

TEST(FilePaneDrag, ADragThatOffersOnlyMoveIsRefusedAndTheSourceKeepsItsFile)
{
    ASSERT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb") << "runs on the launcher's X server";
    QTemporaryDir folder;
    const QString original = folder.filePath(QStringLiteral("original.txt"));
    {
        QFile file(original);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("inhalt");
    }
    XvfbPane shown(false);
    // The shown row is unrelated to the dragged file. Only the drop target's answer to the foreign
    // drag matters here.
    shown.pane.setItems({entry(QStringLiteral("da.txt"))});
    int performed = 0;
    FilePane::DropTarget target;
    // accepts takes any URL data, so a refusal cannot come from accepts. perform counts each time
    // it is called.
    target.accepts = [](const QMimeData *data) { return data->hasUrls(); };
    target.perform = [&](const QMimeData *) {
        ++performed;
        return true;
    };
    target.hint = [] { return QStringLiteral("Hier loslassen"); };
    shown.pane.setDropTarget(target);
    // The watch lets the script wait until a drag event has actually reached the viewport before
    // it moves on.
    DragWatch watch;
    shown.list()->viewport()->installEventFilter(&watch);

    // The source offers Move alone, and drag-source deletes its file only when the drop answers
    // Move.
    DragSource source(QPoint(800, 100), {original}, DragSource::Offer::moveOnly);
    ASSERT_TRUE(source.waitUntilReady());
    const QPoint over = shown.list()->viewport()->mapToGlobal(shown.list()->viewport()->rect().center());
    // After the first event, the extra moves to (3, 3) and then (6, 6) give the pane more
    // drag-move events before the release.
    PointerScript script({
        {moveTo(source.center())},
        {{QStringLiteral("mousedown"), QStringLiteral("1")}, [&] { return source.pressed(); }},
        {moveTo(source.center() + QPoint(6, 0)) + moveTo(source.center() + QPoint(14, 2)) +
         moveTo(source.center() + QPoint(30, 4))},
        {moveTo(over), [&] { return watch.events >= 1; }, moveTo(over + QPoint(3, 3))},
        {moveTo(over + QPoint(6, 6))},
        {{QStringLiteral("mouseup"), QStringLiteral("1")}, [&] { return source.finished().has_value(); }},
    });
    script.start();
    ASSERT_TRUE(waitUntil([&] { return script.finished() || !script.failure().isEmpty(); }, 90000));
    ASSERT_TRUE(script.failure().isEmpty()) << script.failure().toStdString();
    shown.list()->viewport()->removeEventFilter(&watch);

    // Once the drag ends, the pane must show no drop highlight, and perform must never have run.
    EXPECT_FALSE(shown.pane.isDropTargeted());
    EXPECT_EQ(performed, 0);
    // IgnoreAction means the drop was refused, so drag-source's deletion branch did not run and
    // the original is still there.
    EXPECT_EQ(source.finished(), std::optional<int>(int(Qt::IgnoreAction)));
    EXPECT_TRUE(QFileInfo::exists(original));
}
