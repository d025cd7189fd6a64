/*
 * Assembles a profile's page from two stacks: a header stack (active or idle) and a content stack
 * (an empty state, or a session area with a tab strip above a terminal area). Every view model
 * signal and every setProfile call funnels into refresh(). refresh() recomputes the profile's
 * sessions and the shown session, feeds both headers, and then calls syncTabs and showSession in
 * that order. showSession creates and deletes the host view, scrollbar and overlay together.
 * layoutTerminalArea places them by hand, driven by the event filter.
 */
#include "Korvane/Terminal/TerminalView.h"

#include "Korvane/Platform/Widgets/EmptyStateView.h"
#include "Korvane/Terminal/ActiveTerminalHeader.h"
#include "Korvane/Terminal/AutoscrollingTerminalView.h"
#include "Korvane/Terminal/ConsoleStatusBanner.h"
#include "Korvane/Terminal/IdleTerminalHeader.h"
#include "Korvane/Terminal/PreservedScrollbackOverlay.h"
#include "Korvane/Terminal/SSHSessionViewModel.h"
#include "Korvane/Terminal/TerminalHostView.h"
#include "Korvane/Terminal/TerminalPagePresentation.h"
#include "Korvane/Terminal/TerminalPageTexts.h"
#include "Korvane/Terminal/TerminalScrollbar.h"
#include "Korvane/Terminal/TerminalSession.h"
#include "Korvane/Terminal/TerminalSessionTab.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// A one-pixel plain horizontal rule in the palette's Mid role, used under the headers and under
// the tab strip.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    line->setFixedHeight(1);
    return line;
}

} // namespace

TerminalView::TerminalView(SSHSessionViewModel *viewModel, const SSHProfile &profile, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_profile(profile)
    , m_headers(new QStackedWidget(this))
    , m_activeHeader(new ActiveTerminalHeader(m_headers))
    , m_idleHeader(new IdleTerminalHeader(m_headers))
    , m_content(new QStackedWidget(this))
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    m_headers->addWidget(m_activeHeader);
    m_headers->addWidget(m_idleHeader);
    // With a fixed vertical policy the header keeps its hint height, and the content, added with
    // stretch 1, takes the rest.
    m_headers->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    page->addWidget(m_headers);
    page->addWidget(divider(this));
    m_emptyState = makeEmptyState();
    m_sessionArea = makeSessionArea();
    m_content->addWidget(m_emptyState);
    m_content->addWidget(m_sessionArea);
    page->addWidget(m_content, 1);

    // Both headers get the same wiring, since either one may be in view.
    for (TerminalHeaderRow *header :
         {static_cast<TerminalHeaderRow *>(m_activeHeader), static_cast<TerminalHeaderRow *>(m_idleHeader)}) {
        connect(header, &TerminalHeaderRow::reconnectRequested, this, &TerminalView::reconnect);
        connect(header, &TerminalHeaderRow::newSessionRequested, this, &TerminalView::newSession);
        connect(header, &TerminalHeaderRow::disconnectRequested, this, &TerminalView::disconnectShownSession);
    }

    // Without a view model nothing ever calls refresh again, and the page stays on its empty
    // state.
    if (m_viewModel) {
        connect(m_viewModel, &SSHSessionViewModel::sessionsChanged, this, &TerminalView::refresh);
        connect(m_viewModel, &SSHSessionViewModel::selectedSessionIDChanged, this, &TerminalView::refresh);
        connect(m_viewModel, &SSHSessionViewModel::lastErrorMessageChanged, this, &TerminalView::refresh);
        connect(m_viewModel, &SSHSessionViewModel::isConnectingChanged, this, &TerminalView::refresh);
    }
    refresh();
}

TerminalView::~TerminalView()
{
    // The host hands the terminal view back to its session; the widgets above it must not outlive that order.
    delete m_overlay;
    delete m_scrollbar;
    delete m_hostView;
}

void TerminalView::setProfile(const SSHProfile &profile)
{
    m_profile = profile;
    refresh();
}

QList<TerminalSession *> TerminalView::sessionsForProfile() const
{
    if (!m_viewModel)
        return {};
    return TerminalPagePresentation::sessionsForProfile(m_viewModel->sessions(), m_profile.id);
}

QWidget *TerminalView::header() const
{
    return m_headers->currentWidget();
}

bool TerminalView::isShowingEmptyState() const
{
    return m_content->currentWidget() == m_emptyState;
}

QList<TerminalSessionTab *> TerminalView::tabs() const
{
    return m_tabs;
}

void TerminalView::reconnect()
{
    if (!m_viewModel)
        return;
    // m_shownSession is a QPointer, so a session deleted meanwhile falls to the connect branch.
    if (TerminalSession *session = m_shownSession) {
        // The view model replaces its selected session: make that the one this page shows, whatever was selected
        // on another profile's page.
        m_viewModel->setSelectedSessionID(session->id());
        auto task = m_viewModel->reconnect(m_profile);
    } else {
        auto task = m_viewModel->connect(m_profile);
    }
}

