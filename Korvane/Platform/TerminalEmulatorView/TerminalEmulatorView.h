#pragma once

#include "Korvane/Platform/TerminalEmulator/PtyProcess.h"
#include "Korvane/Platform/TerminalEmulator/TerminalEmulator.h"
#include "Korvane/Platform/TerminalEmulator/TerminalSelection.h"
#include "Korvane/Platform/TerminalEmulatorView/TerminalPainter.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QList>
#include <QTimer>
#include <QWidget>
#include <optional>

class QMenu;

// The terminal-emulator view: a child process in a pseudo-terminal, its output emulated (TerminalEmulator) and
// painted, keyboard and mouse input sent back to it. Everything runs on the GUI thread, and every signal is emitted
// there.
//
// Lines: the normal screen and its scroll-back are numbered for their whole life (see TerminalEmulator); the
// alternate screen's lines are 0 ... rows() - 1. Positions and the top visible line use the numbering of the screen
// that is shown.
//
// Scrolling: output never moves the displayed lines while the user has scrolled back, also when old lines are
// trimmed from the history; at the live bottom the view follows the output. The alternate screen does not scroll:
// there the scroll state is position 1, thumb 1, can-scroll false. The view draws no scroll bar of its own.
//
// Repaints are coalesced to the screen's refresh rate, never one per read.
class TerminalEmulatorView : public QWidget {
    Q_OBJECT

public:
    explicit TerminalEmulatorView(QWidget *parent = nullptr);
    ~TerminalEmulatorView() override;

    // The child: `executable` (a path) with argv[0] `argv0` and `arguments`; `environment` ("NAME=value" entries) is
    // its whole environment when given. No change of working directory. The terminal has the view's size and follows
    // it. Ignored (false) while a child runs. The child's end is reported by processExited() after all it wrote.
    bool startProcess(const QString &executable, const QStringList &arguments,
                      const std::optional<QStringList> &environment, const QString &argv0);
    bool isProcessRunning() const { return m_process.isRunning(); }
    // Bytes written to the child as typed; one call is one write.
    void send(QByteArrayView bytes);
    // Ends the child (SIGTERM, SIGKILL 3 s later if it still runs); the end is reported as usual.
    void terminateProcess();

    // Text interpreted as if the child had written it. It does not pass didReceiveTerminalData().
    void feed(QByteArrayView bytes);
    void feedText(const QString &text);

    // Display settings; each applies to everything painted afterwards and to all later input.
    void setTerminalFont(const QFont &font);
    QFont terminalFont() const { return m_painter.font(); }
    void setForegroundColor(const QColor &color);
    QColor foregroundColor() const { return QColor::fromRgb(m_painter.foreground()); }
    void setBackgroundColor(const QColor &color);
    QColor backgroundColor() const { return QColor::fromRgb(m_painter.background()); }
    void setCaretColor(const QColor &color);
    QColor caretColor() const { return QColor::fromRgb(m_painter.caret()); }
    void setSelectionBackgroundColor(const QColor &color);
    QColor selectionBackgroundColor() const { return QColor::fromRgb(m_painter.selectionBackground()); }
    // ANSI colours 0 to 15; refused (false, nothing changes) unless there are exactly 16.
    bool installPalette(const QList<QColor> &colors);
    QList<QColor> ansiPalette() const { return m_painter.ansiPalette(); }
    // Alt sends ESC before the key (AltGr never does). On by default.
    void setAltIsMeta(bool on) { m_altIsMeta = on; }
    bool altIsMeta() const { return m_altIsMeta; }
    // Whether a remote program that asks for mouse reports gets them. Shift+mouse always selects locally.
    void setMouseReportingAllowed(bool allowed);
    bool isMouseReportingAllowed() const { return m_mouseReportingAllowed; }
    void setScrollbackLines(int lines);
    int scrollbackLines() const { return m_emulator.scrollbackLimit(); }
    // The context menu "Kopieren", "Einfügen", separator, "Alles auswählen"; on by default.
    void setContextMenuEnabled(bool enabled) { m_contextMenuEnabled = enabled; }
    bool isContextMenuEnabled() const { return m_contextMenuEnabled; }
    QMenu *createContextMenu(QWidget *parent);

    int columns() const { return m_emulator.columns(); }
    int rows() const { return m_emulator.rows(); }
    QSize cellSize() const { return {m_painter.cellWidth(), m_painter.cellHeight()}; }

