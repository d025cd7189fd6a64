/*
 * Runs one ssh child inside an AutoscrollingTerminalView and keeps the status, texts and terminal
 * size the page reads from it. The constructor wires the view's reports into the session;
 * startIfNeeded launches the child once, and a single-shot timer promotes connecting to connected.
 * disconnect sends ssh's escape sequence and arms the forced end, and the view's processExited
 * report lands in handleProcessExit, which sets the final status and texts. detach cuts only the
 * process reports kept in m_processReports, leaving the scroll and history reports connected.
 */
#include "Korvane/Terminal/TerminalSession.h"

#include "Korvane/Platform/Logger.h"
#include "Korvane/Terminal/AutoscrollingTerminalView.h"
#include "Korvane/Terminal/Launch/TerminalTexts.h"
#include "Korvane/Terminal/TerminalSessionLook.h"

#include <QFileInfo>

namespace {

// Mouse reporting modes 1000, 1002, 1003 and 1006 off, then back to the normal screen: whatever the remote program
// left switched on must not outlive the connection.
constexpr char resetAfterExit[] = "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1049l";

// ssh's escape sequence that closes the connection: return, tilde, full stop, return.
constexpr char disconnectSequence[] = "\r~.\r";

// An exit without a code reads as the unknown-code text rather than an empty field.
QString exitCodeText(std::optional<int> exitCode)
{
    return exitCode ? QString::number(*exitCode) : TerminalTexts::unknownExitCode();
}

} // namespace

// The view is created without a parent and is deleted by the destructor; the scroll state and
// history presentation are children of the session.
TerminalSession::TerminalSession(const SSHProfile &profile, SSHLaunchConfiguration launchConfiguration, Timings timings,
                                 QObject *parent)
    : QObject(parent)
    , m_profileID(profile.id)
    , m_profileName(profile.name)
    , m_displayHost(profile.connectionSummary())
    , m_launchConfiguration(std::move(launchConfiguration))
    , m_timings(timings)
    , m_terminalView(new AutoscrollingTerminalView)
    , m_scrollState(new TerminalScrollState(this))
    , m_altPresentation(new AltBufferPresentation(this))
    , m_title(profile.name)
{
    m_terminalView->resize(600, 400);
    // Single shot: each disconnect request arms one forced end, and start() on a running timer
    // restarts it.
    m_forceTerminateTimer.setSingleShot(true);
    connect(&m_forceTerminateTimer, &QTimer::timeout, this, &TerminalSession::forceTerminateIfStillDisconnecting);
    // Runs after all members are initialised, since the view's connections use m_scrollState and
    // m_altPresentation.
    configureTerminalView();
}

// data() is null once the view is already gone, and deleting null does nothing.
TerminalSession::~TerminalSession()
{
    // The view may sit in a container of the page; deleting it takes it out there, and its pseudo-terminal process
    // ends and is reaped.
    delete m_terminalView.data();
}

void TerminalSession::configureTerminalView()
{
    AutoscrollingTerminalView *view = m_terminalView;
    // Process reports come first and are recorded so that detach can remove exactly them; the
    // reports wired below are not recorded and survive detach.
    attachProcessReports();

    // The view's reports reach the session only while both exist: the connections end with either of them.
    connect(
        view, &AutoscrollingTerminalView::scrollStateReported, this,
        [this](double position, double thumb, bool canScroll) { m_scrollState->update(position, thumb, canScroll); });
    connect(view, &AutoscrollingTerminalView::preservedNormalBufferSnapshot, this,
            [this](const QString &text) { m_altPresentation->setPreservedText(text); });
    connect(view, &AutoscrollingTerminalView::normalBufferReactivated, this, [this] {
        m_altPresentation->setPreservedText(QString());
        m_altPresentation->setShowingPreservedView(false);
    });
    connect(view, &AutoscrollingTerminalView::preservedOverlayRequested, this,
            [this] { m_altPresentation->showPreservedIfAvailable(); });
    // The view keeps this query; the guarded pointer makes it answer false after the session is
    // destroyed instead of reaching into it.
    view->setPreservedOverlayShowingQuery([session = QPointer<TerminalSession>(this)] {
        return session && session->m_altPresentation->isShowingPreservedView();
    });

    TerminalSessionLook::applyTo(*view);
}

