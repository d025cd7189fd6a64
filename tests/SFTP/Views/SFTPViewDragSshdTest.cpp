// Real drags on a private X server against the private sshd: another program, acting as a file manager, drags a
// folder tree onto the remote pane; the tree's remote row is dragged back onto the local pane; and a drag with
// Shift held (Move proposed) leaves the other program's original where it was.
#include "App/AppTestSupport.h"
#include "DragSourceProcess.h"
#include "Korvane/SFTP/Views/FileListView.h"
#include "Korvane/SFTP/Views/FilePane.h"
#include "Korvane/SFTP/Views/FilePaneModel.h"
#include "Korvane/SFTP/Views/SFTPView.h"
#include "support/RunTask.h"
#include "PointerScript.h"
#include "SFTP/Model/SFTPLiveFixture.h"

#include <QDirIterator>
#include <QWindow>
#include <gtest/gtest.h>

using namespace FilePaneTest;
using namespace SFTPModelTest;

namespace {

// Every file under `root` with its bytes, by relative path.
QMap<QString, QByteArray> treeOf(const QString &root)
{
    // Folders are stored as "relative/" with empty bytes, so an empty folder such as "unter/tief/"
    // still counts and differs from an empty file like "unter/tief/leer". Hidden is included so
    // dot-entries are compared too.
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        const QString relative = QDir(root).relativeFilePath(path);
        // A file that cannot be opened is left out, so it shows up as a missing key when two trees
        // are compared.
        if (QFileInfo(path).isDir())
            tree.insert(relative + QLatin1Char('/'), {});
        else if (file.open(QIODevice::ReadOnly))
            tree.insert(relative, file.readAll());
    }
    return tree;
}

QPoint paneCenter(FilePane *pane)
{
    // With the empty state shown, the centre of the list's parent widget is used instead of the
    // viewport. Either way the point is mapped to global coordinates because xdotool moves the
    // real pointer.
    QWidget *area = pane->isShowingEmptyState() ? static_cast<QWidget *>(pane->listView()->parentWidget())
                                                : pane->listView()->viewport();
    return area->mapToGlobal(area->rect().center());
}

// The source program's drag onto `target`, dropped once the pane shows the drag over it.
bool dragFromSource(DragSource &source, FilePane *target, bool shift)
{
    QList<PointerScript::Step> steps;
    // Shift goes down before the press, so the drag starts with the modifier already held.
    if (shift)
        steps.append({{QStringLiteral("keydown"), QStringLiteral("shift")}});
    steps.append({moveTo(source.center())});
    // The next moves wait until the source program reports the press, so they never run with the
    // button still up.
    steps.append({{QStringLiteral("mousedown"), QStringLiteral("1")}, [&] { return source.pressed(); }});
    // Moves of 6, 14 and then 30 pixels with the button held give the source pointer motion to
    // start its drag from.
    steps.append({moveTo(source.center() + QPoint(6, 0)) + moveTo(source.center() + QPoint(14, 2)) +
                  moveTo(source.center() + QPoint(30, 4))});
    // While the pane does not show the drag over it, PointerScript alternates this retry with the
    // move to the centre, so the pointer jiggles by 3,3 until the target reacts.
    steps.append({moveTo(paneCenter(target)), [&] { return target->isDropTargeted(); },
                  moveTo(paneCenter(target) + QPoint(3, 3))});
    // After the release, the step holds until the source reports the action the drop answered.
    steps.append({{QStringLiteral("mouseup"), QStringLiteral("1")}, [&] { return source.finished().has_value(); }});
    if (shift)
        steps.append({{QStringLiteral("keyup"), QStringLiteral("shift")}});
    PointerScript script(steps);
    script.start();
    // This ends after 90 s, or earlier as soon as an xdotool command fails and sets a failure.
    const bool done = waitUntil([&] { return script.finished() || !script.failure().isEmpty(); }, 90000);
    EXPECT_TRUE(done && script.failure().isEmpty()) << script.failure().toStdString();
    return done && script.failure().isEmpty();
}

// Drags the row of `name` in `from` onto `to` within the page.
bool dragRow(FilePane *from, const QString &name, FilePane *to, const std::function<bool()> &done)
{
    // If several rows carry the name, the last one is used.
    int row = -1;
    for (int i = 0; i < from->items().size(); ++i) {
        if (from->items().at(i).name == name)
            row = i;
    }
    if (row < 0)
        return false;
    // The filter on the viewport confirms the press reached the list before the pointer starts
    // moving.
    PressWatch press;
    from->listView()->viewport()->installEventFilter(&press);
    const QPoint start =
        from->listView()->viewport()->mapToGlobal(from->listView()->visualRect(from->model()->index(row)).center());
    PointerScript script({
        {moveTo(start)},
        {{QStringLiteral("mousedown"), QStringLiteral("1")}, [&] { return press.pressed; }},
        {moveTo(start + QPoint(6, 0)) + moveTo(start + QPoint(14, 2)) + moveTo(start + QPoint(30, 4))},
        {moveTo(paneCenter(to)), [&] { return to->isDropTargeted(); }, moveTo(paneCenter(to) + QPoint(3, 3))},
        {{QStringLiteral("mouseup"), QStringLiteral("1")}, done},
    });
    script.start();
    const bool finished = waitUntil([&] { return script.finished() || !script.failure().isEmpty(); }, 90000);
    // The filter is removed before `press` goes out of scope at the end of this function.
    from->listView()->viewport()->removeEventFilter(&press);
    EXPECT_TRUE(finished && script.failure().isEmpty()) << script.failure().toStdString();
    return finished && script.failure().isEmpty();
}

} // namespace