void TerminalView::newSession()
{
    // This always opens another session, even when the profile already has some.
    if (m_viewModel)
        auto task = m_viewModel->connect(m_profile);
}

void TerminalView::disconnectShownSession()
{
    if (m_shownSession)
        m_shownSession->disconnect();
}

QWidget *TerminalView::makeEmptyState()
{
    auto *area = new EmptyStateView(TerminalPageTexts::emptyStateTitle(), QStringLiteral("terminal"),
                                    TerminalPageTexts::emptyStateDescription(), this);
    area->setAutoFillBackground(true);
    area->setBackgroundRole(QPalette::Base);
    return area;
}

QWidget *TerminalView::makeSessionArea()
{
    auto *area = new QWidget(this);
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_tabScroll = new QScrollArea(area);
    m_tabScroll->setFrameShape(QFrame::NoFrame);
    // Both bars are hidden, and sideways movement comes from the wheel filter set below.
    m_tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabScroll->setWidgetResizable(true);
    m_tabScroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_tabScroll->setBackgroundRole(QPalette::Window);
    auto *strip = new QWidget(m_tabScroll);
    strip->setBackgroundRole(QPalette::Window);
    m_tabRow = new QHBoxLayout(strip);
    m_tabRow->setSpacing(6);
    m_tabRow->setContentsMargins(10, 7, 10, 7);
    // The stretch must stay last: syncTabs inserts each tab just before it, so the tabs pack to
    // the left.
    m_tabRow->addStretch(1);
    m_tabScroll->setWidget(strip);
    // A wheel without a horizontal component still moves the strip sideways.
    m_tabScroll->viewport()->installEventFilter(this);
    column->addWidget(m_tabScroll);
    column->addWidget(divider(area));

    m_terminalArea = new QWidget(area);
    // The terminal area has no layout. Its children are placed by layoutTerminalArea, which runs
    // on the Resize events this filter sees.
    m_terminalArea->setMinimumHeight(minimumTerminalHeight);
    m_terminalArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_terminalArea->installEventFilter(this);
    m_banner = new ConsoleStatusBanner(m_terminalArea);
    // The banner's LayoutRequest and Show events also reach the filter, so a banner that appears
    // or changes height is placed again.
    m_banner->installEventFilter(this);
    column->addWidget(m_terminalArea, 1);
    return area;
}

void TerminalView::refresh()
{
    const QList<TerminalSession *> sessions = sessionsForProfile();
    TerminalSession *shown = nullptr;
    std::optional<QUuid> selectedID;
    std::optional<QString> errorMessage;
    bool isConnecting = false;
    if (m_viewModel) {
        selectedID = m_viewModel->selectedSessionID();
        // selectedID may belong to another profile's session; shown is then still one of this
        // profile's sessions.
        shown = TerminalPagePresentation::selectedSessionForProfile(m_viewModel->sessions(), selectedID, m_profile.id);
        errorMessage = m_viewModel->lastErrorMessage();
        isConnecting = m_viewModel->isConnecting();
    }

    for (TerminalHeaderRow *header :
         {static_cast<TerminalHeaderRow *>(m_activeHeader), static_cast<TerminalHeaderRow *>(m_idleHeader)}) {
        header->setProfile(m_profile);
        header->setLastErrorMessage(errorMessage);
        header->setConnecting(isConnecting);
    }
    m_activeHeader->setSelectedSession(shown);
    // The active header appears only while a session is shown; otherwise the idle header is in
    // view.
    m_headers->setCurrentWidget(shown ? static_cast<QWidget *>(m_activeHeader) : m_idleHeader);
    m_content->setCurrentWidget(sessions.isEmpty() ? m_emptyState : m_sessionArea);

    syncTabs(sessions);
    // A tab is marked only when its session id equals the view model's selection. A page whose
    // profile is not selected therefore marks no tab, even while it shows a session.
    for (TerminalSessionTab *tab : std::as_const(m_tabs))
        tab->setSelected(selectedID && tab->terminalSession() && tab->terminalSession()->id() == *selectedID);
    showSession(shown);
}

