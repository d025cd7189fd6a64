#include "Korvane/Platform/TerminalEmulatorView/TerminalEmulatorView.h"

#include "Korvane/Platform/TerminalEmulator/TerminalEmulatorTexts.h"
#include "Korvane/Platform/TerminalEmulator/TerminalKeyEncoder.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QStyleHints>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

constexpr int padding = TerminalPainter::padding;
constexpr int wheelLinesPerStep = 3;

} // namespace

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

    m_emulator.onOutput = [this](QByteArrayView bytes) { send(bytes); };
    m_emulator.onTitleChanged = [this](const QString &title) { Q_EMIT titleChanged(title); };
    m_emulator.onCurrentDirectoryChanged = [this](const std::optional<QString> &directory) {
        Q_EMIT currentDirectoryChanged(directory);
    };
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

    m_repaintTimer.setSingleShot(true);
    connect(&m_repaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::repaint));
    m_sinceLastPaint.start();

    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    setTerminalFont(font);
    updateReportedColors();
    resize(600, 400);
    updateTerminalSize();
}

TerminalEmulatorView::~TerminalEmulatorView() = default;

// --- The child process

bool TerminalEmulatorView::startProcess(const QString &executable, const QStringList &arguments,
                                        const std::optional<QStringList> &environment, const QString &argv0)
{
    // A hidden widget gets its resize events only when shown; the child starts with the size it has now.
    updateTerminalSize();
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

void TerminalEmulatorView::afterOutput()
{
    if (m_selection.isInvalidatedBy(m_emulator.takeChangedLines()))
        clearSelection();
    scheduleRepaint();
    reportScrollState();
}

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
    afterOutput();
}

void TerminalEmulatorView::updateMouseCursor()
{
    setCursor(reportsMouse(Qt::NoModifier) ? Qt::ArrowCursor : Qt::IBeamCursor);
}

// --- Size

void TerminalEmulatorView::updateTerminalSize()
{
    const int newColumns = std::max(1, (width() - 2 * padding) / m_painter.cellWidth());
    const int newRows = std::max(1, (height() - 2 * padding) / m_painter.cellHeight());
    if (newColumns == columns() && newRows == rows())
        return;
    m_emulator.resize(newColumns, newRows);
    m_process.resize(newColumns, newRows);
    clearSelection();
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
    return double(rows()) / double(rows() + m_emulator.scrollbackCount());
}

qint64 TerminalEmulatorView::topVisibleLine() const
{
    if (isAlternateScreenActive())
        return 0;
    if (m_following)
        return m_emulator.screenTopLine();
    return std::clamp(m_viewTop, m_emulator.firstLine(), m_emulator.screenTopLine());
}

void TerminalEmulatorView::scrollToLine(qint64 line)
{
    if (isAlternateScreenActive())
        return;
    line = std::clamp(line, m_emulator.firstLine(), m_emulator.screenTopLine());
    m_viewTop = line;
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
    scrollToLine(m_emulator.firstLine() + qint64(std::floor(fraction * double(m_emulator.scrollbackCount()))));
}

