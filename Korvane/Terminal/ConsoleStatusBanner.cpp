/*
 * Shows a session's connection status over the terminal as a dark rounded box with a tinted icon,
 * an elided status text and a chevron that opens the session's launch command below it. setSession
 * ties the session's status, console hint and error signals to refresh, which rebuilds the icon,
 * text, chevron and command and then shows or hides the whole banner. Whether it shows follows the
 * presentation rules for those three values; whether the command is open is kept in m_showCommand,
 * which setSession does not reset.
 */
#include "Korvane/Terminal/ConsoleStatusBanner.h"

#include "Korvane/Platform/Widgets/ElidedLabel.h"
#include "Korvane/Platform/Widgets/TintedSymbol.h"
#include "Korvane/Terminal/AutoscrollingTerminalView.h"
#include "Korvane/Terminal/FadeIn.h"
#include "Korvane/Terminal/TerminalPagePresentation.h"
#include "Korvane/Terminal/TerminalSession.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

using namespace TerminalPagePresentation;

namespace {

constexpr int iconSize = 14;

// The rounded dark box; the banner around it is transparent, so the terminal shows in its outer margin.
class BannerBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Fills the whole box at 75 % black with 8 px corners; antialiasing keeps the rounded edges
    // smooth.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.75));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

} // namespace

ConsoleStatusBanner::ConsoleStatusBanner(QWidget *parent)
    : QWidget(parent)
    , m_box(new BannerBox(this))
    , m_icon(new QLabel(m_box))
    , m_text(new ElidedLabel(m_box))
    , m_chevron(new QToolButton(m_box))
    , m_command(new QLabel(m_box))
{
    auto *outer = new QVBoxLayout(this);
    // These 8 px margins form the transparent ring around the box.
    outer->setContentsMargins(8, 8, 8, 8);
    outer->addWidget(m_box);

    auto *stack = new QVBoxLayout(m_box);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 1);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    stack->addLayout(row);
    stack->addWidget(m_command);

    // The icon label has a fixed size of iconSize, so the row does not shift when its pixmap
    // changes.
    m_icon->setFixedSize(iconSize, iconSize);
    QFont callout = font();
    callout.setPointSizeF(font().pointSizeF() * 0.95);
    m_text->setFont(callout);
    QPalette white = m_text->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    m_text->setPalette(white);

    m_chevron->setAutoRaise(true);
    // Clicking the chevron does not take keyboard focus, and the arrow cursor replaces whatever
    // cursor the parent shows under it.
    m_chevron->setFocusPolicy(Qt::NoFocus);
    m_chevron->setCursor(Qt::ArrowCursor);
    m_chevron->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(m_chevron, &QToolButton::clicked, this, &ConsoleStatusBanner::toggleCommand);

    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * 0.85);
    m_command->setFont(mono);
    // Plain text keeps the command from being read as rich text; it can be selected with mouse or
    // keyboard for copying.
    m_command->setTextFormat(Qt::PlainText);
    m_command->setWordWrap(true);
    m_command->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_command->setStyleSheet(QStringLiteral("QLabel { color: rgba(255, 255, 255, 0.85); background: rgba(0, 0, 0, "
                                            "0.4); border-radius: 4px; padding: 8px; }"));
    // Stays hidden until the chevron is clicked; refresh then sets its visibility from
    // m_showCommand.
    m_command->hide();

    // With no session yet, this hides the banner.
    refresh();
}

void ConsoleStatusBanner::setSession(TerminalSession *session)
{
    if (m_session == session)
        return;
    m_session = session;
    m_sessionWatch.watch(session,
                         {&TerminalSession::statusChanged, &TerminalSession::consoleHintChanged,
                          &TerminalSession::lastErrorMessageChanged},
                         this, &ConsoleStatusBanner::refresh);
    refresh();
}

bool ConsoleStatusBanner::showsBanner() const
{
    // False with no session or a destroyed one, since m_session is a QPointer.
    return m_session && TerminalPagePresentation::showsBanner(m_session->status(), m_session->consoleHint(),
                                                              m_session->lastErrorMessage());
}

QString ConsoleStatusBanner::statusIconName() const
{
    return m_session ? bannerIconName(m_session->status()) : QString();
}

QString ConsoleStatusBanner::statusText() const
{
    return m_session ? bannerText(m_session->status(), m_session->consoleHint()) : QString();
}

void ConsoleStatusBanner::toggleCommand()
{
    m_showCommand = !m_showCommand;
    refresh();
}

void ConsoleStatusBanner::refresh()
{
    if (!m_session) {
        hide();
        return;
    }
    const SSHConnectionStatus &status = m_session->status();
    const qreal ratio = devicePixelRatioF();
    // The box is dark whatever the desktop's colours: secondary means a dimmed white here, as on any dark surface.
    QPalette onDarkBox = palette();
    onDarkBox.setColor(QPalette::WindowText, Qt::white);
    m_icon->setPixmap(tintedSymbol(statusIconName(), tintColor(bannerIconTint(status), onDarkBox), iconSize, ratio));
    m_text->setFullText(statusText());
    QColor chevronColour = Qt::white;
    chevronColour.setAlphaF(0.7);
    // The chevron points down while the command is open and up while it is closed, drawn in white
    // at 70 % opacity.
    m_chevron->setIcon(tintedSymbol(m_showCommand ? QStringLiteral("chevron.down") : QStringLiteral("chevron.up"),
                                    chevronColour, iconSize, ratio));
    m_command->setText(m_session->launchConfiguration().displayCommand);
    m_command->setVisible(m_showCommand);
    const bool shows = showsBanner();
    // Fading in only on the change from hidden to shown keeps repeated refreshes of a visible
    // banner from restarting the fade.
    if (shows && isHidden()) {
        show();
        fadeIn(this);
    } else if (!shows) {
        hide();
    }
}

TerminalSession *ConsoleStatusBanner::session() const
{
    return m_session;
}
