#include "Korvane/Platform/TerminalEmulatorView/TerminalEmulatorView.h"

#include "Korvane/Platform/TerminalEmulator/TerminalColor.h"
#include "Korvane/Platform/TerminalEmulator/TerminalEmulatorTexts.h"
#include "Korvane/Platform/TerminalEmulator/TerminalKeyEncoder.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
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
#include <cctype>
#include <cmath>

namespace {

constexpr int padding = 4;
constexpr int wheelLinesPerStep = 3;
constexpr uint16_t decorationFlags = TerminalCell::underline | TerminalCell::doubleUnderline | TerminalCell::strike;

// xterm's colours for ANSI 0 to 15, until a palette is installed.
constexpr std::array<QRgb, 16> defaultAnsiColors = {
    0xff000000, 0xffcd0000, 0xff00cd00, 0xffcdcd00, 0xff0000ee, 0xffcd00cd, 0xff00cdcd, 0xffe5e5e5,
    0xff7f7f7f, 0xffff0000, 0xff00ff00, 0xffffff00, 0xff5c5cff, 0xffff00ff, 0xff00ffff, 0xffffffff,
};

QString characterText(std::u32string_view characters)
{
    return QString::fromUcs4(characters.data(), qsizetype(characters.size()));
}

bool isWordCharacter(char32_t c)
{
    if (c == 0 || c == U' ')
        return false;
    if (c >= 0x80)
        return QChar::isLetterOrNumber(c);
    return std::isalnum(int(c)) || std::u32string_view(U"-_./~:@%+=?&#").find(c) != std::u32string_view::npos;
}

} // namespace

TerminalEmulatorView::TerminalEmulatorView(QWidget *parent)
    : QWidget(parent)
    , m_emulator(80, 24, 10000)
    , m_foreground(qRgb(0xe5, 0xe5, 0xe5))
    , m_background(qRgb(0, 0, 0))
    , m_caret(qRgb(0xe5, 0xe5, 0xe5))
    , m_selectionBackground(qRgb(0x44, 0x47, 0x5a))
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);

    std::copy(defaultAnsiColors.begin(), defaultAnsiColors.end(), m_palette.begin());
    static constexpr int levels[] = {0, 95, 135, 175, 215, 255};
    for (int i = 0; i < 216; ++i)
        m_palette[size_t(16 + i)] = qRgb(levels[i / 36], levels[(i / 6) % 6], levels[i % 6]);
    for (int i = 0; i < 24; ++i)
        m_palette[size_t(232 + i)] = qRgb(8 + 10 * i, 8 + 10 * i, 8 + 10 * i);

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
    connect(&m_repaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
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
    const TerminalEmulator::LineRange changed = m_emulator.takeChangedLines();
    if (m_hasSelection) {
        const auto [start, end] = selectionRange();
        const bool trimmed = !isAlternateScreenActive() && start.line < m_emulator.firstLine();
        const bool overwritten = !changed.isEmpty() && changed.first <= end.line && changed.last >= start.line;
        if (trimmed || overwritten)
            clearSelection();
    }
    scheduleRepaint();
    reportScrollState();
}

void TerminalEmulatorView::scheduleRepaint()
{
    if (m_repaintTimer.isActive())
        return;
    m_repaintTimer.start(int(std::max<qint64>(0, m_frameInterval - m_sinceLastPaint.elapsed())));
}

// --- Settings

void TerminalEmulatorView::setTerminalFont(const QFont &font)
{
    m_font = font;
    updateFontMetrics();
    updateTerminalSize();
    update();
}

void TerminalEmulatorView::updateFontMetrics()
{
    QFont base = m_font;
    base.setKerning(false);
    base.setStyleHint(QFont::TypeWriter);
    base.setFixedPitch(true);
    const QFontMetricsF metrics(base);
    m_cellWidth = std::max(1, int(std::lround(metrics.horizontalAdvance(QLatin1Char('M')))));
    m_cellHeight = std::max(1, int(std::ceil(metrics.height())));
    m_ascent = int(std::lround(metrics.ascent()));
    for (size_t i = 0; i < m_fonts.size(); ++i) {
        QFont styled = base;
        styled.setBold(i & 1);
        styled.setItalic(i & 2);
        // Runs of text are drawn in one call: each character must advance exactly one cell.
        const qreal advance = QFontMetricsF(styled).horizontalAdvance(QLatin1Char('M'));
        styled.setLetterSpacing(QFont::AbsoluteSpacing, m_cellWidth - advance);
        m_fonts[i] = styled;
    }
    m_primaryFontCoverage.assign(0x10000, 0);
}