void TerminalEmulatorView::scrollToBottom()
{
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
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

// --- Keyboard

bool TerminalEmulatorView::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // The terminal keeps the keys it sends: Ctrl+C, Ctrl+D, Ctrl+R and the like belong to the remote shell
        // while it has the focus. Ctrl+Shift with a letter stays free for the application's shortcuts.
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = keyEvent->modifiers();
        const bool applicationShortcut = (modifiers & Qt::ControlModifier) && (modifiers & Qt::ShiftModifier) &&
                                         keyEvent->key() >= Qt::Key_A && keyEvent->key() <= Qt::Key_Z &&
                                         keyEvent->key() != Qt::Key_C && keyEvent->key() != Qt::Key_V;
        if (!applicationShortcut && !keyBytes(keyEvent).isEmpty()) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

bool TerminalEmulatorView::focusNextPrevChild(bool)
{
    return false; // Tab goes to the remote program
}

QByteArray TerminalEmulatorView::keyBytes(const QKeyEvent *event) const
{
    return TerminalKeyEncoder::encode(m_emulator, event->key(), event->modifiers(), event->text(), m_altIsMeta);
}

bool TerminalEmulatorView::handleLocalKey(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    const Qt::KeyboardModifiers controlShift = Qt::ControlModifier | Qt::ShiftModifier;
    if (modifiers == controlShift && key == Qt::Key_C) {
        copy();
        return true;
    }
    if ((modifiers == controlShift && key == Qt::Key_V) || (modifiers == Qt::ShiftModifier && key == Qt::Key_Insert)) {
        paste();
        return true;
    }
    if (modifiers == Qt::ShiftModifier && !isAlternateScreenActive() &&
        (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        const int page = std::max(1, rows() - 1);
        if (key == Qt::Key_PageUp)
            scrollUp(page);
        else
            scrollDown(page);
        return true;
    }
    return false;
}

void TerminalEmulatorView::keyPressEvent(QKeyEvent *event)
{
    if (handleLocalKey(event)) {
        event->accept();
        return;
    }
    const QByteArray bytes = keyBytes(event);
    if (bytes.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    send(bytes);
    scrollToBottom();
    event->accept();
}

void TerminalEmulatorView::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty()) {
        send(event->commitString().toUtf8());
        scrollToBottom();
    }
    m_preedit = event->preeditString();
    update();
    event->accept();
}

QVariant TerminalEmulatorView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImFont:
        return m_painter.font();
    case Qt::ImCursorRectangle: {
        const qint64 row =
            (isAlternateScreenActive() ? 0 : m_emulator.screenTopLine()) + m_emulator.cursorRow() - topVisibleLine();
        return QRect(padding + m_emulator.cursorColumn() * m_painter.cellWidth(),
                     padding + int(row) * m_painter.cellHeight(), m_painter.cellWidth(), m_painter.cellHeight());
    }
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void TerminalEmulatorView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    send(TerminalKeyEncoder::focusReport(m_emulator, true));
    update();
}

void TerminalEmulatorView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    send(TerminalKeyEncoder::focusReport(m_emulator, false));
    update();
}

// --- Mouse

bool TerminalEmulatorView::reportsMouse(Qt::KeyboardModifiers modifiers) const
{
    return m_mouseReportingAllowed && m_emulator.mouseMode() != TerminalEmulator::MouseMode::off &&
           !(modifiers & Qt::ShiftModifier);
}

bool TerminalEmulatorView::sendMouseButton(int button, bool pressed, Qt::KeyboardModifiers modifiers, int column,
                                           int row)
{
    if (!m_mouseReportingAllowed)
        return false;
    // The move must come first: it sets the position the button is reported at.
    QByteArray report = TerminalKeyEncoder::mouseMove(m_emulator, row, column, modifiers);
    report += TerminalKeyEncoder::mouseButton(m_emulator, button, pressed, modifiers);
    if (report.isEmpty())
        return false;
    send(report);
    return true;
}

QPoint TerminalEmulatorView::cellAt(const QPointF &point) const
{
    const int column = std::clamp(int(std::floor((point.x() - padding) / m_painter.cellWidth())), 0, columns() - 1);
    const int row = std::clamp(int(std::floor((point.y() - padding) / m_painter.cellHeight())), 0, rows() - 1);
    return {column, row};
}

TerminalSelection::Position TerminalEmulatorView::boundaryAt(const QPointF &point) const
{
    const int column = std::clamp(int(std::lround((point.x() - padding) / m_painter.cellWidth())), 0, columns());
    const int row = std::clamp(int(std::floor((point.y() - padding) / m_painter.cellHeight())), 0, rows() - 1);
    return {topVisibleLine() + row, column};
}

namespace {

int buttonNumber(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    case Qt::RightButton:
        return 3;
    default:
        return 0;
    }
}

} // namespace

void TerminalEmulatorView::mousePressEvent(QMouseEvent *event)
{
    if (reportsMouse(event->modifiers())) {
        if (const int button = buttonNumber(event->button())) {
            const QPoint cell = cellAt(event->position());
            m_mouseGrabbedByRemote = true;
            sendMouseButton(button, true, event->modifiers(), cell.x(), cell.y());
        }
        event->accept();
        return;
    }
    m_mouseGrabbedByRemote = false;
    if (event->button() == Qt::LeftButton) {
        const TerminalSelection::Position position = boundaryAt(event->position());
        const bool tripleClick =
            m_lastDoubleClick.isValid() &&
            m_lastDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
        m_lastDoubleClick.invalidate();
        m_selection.begin(tripleClick ? TerminalSelection::Mode::line : TerminalSelection::Mode::character, position);
        update();
    } else if (event->button() == Qt::MiddleButton) {
        const QClipboard *clipboard = QGuiApplication::clipboard();
        pasteText(clipboard->text(clipboard->supportsSelection() ? QClipboard::Selection : QClipboard::Clipboard));
    }
    event->accept();
}

