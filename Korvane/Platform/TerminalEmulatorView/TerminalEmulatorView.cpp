/*
 * Runs a child process in a pseudo-terminal and shows its emulated output. Output takes the path
 * m_process → didReceiveTerminalData → processTerminalData → m_emulator.feed → afterOutput, which
 * drops a selection the output overwrote, schedules a repaint and reports the scroll state. The
 * setters change m_painter, and colour changes are also passed to the emulator for its replies.
 * Scrolling rests on two fields: m_following pins the view to the live screen, and otherwise
 * m_viewTop is clamped on every read to the emulator's current line range.
 */
#include "Korvane/Platform/TerminalEmulatorView/TerminalEmulatorView.h"

#include "Korvane/Platform/TerminalEmulator/TerminalEmulatorTexts.h"
#include "Korvane/Platform/TerminalEmulator/TerminalKeyEncoder.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {

// The margin around the cell grid; every size calculation subtracts it twice, once per side.
constexpr int padding = TerminalPainter::padding;

} // namespace

// m_selection is built on m_emulator, which the header declares first, so the emulator exists
// before the selection refers to it.
TerminalEmulatorView::TerminalEmulatorView(QWidget *parent)
    : QWidget(parent)
    , m_emulator(80, 24, 10000)
    , m_selection(m_emulator)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);

    // Replies the emulator produces go to the child like typed input.
    m_emulator.onOutput = [this](QByteArrayView bytes) { send(bytes); };
    m_emulator.onTitleChanged = [this](const QString &title) { Q_EMIT titleChanged(title); };
    m_emulator.onCurrentDirectoryChanged = [this](const std::optional<QString> &directory) {
        Q_EMIT currentDirectoryChanged(directory);
    };
    // Positions use the numbering of the screen that is shown, so a switch invalidates the
    // selection and any scrolled-back offset.
    m_emulator.onAlternateScreenChanged = [this](bool active) {
        clearSelection();
        m_following = true;
        Q_EMIT alternateScreenChanged(active);
    };
    m_emulator.onMouseModeChanged = [this](TerminalEmulator::MouseMode mode) {
        updateMouseCursor();
        Q_EMIT mouseModeChanged(mode);
    };
    m_emulator.onBell = [this] { Q_EMIT bellRang(); };

    connect(&m_process, &PtyProcess::dataReceived, this,
            [this](const QByteArray &data) { didReceiveTerminalData(data); });
    connect(&m_process, &PtyProcess::finished, this,
            [this](std::optional<int> exitCode) { Q_EMIT processExited(exitCode); });

    // Single-shot: scheduleRepaint arms it for the rest of a frame interval, and it fires once.
    m_repaintTimer.setSingleShot(true);
    connect(&m_repaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::repaint));
    m_sinceLastPaint.start();

    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    // The font sets the cell size, so it must be in place before the grid is sized below.
    setTerminalFont(font);
    // Gives the emulator the painter's default colours before any child can query them.
    updateReportedColors();
    resize(600, 400);
    // Sizes the grid from the 600×400 widget; the constructor does not wait for a resize event.
    updateTerminalSize();
}

TerminalEmulatorView::~TerminalEmulatorView() = default;

// --- The child process

bool TerminalEmulatorView::startProcess(const QString &executable, const QStringList &arguments,
                                        const std::optional<QStringList> &environment, const QString &argv0)
{
    // A hidden widget gets its resize events only when shown; the child starts with the size it has now.
    updateTerminalSize();
    // The pseudo-terminal is opened with the grid just computed, so the child's first query of its
    // size matches the view.
    return m_process.start(executable, arguments, argv0, environment, columns(), rows());
}

void TerminalEmulatorView::send(QByteArrayView bytes)
{
    m_process.send(bytes);
}

void TerminalEmulatorView::terminateProcess()
{
    m_process.terminate();
}

void TerminalEmulatorView::didReceiveTerminalData(QByteArrayView data)
{
    processTerminalData(data);
}

void TerminalEmulatorView::processTerminalData(QByteArrayView data)
{
    m_emulator.feed(data);
    afterOutput();
}

void TerminalEmulatorView::feed(QByteArrayView bytes)
{
    m_emulator.feed(bytes);
    afterOutput();
}

void TerminalEmulatorView::feedText(const QString &text)
{
    feed(QByteArrayView(text.toUtf8()));
}

// takeChangedLines consumes the emulator's change record, so only this method and
// updateTerminalSize may call it.
void TerminalEmulatorView::afterOutput()
{
    if (m_selection.isInvalidatedBy(m_emulator.takeChangedLines()))
        clearSelection();
    scheduleRepaint();
    reportScrollState();
}