void TerminalEmulatorView::setForegroundColor(const QColor &color)
{
    m_foreground = color.rgb();
    updateReportedColors();
    update();
}

void TerminalEmulatorView::setBackgroundColor(const QColor &color)
{
    m_background = color.rgb();
    updateReportedColors();
    update();
}

void TerminalEmulatorView::setCaretColor(const QColor &color)
{
    m_caret = color.rgb();
    updateReportedColors();
    update();
}

void TerminalEmulatorView::setSelectionBackgroundColor(const QColor &color)
{
    m_selectionBackground = color.rgb();
    update();
}

void TerminalEmulatorView::updateReportedColors()
{
    m_emulator.setReportedColors(m_foreground & 0xffffff, m_background & 0xffffff, m_caret & 0xffffff);
}

bool TerminalEmulatorView::installPalette(const QList<QColor> &colors)
{
    if (colors.size() != 16)
        return false;
    for (size_t i = 0; i < 16; ++i)
        m_palette[i] = colors.at(qsizetype(i)).rgb();
    update();
    return true;
}

QList<QColor> TerminalEmulatorView::ansiPalette() const
{
    QList<QColor> colors;
    for (size_t i = 0; i < 16; ++i)
        colors << QColor::fromRgb(m_palette[i]);
    return colors;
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
    const int newColumns = std::max(1, (width() - 2 * padding) / m_cellWidth);
    const int newRows = std::max(1, (height() - 2 * padding) / m_cellHeight);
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
    return {80 * m_cellWidth + 2 * padding, 24 * m_cellHeight + 2 * padding};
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

qint64 TerminalEmulatorView::currentFirstLine() const
{
    return isAlternateScreenActive() ? 0 : m_emulator.firstLine();
}

qint64 TerminalEmulatorView::currentLastLine() const
{
    return (isAlternateScreenActive() ? 0 : m_emulator.screenTopLine()) + rows() - 1;
}

std::pair<TerminalEmulatorView::Position, TerminalEmulatorView::Position> TerminalEmulatorView::selectionRange() const
{
    Position start = std::min(m_anchor, m_extent);
    Position end = std::max(m_anchor, m_extent);
    switch (m_selectionMode) {
    case SelectionMode::character:
        break;
    case SelectionMode::word:
        start = wordStart(start);
        end = wordEnd(end);
        break;
    case SelectionMode::line:
        start.column = 0;
        end = {end.line, columns()};
        break;
    }
    return {start, end};
}

TerminalEmulatorView::Position TerminalEmulatorView::wordStart(Position position) const
{
    const TerminalCell *cells = nullptr;
    bool wrapped = false;
    std::vector<TerminalCell> scratch;
    const int count = m_emulator.lineCells(position.line, &cells, &wrapped, scratch);
    const auto characterAt = [&](int column) -> char32_t {
        if (column >= count || (cells[column].flags & TerminalCell::cluster))
            return column >= count ? 0 : U'x';
        return (cells[column].flags & TerminalCell::wideTail) ? U'x' : cells[column].character;
    };
    if (!isWordCharacter(characterAt(position.column)))
        return position;
    while (position.column > 0 && isWordCharacter(characterAt(position.column - 1)))
        --position.column;
    return position;
}

TerminalEmulatorView::Position TerminalEmulatorView::wordEnd(Position position) const
{
    const TerminalCell *cells = nullptr;
    bool wrapped = false;
    std::vector<TerminalCell> scratch;
    const int count = m_emulator.lineCells(position.line, &cells, &wrapped, scratch);
    const auto characterAt = [&](int column) -> char32_t {
        if (column >= count || (cells[column].flags & TerminalCell::cluster))
            return column >= count ? 0 : U'x';
        return (cells[column].flags & TerminalCell::wideTail) ? U'x' : cells[column].character;
    };
    // The extent of a word selection is the cell that was clicked; the selection ends after its word.
    if (position.column >= columns() || !isWordCharacter(characterAt(position.column)))
        return {position.line, std::min(position.column + 1, columns())};
    while (position.column < columns() && isWordCharacter(characterAt(position.column)))
        ++position.column;
    return position;
}

bool TerminalEmulatorView::isSelected(qint64 line, int column, const std::pair<Position, Position> &range) const
{
    const Position position{line, column};
    return !(position < range.first) && position < range.second;
}

QString TerminalEmulatorView::selectedText() const
{
    if (!m_hasSelection)
        return {};
    const auto [start, end] = selectionRange();
    return text(start.line, start.column, end.line, end.column);
}

void TerminalEmulatorView::clearSelection()
{
    if (!m_hasSelection && !m_selecting)
        return;
    m_hasSelection = false;
    m_selecting = false;
    update();
}

void TerminalEmulatorView::selectAll()
{
    qint64 last = currentLastLine();
    std::vector<TerminalCell> scratch;
    while (last > currentFirstLine()) {
        const TerminalCell *cells = nullptr;
        bool wrapped = false;
        const int count = m_emulator.lineCells(last, &cells, &wrapped, scratch);
        if (std::any_of(cells, cells + count, [](const TerminalCell &cell) { return !cell.isBlank(); }))
            break;
        --last;
    }
    m_selectionMode = SelectionMode::character;
    m_anchor = {currentFirstLine(), 0};
    m_extent = {last, columns()};
    m_hasSelection = true;
    m_selecting = false;
    finishSelection();
    update();
}

void TerminalEmulatorView::finishSelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (m_hasSelection && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void TerminalEmulatorView::copy()
{
    if (m_hasSelection)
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
    send(m_emulator.pasteBytes(text));
    scrollToBottom();
}

QMenu *TerminalEmulatorView::createContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QAction *copyAction = menu->addAction(TerminalEmulatorTexts::copy(), this, &TerminalEmulatorView::copy);
    copyAction->setEnabled(m_hasSelection);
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
        return m_font;
    case Qt::ImCursorRectangle: {
        const qint64 row =
            (isAlternateScreenActive() ? 0 : m_emulator.screenTopLine()) + m_emulator.cursorRow() - topVisibleLine();
        return QRect(padding + m_emulator.cursorColumn() * m_cellWidth, padding + int(row) * m_cellHeight, m_cellWidth,
                     m_cellHeight);
    }
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void TerminalEmulatorView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    send(m_emulator.focusReport(true));
    update();
}

void TerminalEmulatorView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    send(m_emulator.focusReport(false));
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
    QByteArray report = m_emulator.mouseMove(row, column, modifiers);
    report += m_emulator.mouseButton(button, pressed, modifiers);
    if (report.isEmpty())
        return false;
    send(report);
    return true;
}