void TerminalView::syncTabs(const QList<TerminalSession *> &sessions)
{
    QList<TerminalSession *> current;
    for (TerminalSessionTab *tab : std::as_const(m_tabs))
        current.append(tab->terminalSession());
    // When the sessions are the same and in the same order, the layout is left alone; this is the
    // case when only the status or the selection changed.
    if (current == sessions)
        return;

    QHash<TerminalSession *, TerminalSessionTab *> existing;
    for (TerminalSessionTab *tab : std::as_const(m_tabs)) {
        // Every tab leaves the row here and is inserted again below, which is how reordering
        // happens.
        m_tabRow->removeWidget(tab);
        if (sessions.contains(tab->terminalSession())) {
            existing.insert(tab->terminalSession(), tab);
        } else {
            // A click on this very tab may be what closed it: it goes once the click is done.
            tab->hide();
            tab->deleteLater();
        }
    }
    m_tabs.clear();
    QWidget *strip = m_tabScroll->widget();
    for (TerminalSession *session : sessions) {
        // Tabs are reused by session pointer, so a surviving session keeps its widget and its
        // connections.
        TerminalSessionTab *tab = existing.value(session);
        if (!tab) {
            tab = new TerminalSessionTab(session, strip);
            tab->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            // The lambdas hold a QPointer, so a click that arrives after the session is gone does
            // nothing.
            const QPointer<TerminalSession> guarded(session);
            connect(tab, &TerminalSessionTab::selectRequested, this, [this, guarded] {
                if (m_viewModel && guarded)
                    m_viewModel->setSelectedSessionID(guarded->id());
            });
            connect(tab, &TerminalSessionTab::closeRequested, this, [this, guarded] {
                if (m_viewModel && guarded)
                    m_viewModel->closeSession(guarded);
            });
        }
        // With two tabs already placed, the row holds tab, tab, stretch, so count() - 1 is 2 and
        // the new tab goes before the stretch.
        m_tabRow->insertWidget(m_tabRow->count() - 1, tab);
        tab->show();
        m_tabs.append(tab);
    }
    // The strip is exactly as high as its tabs; the scroll area would otherwise ask for a default height.
    m_tabScroll->setFixedHeight(strip->sizeHint().height());
}

void TerminalView::showSession(TerminalSession *session)
{
    m_banner->setSession(session);
    // The rebuild is skipped when the same session is still shown with its host view alive, or
    // when nothing was shown and nothing is to be. The banner above is updated either way.
    if (m_shownSession == session && (m_hostView || !session))
        return;
    m_shownSession = session;
    // The old connection watches the previous session's presentation, so it is dropped before a
    // new one is made.
    disconnect(m_overlayFocusConnection);
    // Deletes in the same order as the destructor, overlay first and host view last; the QPointers
    // become null.
    delete m_overlay;
    delete m_scrollbar;
    delete m_hostView;
    if (session) {
        // All three widgets are children of the layout-less terminal area and are stacked by raise
        // order: host view, then scrollbar, then overlay, with the banner on top.
        m_hostView = new TerminalHostView(session, m_terminalArea);
        m_scrollbar = new TerminalScrollbar(session->scrollState(), session->terminalView(), m_terminalArea);
        // Before the overlay's own reaction: a focus inside the overlay goes back to the terminal as it closes.
        m_overlayFocusConnection = connect(
            session->altPresentation(), &AltBufferPresentation::isShowingPreservedViewChanged, m_terminalArea,
            [this, session = QPointer<TerminalSession>(session)] {
                // Acts only when the preserved view has just closed on the session that is still
                // shown.
                if (!session || session != m_shownSession || session->altPresentation()->isShowingPreservedView())
                    return;
                if (m_overlay && m_overlay->isAncestorOf(QApplication::focusWidget()) && session->terminalView())
                    session->terminalView()->setFocus(Qt::OtherFocusReason);
            });
        m_overlay = new PreservedScrollbackOverlay(session->altPresentation(), m_terminalArea);
        m_hostView->show();
        m_scrollbar->show();
        m_scrollbar->raise();
        m_overlay->raise();
    }
    // The banner is raised even with no session, so it stays above anything left in the area.
    m_banner->raise();
    layoutTerminalArea();
}

void TerminalView::layoutTerminalArea()
{
    const QRect area = m_terminalArea->rect();
    if (m_hostView)
        m_hostView->setGeometry(area);
    if (m_scrollbar)
        m_scrollbar->setGeometry(area.width() - m_scrollbar->width(), 0, m_scrollbar->width(), area.height());
    if (m_overlay)
        m_overlay->setGeometry(area);
    // A hidden banner keeps its old geometry, and its Show event reruns this.
    if (!m_banner->isHidden()) {
        const int height =
            m_banner->hasHeightForWidth() ? m_banner->heightForWidth(area.width()) : m_banner->sizeHint().height();
        m_banner->setGeometry(0, area.height() - height, area.width(), height);
    }
}

bool TerminalView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_terminalArea && event->type() == QEvent::Resize) {
        layoutTerminalArea();
    } else if (watched == m_banner && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)) {
        layoutTerminalArea();
    } else if (m_tabScroll && watched == m_tabScroll->viewport() && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Only wheels with no horizontal part are taken over; any other wheel reaches the scroll
        // area as usual.
        if (wheel->angleDelta().x() == 0) {
            QScrollBar *bar = m_tabScroll->horizontalScrollBar();
            // Moves by half the vertical delta: one notch of 120 shifts the strip 60 pixels, and a
            // negative y moves it right.
            bar->setValue(bar->value() - wheel->angleDelta().y() / 2);
            // Returning true consumes the event, so the scroll area does not handle it a second
            // time.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

TerminalSession *TerminalView::shownSession() const
{
    return m_shownSession;
}

TerminalHostView *TerminalView::hostView() const
{
    return m_hostView;
}

TerminalScrollbar *TerminalView::scrollbar() const
{
    return m_scrollbar;
}

PreservedScrollbackOverlay *TerminalView::preservedOverlay() const
{
    return m_overlay;
}
