#include "Korvane/Terminal/TerminalHostView.h"

#include "Korvane/Terminal/AutoscrollingTerminalView.h"
#include "Korvane/Terminal/TerminalSession.h"

#include <QPalette>
#include <QVBoxLayout>

TerminalHostView::TerminalHostView(TerminalSession *session, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_terminalView(session ? session->terminalView() : nullptr)
{
    resize(600, 400);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_terminalView) {
        layout->addWidget(m_terminalView);
        m_terminalView->show();
    }
}

TerminalHostView::~TerminalHostView()
{
    // Children are deleted with their parent: the view goes back to its session first.
    if (m_terminalView && m_terminalView->parentWidget() == this)
        m_terminalView->setParent(nullptr);
}

void TerminalHostView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    triggerReadyIfNeeded();
}

void TerminalHostView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    triggerReadyIfNeeded();
}

void TerminalHostView::triggerReadyIfNeeded()
{
    if (m_didTriggerReady || !isVisible() || width() <= 1 || height() <= 1)
        return;
    m_didTriggerReady = true;
    // Layout and show events arrive in the middle of the window's own work: the start waits for the event loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_session)
                m_session->startIfNeeded();
            Q_EMIT ready();
            if (isVisible() && m_terminalView && m_terminalView->parentWidget() == this)
                m_terminalView->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}