    const TerminalEmulator &emulator() const { return m_emulator; }
    bool isAlternateScreenActive() const { return m_emulator.isAlternateScreen(); }
    TerminalEmulator::MouseMode mouseMode() const { return m_emulator.mouseMode(); }
    bool isApplicationCursorKeys() const { return m_emulator.isApplicationCursorKeys(); }
    QString title() const { return m_emulator.title(); }
    std::optional<QString> currentDirectory() const { return m_emulator.currentDirectory(); }

    // 0 with the oldest history line at the top, 1 at the live bottom.
    double scrollPosition() const;
    // The shown part of the content, rows / (rows + history lines).
    double scrollThumb() const;
    // Whether there is history to move through (never on the alternate screen).
    bool canScroll() const;
    qint64 topVisibleLine() const;
    void scrollUp(int lines);
    void scrollDown(int lines);
    // Shows `line` at the top, clamped to the history and the live screen.
    void scrollToLine(qint64 line);
    // 0 puts the oldest line at the top, 1 shows the live screen; in between the top line is
    // firstLine + floor(fraction x history lines).
    void scrollToPosition(double fraction);
    void scrollToBottom();

    QString normalScreenText() const { return m_emulator.normalScreenText(); }
    QString text(qint64 fromLine, int fromColumn, qint64 toLine, int toColumn) const;
    bool hasSelection() const { return m_selection.hasSelection(); }
    QString selectedText() const;

    // Sends a mouse report for `button` (1-3 left, middle, right; 4/5 wheel up/down) at a 0-based cell, in the
    // protocol the remote program chose. False, sending nothing, when it asked for no reports or reporting is not
    // allowed.
    bool sendMouseButton(int button, bool pressed, Qt::KeyboardModifiers modifiers, int column, int row);

public Q_SLOTS:
    void copy();
    void paste();
    void selectAll();
    void clearSelection();

Q_SIGNALS:
    void terminalSizeChanged(int columns, int rows);
    void titleChanged(const QString &title);
    // The OSC 7 text as sent ("file://host/path"); none when it was empty.
    void currentDirectoryChanged(const std::optional<QString> &directory);
    // The child's exit code, or none when a signal ended it.
    void processExited(std::optional<int> exitCode);
    // Emitted whenever one of the three values changes (output, scrolling, resizing, screen switches).
    void scrollStateChanged(double position, double thumb, bool canScroll);
    void alternateScreenChanged(bool active);
    void mouseModeChanged(TerminalEmulator::MouseMode mode);
    void bellRang();

protected:
    // Every chunk the child writes passes here; the default hands it to processTerminalData(). A subclass that
    // watches the output overrides it and calls processTerminalData() itself.
    virtual void didReceiveTerminalData(QByteArrayView data);
    // The ordinary handling of output: emulation, selection upkeep, repaint, scroll state.
    void processTerminalData(QByteArrayView data);

    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    QSize sizeHint() const override;

private:
    void afterOutput();
    void scheduleRepaint();
    void reportScrollState();
    void updateTerminalSize();
    void updateReportedColors();
    void updateMouseCursor();
    bool handleLocalKey(QKeyEvent *event);
    QByteArray keyBytes(const QKeyEvent *event) const;
    bool reportsMouse(Qt::KeyboardModifiers modifiers) const;
    QPoint cellAt(const QPointF &point) const;
    TerminalSelection::Position boundaryAt(const QPointF &point) const;
    void finishSelection();
    void pasteText(const QString &text);

    TerminalEmulator m_emulator;
    PtyProcess m_process;

    TerminalPainter m_painter;

    bool m_altIsMeta = true;
    bool m_mouseReportingAllowed = true;
    bool m_contextMenuEnabled = true;

    bool m_following = true;
    qint64 m_viewTop = 0;

    TerminalSelection m_selection;
    QElapsedTimer m_lastDoubleClick;

    bool m_mouseGrabbedByRemote = false;
    int m_wheelRemainder = 0;
    QString m_preedit;

    QTimer m_repaintTimer;
    QElapsedTimer m_sinceLastPaint;
    int m_frameInterval = 16;

    double m_reportedPosition = -1;
    double m_reportedThumb = -1;
    bool m_reportedCanScroll = false;
};