// Example with m_frameInterval 16: 20 ms after the last paint a visible widget repaints at once;
// 10 ms after, the timer is armed for 6 ms, and later chunks within that window return early while
// it is active.
void TerminalEmulatorView::scheduleRepaint()
{
    // While output streams, the frame is drawn between two reads as soon as it is due: a timer would wait for the
    // event loop to come round, behind a whole round of reading, and then for the posted update.
    const qint64 sinceLastPaint = m_sinceLastPaint.elapsed();
    if (sinceLastPaint >= m_frameInterval && isVisible() && updatesEnabled()) {
        m_repaintTimer.stop();
        repaint();
        return;
    }
    if (m_repaintTimer.isActive())
        return;
    m_repaintTimer.start(int(std::max<qint64>(0, m_frameInterval - sinceLastPaint)));
}

// --- Settings

void TerminalEmulatorView::setTerminalFont(const QFont &font)
{
    m_painter.setFont(font);
    updateTerminalSize();
    update();
}

void TerminalEmulatorView::setForegroundColor(const QColor &color)
{
    m_painter.setForeground(color.rgb());
    updateReportedColors();
    update();
}

void TerminalEmulatorView::setBackgroundColor(const QColor &color)
{
    m_painter.setBackground(color.rgb());
    updateReportedColors();
    update();
}

void TerminalEmulatorView::setCaretColor(const QColor &color)
{
    m_painter.setCaret(color.rgb());
    updateReportedColors();
    update();
}

void TerminalEmulatorView::setSelectionBackgroundColor(const QColor &color)
{
    m_painter.setSelectionBackground(color.rgb());
    update();
}

void TerminalEmulatorView::updateReportedColors()
{
    // QRgb carries alpha in its top byte; the mask keeps only red, green and blue for the
    // emulator.
    m_emulator.setReportedColors(m_painter.foreground() & 0xffffff, m_painter.background() & 0xffffff,
                                 m_painter.caret() & 0xffffff);
}

bool TerminalEmulatorView::installPalette(const QList<QColor> &colors)
{
    if (!m_painter.installPalette(colors))
        return false;
    update();
    return true;
}

void TerminalEmulatorView::setMouseReportingAllowed(bool allowed)
{
    m_mouseReportingAllowed = allowed;
    updateMouseCursor();
}

void TerminalEmulatorView::setScrollbackLines(int lines)
{
    m_emulator.setScrollbackLimit(lines);
    // A lower limit can trim history, so the same upkeep as for output follows: selection check,
    // repaint, scroll state.
    afterOutput();
}

void TerminalEmulatorView::updateMouseCursor()
{
    // Shows an arrow while plain mouse events go to the remote program, and an I-beam while they
    // select.
    setCursor(reportsMouse(Qt::NoModifier) ? Qt::ArrowCursor : Qt::IBeamCursor);
}

// --- Size

void TerminalEmulatorView::updateTerminalSize()
{
    // Example: a width of 650 with 2 × padding removed, divided by a cell width of 8, gives the
    // column count, rounded down; a tiny widget still gets 1 column and 1 row.
    const int newColumns = std::max(1, (width() - 2 * padding) / m_painter.cellWidth());
    const int newRows = std::max(1, (height() - 2 * padding) / m_painter.cellHeight());
    if (newColumns == columns() && newRows == rows())
        return;
    m_emulator.resize(newColumns, newRows);
    m_process.resize(newColumns, newRows);
    clearSelection();
    // Discards the change record the resize produced; the selection is already cleared, and a
    // later afterOutput must not see stale changes.
    m_emulator.takeChangedLines();
    reportScrollState();
    update();
    Q_EMIT terminalSizeChanged(newColumns, newRows);
}

void TerminalEmulatorView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateTerminalSize();
}

void TerminalEmulatorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTerminalSize();
    if (const QScreen *shown = screen(); shown && shown->refreshRate() > 1)
        m_frameInterval = std::clamp(int(1000.0 / shown->refreshRate()), 4, 50);
}

QSize TerminalEmulatorView::sizeHint() const
{
    return {80 * m_painter.cellWidth() + 2 * padding, 24 * m_painter.cellHeight() + 2 * padding};
}

// --- Scrolling

bool TerminalEmulatorView::canScroll() const
{
    return !isAlternateScreenActive() && m_emulator.scrollbackCount() > 0;
}

double TerminalEmulatorView::scrollPosition() const
{
    if (!canScroll())
        return 1.0;
    return double(topVisibleLine() - m_emulator.firstLine()) / double(m_emulator.scrollbackCount());
}

double TerminalEmulatorView::scrollThumb() const
{
    if (!canScroll())
        return 1.0;
    // Example: 24 rows and 72 history lines give 24 / 96 = 0.25.
    return double(rows()) / double(rows() + m_emulator.scrollbackCount());
}