QPoint TerminalEmulatorView::cellAt(const QPointF &point) const
{
    const int column = std::clamp(int(std::floor((point.x() - padding) / m_cellWidth)), 0, columns() - 1);
    const int row = std::clamp(int(std::floor((point.y() - padding) / m_cellHeight)), 0, rows() - 1);
    return {column, row};
}

TerminalEmulatorView::Position TerminalEmulatorView::boundaryAt(const QPointF &point) const
{
    const int column = std::clamp(int(std::lround((point.x() - padding) / m_cellWidth)), 0, columns());
    const int row = std::clamp(int(std::floor((point.y() - padding) / m_cellHeight)), 0, rows() - 1);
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
        const Position position = boundaryAt(event->position());
        const bool tripleClick =
            m_lastDoubleClick.isValid() &&
            m_lastDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
        m_lastDoubleClick.invalidate();
        m_selectionMode = tripleClick ? SelectionMode::line : SelectionMode::character;
        m_anchor = m_extent = position;
        m_hasSelection = tripleClick;
        m_selecting = true;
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
    m_selectionMode = SelectionMode::word;
    m_anchor = m_extent = {topVisibleLine() + cell.y(), cell.x()};
    m_hasSelection = true;
    m_selecting = true;
    m_lastDoubleClick.start();
    update();
    event->accept();
}