void TerminalEmulatorView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (reportsMouse(event->modifiers()) || event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    const QPoint cell = cellAt(event->position());
    m_selection.begin(TerminalSelection::Mode::word, {topVisibleLine() + cell.y(), cell.x()});
    m_lastDoubleClick.start();
    update();
    event->accept();
}

void TerminalEmulatorView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_mouseGrabbedByRemote || (!m_selection.isSelecting() && reportsMouse(event->modifiers()))) {
        if (reportsMouse(event->modifiers())) {
            const QPoint cell = cellAt(event->position());
            send(TerminalKeyEncoder::mouseMove(m_emulator, cell.y(), cell.x(), event->modifiers()));
        }
        event->accept();
        return;
    }
    if (m_selection.isSelecting() && (event->buttons() & Qt::LeftButton)) {
        if (m_selection.mode() == TerminalSelection::Mode::character) {
            m_selection.extendTo(boundaryAt(event->position()));
        } else {
            const QPoint cell = cellAt(event->position());
            m_selection.extendTo({topVisibleLine() + cell.y(), cell.x()});
        }
        update();
    }
    event->accept();
}

void TerminalEmulatorView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_mouseGrabbedByRemote) {
        if (const int button = buttonNumber(event->button())) {
            const QPoint cell = cellAt(event->position());
            sendMouseButton(button, false, event->modifiers(), cell.x(), cell.y());
        }
        if (event->buttons() == Qt::NoButton)
            m_mouseGrabbedByRemote = false;
        event->accept();
        return;
    }
    if (m_selection.isSelecting() && event->button() == Qt::LeftButton) {
        m_selection.finish();
        finishSelection();
    }
    event->accept();
}

void TerminalEmulatorView::wheelEvent(QWheelEvent *event)
{
    // Lines to move: three per notch of a wheel, or the pixels of a touchpad in rows.
    int lines = 0;
    if (!event->pixelDelta().isNull()) {
        m_wheelRemainder += event->pixelDelta().y();
        lines = m_wheelRemainder / m_painter.cellHeight();
        m_wheelRemainder %= m_painter.cellHeight();
    } else {
        m_wheelRemainder += event->angleDelta().y();
        lines = (m_wheelRemainder / 120) * wheelLinesPerStep;
        m_wheelRemainder %= 120;
    }
    event->accept();
    if (lines == 0)
        return;
    const int count = std::abs(lines);
    if (reportsMouse(event->modifiers())) {
        const QPoint cell = cellAt(event->position());
        QByteArray reports = TerminalKeyEncoder::mouseMove(m_emulator, cell.y(), cell.x(), event->modifiers());
        for (int i = 0; i < std::max(1, count / wheelLinesPerStep); ++i)
            reports += TerminalKeyEncoder::mouseButton(m_emulator, lines > 0 ? 4 : 5, true, event->modifiers());
        send(reports);
        return;
    }
    if (isAlternateScreenActive()) {
        // A full-screen program without mouse reports gets arrow keys, as in xterm.
        const QByteArray arrow = TerminalKeyEncoder::encode(m_emulator, lines > 0 ? Qt::Key_Up : Qt::Key_Down,
                                                            Qt::NoModifier, QString(), false);
        send(arrow.repeated(count));
        return;
    }
    if (lines > 0)
        scrollUp(count);
    else
        scrollDown(count);
}

// --- Painting

void TerminalEmulatorView::paintEvent(QPaintEvent *)
{
    m_sinceLastPaint.restart();
    QPainter painter(this);
    std::optional<TerminalSelection::Range> selection;
    if (m_selection.hasSelection())
        selection = m_selection.range();
    m_painter.paint(painter, rect(), m_emulator, topVisibleLine(), selection ? &*selection : nullptr, hasFocus(),
                    m_preedit);
}