void TerminalSession::attachProcessReports()
{
    AutoscrollingTerminalView *view = m_terminalView;
    m_processReports << connect(view, &TerminalEmulatorView::terminalSizeChanged, this, [this](int columns, int rows) {
        Logger::ssh().debug(QStringLiteral("Terminal size: %1x%2").arg(columns).arg(rows));
        setTerminalSize(QStringLiteral("%1x%2").arg(columns).arg(rows));
    });
    // An empty title from the remote side falls back to the profile name.
    m_processReports << connect(view, &TerminalEmulatorView::titleChanged, this,
                                [this](const QString &title) { setTitle(title.isEmpty() ? m_profileName : title); });
    m_processReports << connect(view, &TerminalEmulatorView::currentDirectoryChanged, this,
                                &TerminalSession::setCurrentDirectory);
    m_processReports << connect(view, &TerminalEmulatorView::processExited, this, [this](std::optional<int> exitCode) {
        Logger::ssh().info(QStringLiteral("SSH process terminated. exitCode=%1, status=%2")
                               .arg(exitCodeText(exitCode), m_status.displayText()));
        handleProcessExit(exitCode);
    });
}

void TerminalSession::startIfNeeded()
{
    if (m_didStartProcess)
        return;
    // Set before the checks, so a failed start is never retried by a later call.
    m_didStartProcess = true;

    setStatus(SSHConnectionStatus::connecting());
    setLastErrorMessage(std::nullopt);
    setConsoleHint(TerminalTexts::startingHint(m_launchConfiguration.displayCommand));
    Logger::ssh().info(
        QStringLiteral("Starting SSH session for %1: %2").arg(m_profileName, m_launchConfiguration.displayCommand));

    const QFileInfo executable(m_launchConfiguration.executablePath);
    std::optional<QString> failure;
    // A path that is missing, a directory or not executable fails here without starting anything;
    // otherwise the view's own start can still fail.
    if (!executable.isFile() || !executable.isExecutable())
        failure = TerminalTexts::sshBinaryNotFound(m_launchConfiguration.executablePath);
    else if (!m_terminalView->startProcess(m_launchConfiguration.executablePath, m_launchConfiguration.arguments,
                                           m_launchConfiguration.environment, QStringLiteral("ssh")))
        failure = TerminalTexts::terminalNotStarted();
    if (failure) {
        Logger::ssh().error(*failure);
        setStatus(SSHConnectionStatus::failed(*failure));
        setLastErrorMessage(failure);
        // Without a child there is no connected timer and no size to report.
        return;
    }
    // The child gets the view's size, which need not be the one reported last.
    setTerminalSize(QStringLiteral("%1x%2").arg(m_terminalView->columns()).arg(m_terminalView->rows()));
    // With the session as context, the timer is dropped if the session is destroyed first.
    QTimer::singleShot(m_timings.connectedAfter, this, &TerminalSession::markConnectedIfStillConnecting);
}

void TerminalSession::markConnectedIfStillConnecting()
{
    // Only promotes connecting: a child that failed or ended within the wait keeps its status.
    if (m_status == SSHConnectionStatus::connecting())
        setStatus(SSHConnectionStatus::connected());
}

void TerminalSession::disconnect()
{
    // m_status starts as connecting, so a session that never started counts as active here.
    if (!isActive())
        return;
    if (!m_didStartProcess) {
        // No child to ask or to end: the session ends here, and showing its page later must not start the ssh the
        // user asked to stop.
        m_didStartProcess = true;
        Logger::ssh().info(QStringLiteral("Disconnect before the start: the session ends without ssh"));
        setStatus(SSHConnectionStatus::disconnected());
        setLastErrorMessage(std::nullopt);
        return;
    }
    setStatus(SSHConnectionStatus::disconnecting());
    // sizeof minus one leaves out the terminating null byte.
    m_terminalView->send(QByteArrayView(disconnectSequence, qsizetype(sizeof disconnectSequence - 1)));
    m_forceTerminateTimer.start(m_timings.forcedEndAfter);
}

void TerminalSession::forceTerminateIfStillDisconnecting()
{
    // Skips when the status has moved on, for example after handleProcessExit set disconnected or
    // failed.
    if (m_status != SSHConnectionStatus::disconnecting())
        return;
    Logger::ssh().info(QStringLiteral("Graceful disconnect timeout - sending terminate to ssh child"));
    m_terminalView->terminateProcess();
}

