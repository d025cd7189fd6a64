// A file pane with 100,000 rows: the time to show them, to show them in a new order, the time of each frame while
// scrolling from the top to the bottom, and the memory the rows take. Runs offscreen unless QT_QPA_PLATFORM says
// otherwise (under xvfb-run: QT_QPA_PLATFORM=xcb).
#include "Korvane/SFTP/Engine/FileListOrdering.h"
#include "Korvane/SFTP/Views/FileListView.h"
#include "Korvane/SFTP/Views/FilePane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QScrollBar>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <memory>

namespace {

constexpr int rowCount = 100'000;
const QSize paneSize(540, 700);

// A large folder as a server lists it: a tenth folders, file names of 20 to 40 characters, every entry dated.
QList<FileItem> sampleItems()
{
    const QDateTime base(QDate(2024, 1, 1), QTime(8, 0), Qt::UTC);
    const QString folder = QStringLiteral("/srv/backup/kunden/archiv-2024/");
    QList<FileItem> items;
    items.reserve(rowCount);
    for (int index = 0; index < rowCount; ++index) {
        FileItem item;
        const bool isFolder = index % 10 == 0;
        item.name =
            isFolder ? QStringLiteral("ordner-%1").arg(index, 6, 10, QLatin1Char('0'))
                     : QStringLiteral("rechnung-%1-kunde-%2.pdf").arg(index, 6, 10, QLatin1Char('0')).arg(index % 977);
        item.path = folder + item.name;
        item.kind = isFolder ? FileItemKind::directory : FileItemKind::file;
        item.size = isFolder ? 4096 : qint64(index) * 7919 % 50'000'000;
        item.modifiedAt = base.addSecs(qint64(index) * 97);
        item.permissions = isFolder ? QStringLiteral("755") : QStringLiteral("644");
        items.append(item);
    }
    return sortedItems(items, FileSortKey::name, true);
}

const QList<FileItem> &items()
{
    static const QList<FileItem> list = sampleItems();
    return list;
}

std::unique_ptr<FilePane> shownPane()
{
    auto pane = std::make_unique<FilePane>(QStringLiteral("Remote"), true, FilePane::Callbacks{});
    pane->resize(paneSize);
    pane->show();
    QCoreApplication::processEvents();
    return pane;
}

// Handing the rows over and drawing the first frame of them. The list lays its rows out when the event loop comes
// round; that is done here at once, so that the frame drawn is the one with the rows.
double showAndPaint(FilePane &pane, const QList<FileItem> &rows)
{
    QElapsedTimer timer;
    timer.start();
    pane.setItems(rows);
    pane.listView()->doItemsLayout();
    pane.listView()->viewport()->repaint();
    return timer.nsecsElapsed() / 1e9;
}

void show(benchmark::State &state)
{
    for (auto _ : state) {
        const std::unique_ptr<FilePane> pane = shownPane();
        state.SetIterationTime(showAndPaint(*pane, items()));
    }
}

void reSort(benchmark::State &state)
{
    const QList<FileItem> bySize = sortedItems(items(), FileSortKey::size, false);
    const std::unique_ptr<FilePane> pane = shownPane();
    QSet<QString> selection;
    for (int index = 0; index < state.range(0); ++index)
        selection.insert(items().at(index * 7).path);
    pane->setSelection(selection);
    showAndPaint(*pane, items());
    bool sized = false;
    for (auto _ : state) {
        sized = !sized;
        state.SetIterationTime(showAndPaint(*pane, sized ? bySize : items()));
    }
    state.counters["selected"] = double(state.range(0));
}

void scrollToBottom(benchmark::State &state)
{
    const std::unique_ptr<FilePane> pane = shownPane();
    showAndPaint(*pane, items());
    // A page per frame, as Page Down moves, so that every frame draws a whole page of rows it did not show before.
    QScrollBar *bar = pane->listView()->verticalScrollBar();
    const int step = std::max(1, bar->pageStep());
    std::vector<double> frames;
    for (auto _ : state) {
        frames.clear();
        bar->setValue(0);
        QElapsedTimer total;
        total.start();
        for (int value = 0; value <= bar->maximum(); value += step) {
            QElapsedTimer frame;
            frame.start();
            bar->setValue(value);
            pane->listView()->viewport()->repaint();
            frames.push_back(frame.nsecsElapsed() / 1e6);
        }
        state.SetIterationTime(total.nsecsElapsed() / 1e9);
    }
    std::sort(frames.begin(), frames.end());
    state.counters["frames"] = double(frames.size());
    state.counters["frame_median_ms"] = frames[frames.size() / 2];
    state.counters["frame_p99_ms"] = frames[frames.size() * 99 / 100];
    state.counters["frame_max_ms"] = frames.back();
}

double heapMiB()
{
    malloc_trim(0);
    return mallinfo2().uordblks / (1024.0 * 1024.0);
}

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toDouble() * 4096 / (1024.0 * 1024.0);
}

// The heap that the rows take: the entries themselves, then what the pane adds to show them.
void memory(benchmark::State &state)
{
    for (auto _ : state) {
        const std::unique_ptr<FilePane> pane = shownPane();
        showAndPaint(*pane, {});
        const double heapBefore = heapMiB();
        const double residentBefore = residentMiB();
        QList<FileItem> rows = sampleItems();
        const double heapWithItems = heapMiB();
        showAndPaint(*pane, rows);
        pane->listView()->verticalScrollBar()->setValue(pane->listView()->verticalScrollBar()->maximum() / 2);
        pane->listView()->viewport()->repaint();
        const double heapShown = heapMiB();
        state.counters["items_MiB"] = heapWithItems - heapBefore;
        state.counters["pane_MiB"] = heapShown - heapWithItems;
        state.counters["rows_MiB"] = heapShown - heapBefore;
        state.counters["resident_growth_MiB"] = residentMiB() - residentBefore;
    }
}

} // namespace

BENCHMARK(show)->Name("FilePane/show100k")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(reSort)
    ->Name("FilePane/resort100k")
    ->Arg(0)
    ->Arg(10'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(scrollToBottom)->Name("FilePane/scroll100k")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(memory)->Name("FilePane/memory100k")->Iterations(1);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QIcon::setThemeSearchPaths({QStringLiteral("/usr/share/icons")});
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
