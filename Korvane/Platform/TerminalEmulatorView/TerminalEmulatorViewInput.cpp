// TerminalEmulatorView: keyboard and mouse input, sent to the child or used for selection and scrolling.
#include "Korvane/Platform/TerminalEmulator/TerminalKeyEncoder.h"
#include "Korvane/Platform/TerminalEmulatorView/TerminalEmulatorView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QStyleHints>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The margin around the cell grid. It is shared with the painter, so the pixel-to-cell mapping
// here matches what is drawn.
constexpr int padding = TerminalPainter::padding;
// Lines scrolled per wheel notch of 120 angle units. In mouse reporting, one wheel button report
// goes to the remote for each of these groups of lines.
constexpr int wheelLinesPerStep = 3;

} // namespace

// --- Keyboard

bool TerminalEmulatorView::event(QEvent *event)
{
    // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press instead of
    // firing a shortcut. Ctrl+Shift+C and Ctrl+Shift+V are left out of the free set, so they reach
    // keyPressEvent, where handleLocalKey turns them into copy and paste.
    if (event->type() == QEvent::ShortcutOverride) {
        // The terminal keeps the keys it sends: Ctrl+C, Ctrl+D, Ctrl+R and the like belong to the remote shell
        // while it has the focus. Ctrl+Shift with a letter stays free for the application's shortcuts.
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = keyEvent->modifiers();
        const bool applicationShortcut = (modifiers & Qt::ControlModifier) && (modifiers & Qt::ShiftModifier) &&
                                         keyEvent->key() >= Qt::Key_A && keyEvent->key() <= Qt::Key_Z &&
                                         keyEvent->key() != Qt::Key_C && keyEvent->key() != Qt::Key_V;
        // A key the encoder makes no bytes for is left to the application's shortcuts.
        if (!applicationShortcut && !keyBytes(keyEvent).isEmpty()) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

// Returning false keeps Tab and Backtab as key presses for this widget instead of moving the
// focus.
bool TerminalEmulatorView::focusNextPrevChild(bool)
{
    return false; // Tab goes to the remote program
}

QByteArray TerminalEmulatorView::keyBytes(const QKeyEvent *event) const
{
    return TerminalKeyEncoder::encode(m_emulator, event->key(), event->modifiers(), event->text(), m_altIsMeta);
}

// Handles the keys the view acts on itself. True means the key was consumed and must not reach the
// remote.
bool TerminalEmulatorView::handleLocalKey(QKeyEvent *event)
{
    // KeypadModifier is dropped so that the keypad's Insert and Page keys match the comparisons
    // below just like the main keys.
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
    // In the alternate screen these keys fall through, are encoded and are sent to the program.
    if (modifiers == Qt::ShiftModifier && !isAlternateScreenActive() &&
        (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        // One line less than a page keeps a line of context: 24 rows scroll by 23. A one-row view
        // still scrolls by one.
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
    // With no bytes, the event goes to the base class, which lets it propagate to the parent.
    if (bytes.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    send(bytes);
    // After input the view returns to the live screen, so the echo is visible.
    scrollToBottom();
    event->accept();
}

void TerminalEmulatorView::inputMethodEvent(QInputMethodEvent *event)
{
    // Committed text goes to the child as UTF-8. The preedit is then stored, and an empty preedit
    // clears what paint shows at the cursor.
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
        // Turns the cursor's screen row into a row of the view. Alternate-screen lines count from
        // 0, and main-screen lines are offset by screenTopLine, the same numbering paintCursor
        // uses, so the input method's window lands on the cursor cell.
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
    // Repaints so the cursor switches between its filled and hollow forms.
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
    // Shift overrides reporting, so the user can still select text while a program takes the
    // mouse.
    return m_mouseReportingAllowed && m_emulator.mouseMode() != TerminalEmulator::MouseMode::off &&
           !(modifiers & Qt::ShiftModifier);
}

bool TerminalEmulatorView::sendMouseButton(int button, bool pressed, Qt::KeyboardModifiers modifiers, int column,
                                           int row)
{
    // Returns false when nothing was sent: reporting is not allowed, or the encoder produced no
    // bytes.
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
    // Floors and clamps to a cell. With cells 8 pixels wide, x 25 gives (25-4)/8 = 2.625, so
    // column 2. Points in the padding or past the edge clamp to the first or last cell.
    const int column = std::clamp(int(std::floor((point.x() - padding) / m_painter.cellWidth())), 0, columns() - 1);
    const int row = std::clamp(int(std::floor((point.y() - padding) / m_painter.cellHeight())), 0, rows() - 1);
    return {column, row};
}

TerminalSelection::Position TerminalEmulatorView::boundaryAt(const QPointF &point) const
{
    // Rounds to the nearest boundary between cells, in the range 0 to columns inclusive. For
    // example, x 25 gives 3, the boundary after column 2, so a drag ending over a cell's right
    // half includes that cell. The row becomes an absolute line through topVisibleLine.
    const int column = std::clamp(int(std::lround((point.x() - padding) / m_painter.cellWidth())), 0, columns());
    const int row = std::clamp(int(std::floor((point.y() - padding) / m_painter.cellHeight())), 0, rows() - 1);
    return {topVisibleLine() + row, column};
}

namespace {

// Gives the encoder buttons 1 to 3. Any other button gives 0 and is not reported.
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
            // The grab keeps later moves and the release going to the remote even if the modifiers
            // change during the drag. Other buttons are swallowed without a report or a grab.
            m_mouseGrabbedByRemote = true;
            sendMouseButton(button, true, event->modifiers(), cell.x(), cell.y());
        }
        event->accept();
        return;
    }
    m_mouseGrabbedByRemote = false;
    if (event->button() == Qt::LeftButton) {
        const TerminalSelection::Position position = boundaryAt(event->position());
        // A press within the double-click interval after a double click counts as a triple click
        // and selects whole lines.
        const bool tripleClick =
            m_lastDoubleClick.isValid() &&
            m_lastDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
        // The timer is invalidated so that a fourth click starts a character selection again.
        m_lastDoubleClick.invalidate();
        m_selection.begin(tripleClick ? TerminalSelection::Mode::line : TerminalSelection::Mode::character, position);
        update();
    } else if (event->button() == Qt::MiddleButton) {
        const QClipboard *clipboard = QGuiApplication::clipboard();
        // Pastes the primary selection where the platform has one, otherwise the clipboard.
        pasteText(clipboard->text(clipboard->supportsSelection() ? QClipboard::Selection : QClipboard::Clipboard));
    }
    event->accept();
}

void TerminalEmulatorView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // With reporting on, or for any button but the left, a double click is handled as one more
    // press.
    if (reportsMouse(event->modifiers()) || event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    const QPoint cell = cellAt(event->position());
    // Word mode anchors at the cell under the pointer, not at a boundary. The timer it starts is
    // what mousePressEvent checks for a triple click.
    m_selection.begin(TerminalSelection::Mode::word, {topVisibleLine() + cell.y(), cell.x()});
    m_lastDoubleClick.start();
    update();
    event->accept();
}

void TerminalEmulatorView::mouseMoveEvent(QMouseEvent *event)
{
    // While the remote holds the grab, or no local drag is under way and reporting is on, moves
    // belong to the remote.
    if (m_mouseGrabbedByRemote || (!m_selection.isSelecting() && reportsMouse(event->modifiers()))) {
        // Holding Shift during a grab stops the move reports, but the event is still consumed.
        if (reportsMouse(event->modifiers())) {
            const QPoint cell = cellAt(event->position());
            send(TerminalKeyEncoder::mouseMove(m_emulator, cell.y(), cell.x(), event->modifiers()));
        }
        event->accept();
        return;
    }
    if (m_selection.isSelecting() && (event->buttons() & Qt::LeftButton)) {
        // A character selection extends to cell boundaries. Word and line selections extend to the
        // cell under the pointer.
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
        // The grab ends only when no button is held, so releasing one of two held buttons keeps
        // the reports going.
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
    // Touchpad pixels add up across events until they fill a row. With 16-pixel rows, 40 pixels
    // give 2 lines and keep 8. A delta of -40 gives -2 lines and keeps -8, because division
    // truncates toward zero.
    if (!event->pixelDelta().isNull()) {
        m_wheelRemainder += event->pixelDelta().y();
        lines = m_wheelRemainder / m_painter.cellHeight();
        m_wheelRemainder %= m_painter.cellHeight();
    } else {
        m_wheelRemainder += event->angleDelta().y();
        // With 120 units per notch, 240 units give 2 notches, so 6 lines. A half notch of 60 gives
        // 0 lines and is kept for the next event.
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
        // Sends one wheel report per notch (count / 3), and at least one. A positive delta is
        // button 4, a negative one is button 5, so 6 lines up send two button-4 reports after one
        // move.
        for (int i = 0; i < std::max(1, count / wheelLinesPerStep); ++i)
            reports += TerminalKeyEncoder::mouseButton(m_emulator, lines > 0 ? 4 : 5, true, event->modifiers());
        send(reports);
        return;
    }
    if (isAlternateScreenActive()) {
        // A full-screen program without mouse reports gets arrow keys, as in xterm.
        const QByteArray arrow = TerminalKeyEncoder::encode(m_emulator, lines > 0 ? Qt::Key_Up : Qt::Key_Down,
                                                            Qt::NoModifier, QString(), false);
        // One arrow key per line: 6 lines up send 6 Up sequences.
        send(arrow.repeated(count));
        return;
    }
    // Without reports or the alternate screen, the wheel moves through the scrollback.
    if (lines > 0)
        scrollUp(count);
    else
        scrollDown(count);
}
