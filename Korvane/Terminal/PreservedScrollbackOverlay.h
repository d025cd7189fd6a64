#pragma once

#include <QPointer>
#include <QWidget>

class AltBufferPresentation;
class QPlainTextEdit;
class QToolButton;

// The read-only view of the normal screen's history that covers the terminal while a full-screen program holds the
// alternate screen. Visible exactly while the presentation asks for it; each opening shows the end of the history.
// Its button and the Escape key (without modifiers, wherever the focus is in its window) go back to the live
// terminal.
class PreservedScrollbackOverlay : public QWidget {
    Q_OBJECT
public:
    explicit PreservedScrollbackOverlay(AltBufferPresentation *state, QWidget *parent = nullptr);
    ~PreservedScrollbackOverlay() override;

    // Closes the overlay; nothing changes, and nothing is published, when it is closed already.
    void closePreservedView();

    QPlainTextEdit *historyView() const { return m_history; }
    QToolButton *closeButton() const { return m_closeButton; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void followPresentation();
    void showText();
    void placeCloseButton();

    QPointer<AltBufferPresentation> m_state;
    QPlainTextEdit *m_history = nullptr;
    QToolButton *m_closeButton = nullptr;
    bool m_filtering = false;
};