qint64 TerminalEmulatorView::topVisibleLine() const
{
    if (isAlternateScreenActive())
        return 0;
    if (m_following)
        return m_emulator.screenTopLine();
    // Trimming can move firstLine past m_viewTop, so the stored top is clamped on each read rather
    // than adjusted when output arrives.
    return std::clamp(m_viewTop, m_emulator.firstLine(), m_emulator.screenTopLine());
}

void TerminalEmulatorView::scrollToLine(qint64 line)
{
    if (isAlternateScreenActive())
        return;
    line = std::clamp(line, m_emulator.firstLine(), m_emulator.screenTopLine());
    m_viewTop = line;
    // Reaching the live screen turns following back on, so new output scrolls the view again.
    m_following = line >= m_emulator.screenTopLine();
    update();
    reportScrollState();
}

void TerminalEmulatorView::scrollUp(int lines)
{
    scrollToLine(topVisibleLine() - lines);
}

void TerminalEmulatorView::scrollDown(int lines)
{
    scrollToLine(topVisibleLine() + lines);
}

void TerminalEmulatorView::scrollToPosition(double fraction)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Example: fraction 0.5 with 51 history lines gives floor(25.5) = 25, the line firstLine + 25.
    scrollToLine(m_emulator.firstLine() + qint64(std::floor(fraction * double(m_emulator.scrollbackCount()))));
}

void TerminalEmulatorView::scrollToBottom()
{
    // Already at the bottom: nothing to repaint or report.
    if (m_following)
        return;
    m_following = true;
    update();
    reportScrollState();
}

void TerminalEmulatorView::reportScrollState()
{
    const double position = scrollPosition();
    const double thumb = scrollThumb();
    const bool scrollable = canScroll();
    // Emits only when one of the three values differs from the last emission; the starting values
    // of -1 make the first call emit.
    if (position == m_reportedPosition && thumb == m_reportedThumb && scrollable == m_reportedCanScroll)
        return;
    m_reportedPosition = position;
    m_reportedThumb = thumb;
    m_reportedCanScroll = scrollable;
    Q_EMIT scrollStateChanged(position, thumb, scrollable);
}

// --- Text and selection

QString TerminalEmulatorView::text(qint64 fromLine, int fromColumn, qint64 toLine, int toColumn) const
{
    return m_emulator.text(fromLine, fromColumn, toLine, toColumn);
}

QString TerminalEmulatorView::selectedText() const
{
    return m_selection.text();
}

void TerminalEmulatorView::clearSelection()
{
    if (m_selection.clear())
        update();
}

void TerminalEmulatorView::selectAll()
{
    m_selection.selectAll();
    finishSelection();
    update();
}

void TerminalEmulatorView::finishSelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Only platforms with a primary selection (such as X11) get the text on finishing a selection;
    // copy() fills the clipboard itself.
    if (m_selection.hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void TerminalEmulatorView::copy()
{
    if (m_selection.hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void TerminalEmulatorView::paste()
{
    pasteText(QGuiApplication::clipboard()->text());
}

void TerminalEmulatorView::pasteText(const QString &text)
{
    if (text.isEmpty())
        return;
    // The text is encoded against the emulator's current modes, and the view then jumps to the
    // live bottom to show the result.
    send(TerminalKeyEncoder::paste(m_emulator, text));
    scrollToBottom();
}

QMenu *TerminalEmulatorView::createContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QAction *copyAction = menu->addAction(TerminalEmulatorTexts::copy(), this, &TerminalEmulatorView::copy);
    copyAction->setEnabled(m_selection.hasSelection());
    QAction *pasteAction = menu->addAction(TerminalEmulatorTexts::paste(), this, &TerminalEmulatorView::paste);
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    pasteAction->setEnabled(clipboard && clipboard->hasText());
    menu->addSeparator();
    menu->addAction(TerminalEmulatorTexts::selectAll(), this, &TerminalEmulatorView::selectAll);
    return menu;
}

void TerminalEmulatorView::contextMenuEvent(QContextMenuEvent *event)
{
    // A right click that the remote program gets is no request for the menu.
    if (!m_contextMenuEnabled || (event->reason() == QContextMenuEvent::Mouse && reportsMouse(event->modifiers()))) {
        event->accept();
        return;
    }
    QMenu *menu = createContextMenu(this);
    // The menu deletes itself once closed; popup() returns at once, so nothing here could delete
    // it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

// --- Painting

void TerminalEmulatorView::paintEvent(QPaintEvent *)
{
    // Restarted at the start of each paint; scheduleRepaint measures the frame interval from here.
    m_sinceLastPaint.restart();
    QPainter painter(this);
    std::optional<TerminalSelection::Range> selection;
    if (m_selection.hasSelection())
        selection = m_selection.range();
    // A null selection pointer means there is nothing to highlight; topVisibleLine decides which
    // lines of history or screen are drawn.
    m_painter.paint(painter, rect(), m_emulator, topVisibleLine(), selection ? &*selection : nullptr, hasFocus(),
                    m_preedit);
}