void TerminalSession::detach()
{
    // Without this, a pending forced end would still terminate the child after the session was cut
    // off.
    m_forceTerminateTimer.stop();
    for (const QMetaObject::Connection &connection : std::as_const(m_processReports))
        QObject::disconnect(connection);
    m_processReports.clear();
}

QString TerminalSession::exitCodeDescription(std::optional<int> exitCode)
{
    // No code, or a code without a case below, gives an empty string, which exitFailureMessage
    // treats as nothing to add.
    if (!exitCode)
        return {};
    switch (*exitCode) {
    case 1:
        return TerminalTexts::exitCode1();
    case 2:
        return TerminalTexts::exitCode2();
    case 65:
        return TerminalTexts::exitCode65();
    case 124:
        return TerminalTexts::exitCode124();
    case 126:
        return TerminalTexts::exitCode126();
    case 127:
        return TerminalTexts::exitCode127();
    case 130:
        return TerminalTexts::exitCode130();
    case 255:
        return TerminalTexts::exitCode255();
    default:
        return {};
    }
}

QString TerminalSession::exitFailureMessage(std::optional<int> exitCode)
{
    // Exit 255 gives the ended text with "255", then a blank and its description; exit 3 gives the
    // ended text alone; no code puts the unknown-code text in its place.
    QString message = TerminalTexts::sshEnded(exitCodeText(exitCode));
    if (const QString description = exitCodeDescription(exitCode); !description.isEmpty())
        message += QLatin1Char(' ') + description;
    return message;
}

void TerminalSession::handleProcessExit(std::optional<int> exitCode)
{
    // Stopping first keeps a forced end from firing after the child is already gone.
    m_forceTerminateTimer.stop();
    const bool wasAlternate = m_terminalView->isAlternateScreenActive();
    // The reset goes into the view's screen, not to the child, which no longer runs.
    m_terminalView->feed(QByteArrayView(resetAfterExit, qsizetype(sizeof resetAfterExit - 1)));
    // Fed text bypasses the view's output hook: a full-screen program that died must not leave its preserved
    // history behind.
    if (wasAlternate && !m_terminalView->isAlternateScreenActive()) {
        m_altPresentation->setPreservedText(QString());
        m_altPresentation->setShowingPreservedView(false);
    }

    // An exit counts as a failure only when nobody asked for it and the code is not 0. A missing
    // code compares unequal to 0, so an unrequested exit without a code fails too. A requested
    // exit ends as disconnected whatever its code, such as 255 after the escape sequence.
    if (m_status != SSHConnectionStatus::disconnecting() && exitCode != 0) {
        const QString message = exitFailureMessage(exitCode);
        setStatus(SSHConnectionStatus::failed(message));
        setLastErrorMessage(message);
        setConsoleHint(message);
        return;
    }
    setStatus(SSHConnectionStatus::disconnected());
    setLastErrorMessage(std::nullopt);
    setConsoleHint(TerminalTexts::connectionEnded(exitCodeText(exitCode)));
}

// This and the setters below publish only when the value changes, so views bound to the signals
// see no repeated updates.
void TerminalSession::setTitle(const QString &title)
{
    if (m_title == title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
}

void TerminalSession::setStatus(const SSHConnectionStatus &status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void TerminalSession::setTerminalSize(const QString &size)
{
    if (m_terminalSize == size)
        return;
    m_terminalSize = size;
    Q_EMIT terminalSizeChanged();
}

void TerminalSession::setCurrentDirectory(const std::optional<QString> &directory)
{
    if (m_currentDirectory == directory)
        return;
    m_currentDirectory = directory;
    Q_EMIT currentDirectoryChanged();
}

void TerminalSession::setLastErrorMessage(const std::optional<QString> &message)
{
    if (m_lastErrorMessage == message)
        return;
    m_lastErrorMessage = message;
    Q_EMIT lastErrorMessageChanged();
}

void TerminalSession::setConsoleHint(const std::optional<QString> &hint)
{
    if (m_consoleHint == hint)
        return;
    m_consoleHint = hint;
    Q_EMIT consoleHintChanged();
}
