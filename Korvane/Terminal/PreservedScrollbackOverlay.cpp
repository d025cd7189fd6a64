/*
 * Lays a read-only view of the preserved history over the terminal, together with a "back to live
 * view" button in the top right corner. Whether the overlay shows is decided entirely by the
 * AltBufferPresentation's flag. The button and Escape only clear that flag, and followPresentation
 * then hides the overlay. While the overlay shows, an application-wide event filter catches
 * Escape. The filter is installed and removed together with visibility, and again in the
 * destructor.
 */
#include "Korvane/Terminal/PreservedScrollbackOverlay.h"

#include "Korvane/Platform/Widgets/PlainTextToolTip.h"
#include "Korvane/Platform/Widgets/SymbolIcons.h"
#include "Korvane/Terminal/AltBufferPresentation.h"
#include "Korvane/Terminal/FadeIn.h"
#include "Korvane/Terminal/TerminalPageTexts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

namespace {

// The history with its own inner margins, so the text keeps its distance from the edges while the scroll bar
// stays at the edge.
class PreservedHistoryView : public QPlainTextEdit {
public:
    explicit PreservedHistoryView(QWidget *parent)
        : QPlainTextEdit(parent)
    {
        // Viewport margins move the text away from the edges, while the scroll bar stays in the
        // frame outside them.
        setViewportMargins(12, 10, 12, 10);
    }
};

constexpr int closeButtonMargin = 10;

} // namespace

PreservedScrollbackOverlay::PreservedScrollbackOverlay(AltBufferPresentation *state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    // The view fills the whole overlay; resizeEvent keeps it the overlay's size.
    m_history = new PreservedHistoryView(this);
    m_history->setReadOnly(true);
    m_history->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_history->setFrameShape(QFrame::NoFrame);
    m_history->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_history->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    m_history->setFont(font);
    // The platform's text background fills the margins around the text as well.
    m_history->setAutoFillBackground(true);
    QPalette palette = m_history->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Base));
    m_history->setPalette(palette);

    m_closeButton = new QToolButton(this);
    m_closeButton->setText(TerminalPageTexts::backToLiveView());
    m_closeButton->setIcon(SymbolIcons::icon(QStringLiteral("xmark.circle.fill")));
    m_closeButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_closeButton->setToolTip(plainTextToolTip(TerminalPageTexts::backToLiveViewTooltip()));
    m_closeButton->setCursor(Qt::ArrowCursor);
    // With no focus the button never takes the keyboard from the terminal below.
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    QFont caption = m_closeButton->font();
    caption.setPixelSize(11);
    m_closeButton->setFont(caption);
    m_closeButton->setIconSize(QSize(12, 12));
    // The radius is half the button's height: text height plus 6 px of padding above and below.
    // For a 14 px text height that gives (14 + 12) / 2 = 13 px, which makes a capsule.
    const int capsuleRadius = (m_closeButton->fontMetrics().height() + 12) / 2;
    m_closeButton->setStyleSheet(QStringLiteral("QToolButton { color: white; background: rgba(0, 0, 0, 0.7);"
                                                " border: none; border-radius: %1px; padding: 6px 10px; }")
                                     .arg(capsuleRadius));
    connect(m_closeButton, &QToolButton::clicked, this, &PreservedScrollbackOverlay::closePreservedView);

    // With no state object the overlay is never shown, since followPresentation reads a missing
    // state as not showing.
    if (m_state) {
        connect(m_state, &AltBufferPresentation::isShowingPreservedViewChanged, this,
                &PreservedScrollbackOverlay::followPresentation);
        // New text is only loaded while the history is on screen. Otherwise it is read when the
        // view is opened next.
        connect(m_state, &AltBufferPresentation::preservedTextChanged, this, [this] {
            if (m_state->isShowingPreservedView())
                showText();
        });
    }
    // Matches the state's current flag at once, which also sets up the filter if the view is
    // already open.
    followPresentation();
}

PreservedScrollbackOverlay::~PreservedScrollbackOverlay()
{
    // The filter is only removed if it was installed, which is exactly while the view was showing.
    if (m_filtering)
        qApp->removeEventFilter(this);
}

void PreservedScrollbackOverlay::closePreservedView()
{
    // Only the flag is cleared here; the state's signal then reaches followPresentation, which
    // hides the overlay.
    if (m_state && m_state->isShowingPreservedView())
        m_state->setShowingPreservedView(false);
}

void PreservedScrollbackOverlay::followPresentation()
{
    const bool showing = m_state && m_state->isShowingPreservedView();
    if (showing) {
        showText();
        // Only a hidden overlay fades in, so a repeated signal while it is visible does not
        // restart the fade.
        if (isHidden()) {
            show();
            fadeIn(this);
        }
        raise();
        // Scroll once the history has its final size, so the last lines are the ones in view.
        QTimer::singleShot(0, m_history, [history = m_history] {
            history->verticalScrollBar()->setValue(history->verticalScrollBar()->maximum());
        });
        // This immediate scroll covers the current layout, and the deferred one covers the layout
        // once it has settled.
        m_history->verticalScrollBar()->setValue(m_history->verticalScrollBar()->maximum());
    } else {
        // Hiding happens at once; fadeIn only applies to showing.
        setVisible(false);
    }
    // Escape belongs to the overlay even while the terminal below keeps the keyboard focus, as a key equivalent
    // would; the terminal would otherwise send it to the remote program.
    if (showing != m_filtering) {
        m_filtering = showing;
        if (showing)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    }
}

void PreservedScrollbackOverlay::showText()
{
    const QString text = m_state->preservedText();
    // An empty history shows a hint instead of a blank page.
    m_history->setPlainText(text.isEmpty() ? TerminalPageTexts::noPreservedHistory() : text);
    m_history->verticalScrollBar()->setValue(m_history->verticalScrollBar()->maximum());
}

bool PreservedScrollbackOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    auto *keyEvent = static_cast<QKeyEvent *>(event);
    // Only a plain Escape counts, though the keypad flag is allowed. Escape with Shift or another
    // modifier still reaches the terminal.
    if (keyEvent->key() != Qt::Key_Escape || (keyEvent->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // Keys meant for other windows, and keys arriving while the overlay is hidden, pass through
    // untouched.
    if (!widget || !isVisible() || widget->window() != window())
        return false;
    // Accepting ShortcutOverride sends the key on as a normal KeyPress, which this filter then
    // consumes to close the view.
    if (event->type() == QEvent::ShortcutOverride) {
        // Claimed here so that no shortcut of the window takes the key first.
        event->accept();
        return true;
    }
    closePreservedView();
    return true;
}

void PreservedScrollbackOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_history->setGeometry(rect());
    placeCloseButton();
}

void PreservedScrollbackOverlay::placeCloseButton()
{
    m_closeButton->adjustSize();
    // The button is kept closeButtonMargin from the top and right edges. For an overlay 800 px
    // wide and a button 120 px wide, it goes to x = 670, y = 10.
    m_closeButton->move(width() - m_closeButton->width() - closeButtonMargin, closeButtonMargin);
    // Raising it again keeps the button above the history view after every resize.
    m_closeButton->raise();
}