TEST(SFTPViewDragSshd, TreesGoUpFromAFileManagerAndComeBackByteForByteAndShiftKeepsTheOriginal)
{
    KORVANE_REQUIRE_SSHD(sshd);
    // xdotool drives the real pointer, which needs the xcb platform on an X server.
    ASSERT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb") << "runs on the launcher's X server";
    LiveFixture live(sshd, SFTPViewModel::Upkeep{});
    AppTest::ProfileFixture profiles;
    const SSHProfile profile = live.keyProfile();
    profiles.seed({profile});
    const std::unique_ptr<ProfileListViewModel> list = profiles.makeList();
    SFTPView page(live.model.get(), list.get(), profile);
    page.setGeometry(0, 0, 1000, 600);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return page.windowHandle() && page.windowHandle()->isExposed(); }, 60000));
    ASSERT_TRUE(live.connect(profile));

    QTemporaryDir source;
    QDir(source.path()).mkpath(QStringLiteral("baum/unter/tief"));
    // The tree holds a text file, a 300003-byte binary and an empty file two folders deep.
    // einzeln.txt lies outside the tree for the Shift case.
    const QList<std::pair<QString, QByteArray>> files = {
        {QStringLiteral("baum/a.txt"), QByteArray("erste Datei\n")},
        {QStringLiteral("baum/unter/b.bin"), QByteArray(300000, '\x5a') + QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("baum/unter/tief/leer"), QByteArray()},
        {QStringLiteral("einzeln.txt"), QByteArray("bleibt")},
    };
    for (const auto &[name, bytes] : files) {
        QFile file(source.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // This snapshot of the local tree is the reference for both the upload and the download
    // comparison.
    const QMap<QString, QByteArray> tree = treeOf(source.filePath(QStringLiteral("baum")));

    // The tree from the file manager onto the remote pane: uploaded, and the drop answered Copy.
    {
        DragSource manager(QPoint(1020, 40), {source.filePath(QStringLiteral("baum"))});
        ASSERT_TRUE(manager.waitUntilReady());
        ASSERT_TRUE(dragFromSource(manager, page.remotePane(), false));
        // finished() holds the action the drop answered, and this expects Copy.
        EXPECT_EQ(manager.finished(), std::optional<int>(int(Qt::CopyAction)));
        // The upload counts as done only when the model is idle and its status starts with "Upload
        // abgeschlossen". On timeout the last error is printed.
        ASSERT_TRUE(waitUntil(
            [&] {
                return !live.model->isBusy() && live.model->statusMessage() &&
                       live.model->statusMessage()->startsWith(QStringLiteral("Upload abgeschlossen"));
            },
            60000))
            << live.model->lastErrorMessage().value_or(QString()).toStdString();
        EXPECT_EQ(treeOf(live.remotePath(QStringLiteral("baum"))), tree);
    }

    // Shift proposes Move; the drop answers Copy, so the file manager keeps its original.
    {
        DragSource manager(QPoint(1020, 40), {source.filePath(QStringLiteral("einzeln.txt"))});
        ASSERT_TRUE(manager.waitUntilReady());
        ASSERT_TRUE(dragFromSource(manager, page.remotePane(), true));
        EXPECT_EQ(manager.finished(), std::optional<int>(int(Qt::CopyAction)));
        ASSERT_TRUE(
            waitUntil([&] { return QFileInfo::exists(live.remotePath(QStringLiteral("einzeln.txt"))); }, 60000));
        // The model must be idle before the original is checked, so a finished transfer cannot
        // still remove it afterwards.
        ASSERT_TRUE(waitUntil([&] { return !live.model->isBusy(); }, 60000));
        EXPECT_TRUE(QFileInfo::exists(source.filePath(QStringLiteral("einzeln.txt"))));
    }

    // The remote row of the tree back onto the local pane, into a folder of its own.
    QTemporaryDir back;
    // The local pane moves to a new empty folder, so it shows its empty state, which paneCenter
    // handles.
    live.model->setLocalURL(QUrl::fromLocalFile(back.path()));
    runTask(live.model->refreshLocal());
    // The row is dragged only once the remote pane lists "baum". Before that dragRow finds no row
    // and returns false.
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(page.remotePane()->items().cbegin(), page.remotePane()->items().cend(),
                           [](const FileItem &item) { return item.name == QStringLiteral("baum"); });
    }));
    // The release step holds until the local pane no longer shows the drag over it.
    ASSERT_TRUE(dragRow(page.remotePane(), QStringLiteral("baum"), page.localPane(),
                        [&] { return !page.localPane()->isDropTargeted(); }));
    ASSERT_TRUE(waitUntil(
        [&] {
            // The deepest file existing while the model is idle marks the download as finished.
            // Only then is the whole tree compared.
            return QFileInfo::exists(QDir(back.path()).filePath(QStringLiteral("baum/unter/b.bin"))) &&
                   !live.model->isBusy();
        },
        60000))
        << live.model->lastErrorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(treeOf(QDir(back.path()).filePath(QStringLiteral("baum"))), tree);
}