void TerminalEmulatorView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_mouseGrabbedByRemote || (!m_selecting && reportsMouse(event->modifiers()))) {
        if (reportsMouse(event->modifiers())) {
            const QPoint cell = cellAt(event->position());
            send(m_emulator.mouseMove(cell.y(), cell.x(), event->modifiers()));
        }
        event->accept();
        return;
    }
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        if (m_selectionMode == SelectionMode::character) {
            m_extent = boundaryAt(event->position());
            m_hasSelection = m_extent != m_anchor;
        } else {
            const QPoint cell = cellAt(event->position());
            m_extent = {topVisibleLine() + cell.y(), cell.x()};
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
    if (m_selecting && event->button() == Qt::LeftButton) {
        m_selecting = false;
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
        lines = m_wheelRemainder / m_cellHeight;
        m_wheelRemainder %= m_cellHeight;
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
        QByteArray reports = m_emulator.mouseMove(cell.y(), cell.x(), event->modifiers());
        for (int i = 0; i < std::max(1, count / wheelLinesPerStep); ++i)
            reports += m_emulator.mouseButton(lines > 0 ? 4 : 5, true, event->modifiers());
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

QRgb TerminalEmulatorView::resolve(uint32_t color, bool foreground) const
{
    if (TerminalColor::isDefault(color)) {
        const bool reverse = m_emulator.isReverseVideo();
        return foreground != reverse ? m_foreground : m_background;
    }
    if (TerminalColor::isIndexed(color))
        return m_palette[TerminalColor::index(color)];
    return 0xff000000 | TerminalColor::rgbValue(color);
}

TerminalEmulatorView::Style TerminalEmulatorView::styleOf(const TerminalCell &cell, bool selected) const
{
    Style style{resolve(cell.foreground, true), resolve(cell.background, false), cell.flags};
    if (cell.flags & TerminalCell::reverse)
        std::swap(style.foreground, style.background);
    if (selected)
        style.background = m_selectionBackground;
    return style;
}

const QFont &TerminalEmulatorView::fontFor(uint16_t flags) const
{
    return m_fonts[((flags & TerminalCell::bold) ? 1 : 0) | ((flags & TerminalCell::italic) ? 2 : 0)];
}

bool TerminalEmulatorView::drawsInRun(char32_t character) const
{
    if (character < 0x7f)
        return true;
    if (character > 0xffff)
        return false;
    // A character of the terminal font advances one cell; one from a fallback font may not, and would shift the
    // rest of the run.
    uint8_t &known = m_primaryFontCoverage[character];
    if (known == 0)
        known = QFontMetrics(m_fonts[0]).inFontUcs4(character) ? 1 : 2;
    return known == 1;
}

void TerminalEmulatorView::paintEvent(QPaintEvent *)
{
    m_sinceLastPaint.restart();
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(resolve(TerminalColor::defaultColor, false)));
    const qint64 top = topVisibleLine();
    std::pair<Position, Position> range;
    const bool selection = m_hasSelection;
    if (selection)
        range = selectionRange();
    for (int row = 0; row < rows(); ++row)
        paintLine(painter, top + row, padding + row * m_cellHeight, selection ? &range : nullptr);
    paintCursor(painter, top);
}

void TerminalEmulatorView::paintLine(QPainter &painter, qint64 line, int y,
                                     const std::pair<Position, Position> *selection)
{
    const TerminalCell *cells = nullptr;
    bool wrapped = false;
    const int count = m_emulator.lineCells(line, &cells, &wrapped, m_scratch);
    const int columnCount = columns();
    const TerminalCell blank{};
    const auto cellAtColumn = [&](int column) -> const TerminalCell & {
        return column < count ? cells[column] : blank;
    };
    const bool lineSelected = selection && line >= selection->first.line && line <= selection->second.line;
    const auto selectedAt = [&](int column) { return lineSelected && isSelected(line, column, *selection); };
    const QRgb defaultBackground = resolve(TerminalColor::defaultColor, false);
    const int lastColumn = lineSelected ? columnCount : std::min(count, columnCount);

    // Backgrounds, in runs of one colour.
    for (int column = 0; column < lastColumn;) {
        const QRgb background = styleOf(cellAtColumn(column), selectedAt(column)).background;
        int end = column + 1;
        while (end < lastColumn && styleOf(cellAtColumn(end), selectedAt(end)).background == background)
            ++end;
        if (background != defaultBackground)
            painter.fillRect(padding + column * m_cellWidth, y, (end - column) * m_cellWidth, m_cellHeight,
                             QColor::fromRgb(background));
        column = end;
    }

    // Text: runs of characters of one colour and font are drawn in one call; anything else (wide characters,
    // combining sequences, characters from other fonts) cell by cell at its own place.
    const int baseline = y + m_ascent;
    const int textEnd = std::min(count, columnCount);
    bool decorations = false;
    for (int column = 0; column < textEnd;) {
        const TerminalCell &cell = cells[column];
        decorations |= (cell.flags & decorationFlags) != 0;
        if (cell.flags & TerminalCell::wideTail) {
            ++column;
            continue;
        }
        const Style style = styleOf(cell, selectedAt(column));
        const uint16_t fontFlags = cell.flags & (TerminalCell::bold | TerminalCell::italic);
        if ((cell.flags & (TerminalCell::cluster | TerminalCell::wide)) || !drawsInRun(cell.character)) {
            char32_t storage = 0;
            painter.setPen(QColor::fromRgb(style.foreground));
            painter.setFont(fontFor(fontFlags));
            painter.drawText(QPointF(padding + column * m_cellWidth, baseline),
                             characterText(m_emulator.cellCharacters(cell, storage)));
            column += (cell.flags & TerminalCell::wide) ? 2 : 1;
            continue;
        }
        int end = column;
        m_run.clear();
        while (end < textEnd) {
            const TerminalCell &next = cells[end];
            if ((next.flags & (TerminalCell::cluster | TerminalCell::wide | TerminalCell::wideTail)) ||
                (next.flags & (TerminalCell::bold | TerminalCell::italic)) != fontFlags ||
                !drawsInRun(next.character) || styleOf(next, selectedAt(end)).foreground != style.foreground)
                break;
            decorations |= (next.flags & decorationFlags) != 0;
            m_run.append(next.character == 0 ? QChar(u' ') : QChar(char16_t(next.character)));
            ++end;
        }
        if (!m_run.trimmed().isEmpty()) {
            painter.setPen(QColor::fromRgb(style.foreground));
            painter.setFont(fontFor(fontFlags));
            painter.drawText(QPointF(padding + column * m_cellWidth, baseline), m_run);
        }
        column = end;
    }
    if (!decorations)
        return;
    for (int column = 0; column < textEnd; ++column) {
        const TerminalCell &cell = cells[column];
        if (!(cell.flags & decorationFlags))
            continue;
        const QColor color = QColor::fromRgb(styleOf(cell, selectedAt(column)).foreground);
        const int x = padding + column * m_cellWidth;
        if (cell.flags & (TerminalCell::underline | TerminalCell::doubleUnderline))
            painter.fillRect(x, baseline + 2, m_cellWidth, 1, color);
        if (cell.flags & TerminalCell::doubleUnderline)
            painter.fillRect(x, baseline + 4, m_cellWidth, 1, color);
        if (cell.flags & TerminalCell::strike)
            painter.fillRect(x, y + m_cellHeight / 2, m_cellWidth, 1, color);
    }
}

void TerminalEmulatorView::paintCursor(QPainter &painter, qint64 top)
{
    const qint64 cursorLine = (isAlternateScreenActive() ? 0 : m_emulator.screenTopLine()) + m_emulator.cursorRow();
    const qint64 row = cursorLine - top;
    if (row < 0 || row >= rows())
        return;
    const int column = std::min(m_emulator.cursorColumn(), columns() - 1);
    const int x = padding + column * m_cellWidth;
    const int y = padding + int(row) * m_cellHeight;
    const QColor caret = QColor::fromRgb(m_caret);

    if (!m_preedit.isEmpty()) {
        painter.setFont(m_fonts[0]);
        const int width = int(std::ceil(QFontMetricsF(m_fonts[0]).horizontalAdvance(m_preedit)));
        painter.fillRect(x, y, width, m_cellHeight, QColor::fromRgb(resolve(TerminalColor::defaultColor, false)));
        painter.setPen(QColor::fromRgb(m_foreground));
        painter.drawText(QPointF(x, y + m_ascent), m_preedit);
        painter.fillRect(x, y + m_ascent + 2, width, 1, caret);
        return;
    }
    if (!m_emulator.isCursorVisible())
        return;

    const TerminalCell *cells = nullptr;
    bool wrapped = false;
    const int count = m_emulator.lineCells(cursorLine, &cells, &wrapped, m_scratch);
    const TerminalCell cell = column < count ? cells[column] : TerminalCell{};
    const int width = ((cell.flags & TerminalCell::wide) ? 2 : 1) * m_cellWidth;

    if (!hasFocus()) {
        painter.setPen(caret);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(x, y, width - 1, m_cellHeight - 1);
        return;
    }
    switch (m_emulator.cursorShape()) {
    case TerminalEmulator::CursorShape::underline:
        painter.fillRect(x, y + m_cellHeight - 2, width, 2, caret);
        return;
    case TerminalEmulator::CursorShape::bar:
        painter.fillRect(x, y, 2, m_cellHeight, caret);
        return;
    case TerminalEmulator::CursorShape::block:
        break;
    }
    painter.fillRect(x, y, width, m_cellHeight, caret);
    if (!cell.isBlank()) {
        char32_t storage = 0;
        painter.setPen(QColor::fromRgb(styleOf(cell, false).background));
        painter.setFont(fontFor(cell.flags & (TerminalCell::bold | TerminalCell::italic)));
        painter.drawText(QPointF(x, y + m_ascent), characterText(m_emulator.cellCharacters(cell, storage)));
    }
}
