#pragma once

#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/Terminal/AltBufferPresentation.h"
#include "Korvane/Terminal/AutoscrollingTerminalView.h"
#include "Korvane/Terminal/Launch/SSHConnectionStatus.h"
#include "Korvane/Terminal/Launch/SSHLaunchConfiguration.h"
#include "Korvane/Terminal/TerminalScrollState.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <optional>

// One terminal tab, not a libssh connection (that is SSHSession): the ssh child in its own terminal view, and what the
// page shows of it. The child runs at most once: started by startIfNeeded() when the view is first on screen, asked to
// end by disconnect(), ended by force when it does not. A reconnect is a new session.
//
// GUI thread only. The session owns its terminal view for its whole life; containers only reparent it (and must
// hand it back, see TerminalHostView). Destroying the session destroys the view, which ends and reaps a child
// that still runs.
class TerminalSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(SSHConnectionStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString terminalSize READ terminalSize NOTIFY terminalSizeChanged)
    Q_PROPERTY(std::optional<QString> currentDirectory READ currentDirectory NOTIFY currentDirectoryChanged)
    Q_PROPERTY(std::optional<QString> lastErrorMessage READ lastErrorMessage NOTIFY lastErrorMessageChanged)
    Q_PROPERTY(std::optional<QString> consoleHint READ consoleHint NOTIFY consoleHintChanged)

public:
    struct Timings {
        // A child still running this long after its start counts as connected.
        std::chrono::milliseconds connectedAfter{1500};
        // A child still running this long after a disconnect request is terminated.
        std::chrono::milliseconds forcedEndAfter{2500};
    };

    TerminalSession(const SSHProfile &profile, SSHLaunchConfiguration launchConfiguration, Timings timings,
                    QObject *parent = nullptr);
    TerminalSession(const SSHProfile &profile, SSHLaunchConfiguration launchConfiguration, QObject *parent = nullptr)
        : TerminalSession(profile, std::move(launchConfiguration), Timings{}, parent)
    {}
    ~TerminalSession() override;

    const QUuid &id() const { return m_id; }
    const QUuid &profileID() const { return m_profileID; }
    const QString &profileName() const { return m_profileName; }
    const QString &displayHost() const { return m_displayHost; }
    const SSHLaunchConfiguration &launchConfiguration() const { return m_launchConfiguration; }
    // Null only while the session is being destroyed.
    AutoscrollingTerminalView *terminalView() const { return m_terminalView; }
    TerminalScrollState *scrollState() const { return m_scrollState; }
    AltBufferPresentation *altPresentation() const { return m_altPresentation; }

    const QString &title() const { return m_title; }
    const SSHConnectionStatus &status() const { return m_status; }
    const QString &terminalSize() const { return m_terminalSize; }
    const std::optional<QString> &currentDirectory() const { return m_currentDirectory; }
    const std::optional<QString> &lastErrorMessage() const { return m_lastErrorMessage; }
    const std::optional<QString> &consoleHint() const { return m_consoleHint; }
    // Connecting or connected.
    bool isActive() const { return m_status.isActive(); }
    // True once the child was started, or can no longer start (a disconnect came first).
    bool hasStartedProcess() const { return m_didStartProcess; }

    // Starts the ssh child; only the first call does anything.
    void startIfNeeded();
    // Connecting or connected only: asks ssh to close the connection (its escape sequence) and terminates the
    // child if it has not ended after the grace period. A session whose child was never started ends at once as
    // disconnected and never starts.
    void disconnect();
    // Cuts the session off from its view's process reports and drops a pending forced end, before the session is
    // dropped. Status and texts stay as they are.
    void detach();

    // The German description of an ssh exit code; empty for codes without one.
    static QString exitCodeDescription(std::optional<int> exitCode);
    // The failure message for an ssh exit that nobody asked for.
    static QString exitFailureMessage(std::optional<int> exitCode);

Q_SIGNALS:
    void titleChanged();
    void statusChanged();
    void terminalSizeChanged();
    void currentDirectoryChanged();
    void lastErrorMessageChanged();
    void consoleHintChanged();

private:
    void configureTerminalView();
    void attachProcessReports();
    void markConnectedIfStillConnecting();
    void forceTerminateIfStillDisconnecting();
    void handleProcessExit(std::optional<int> exitCode);

    void setTitle(const QString &title);
    void setStatus(const SSHConnectionStatus &status);
    void setTerminalSize(const QString &size);
    void setCurrentDirectory(const std::optional<QString> &directory);
    void setLastErrorMessage(const std::optional<QString> &message);
    void setConsoleHint(const std::optional<QString> &hint);

    const QUuid m_id = QUuid::createUuid();
    const QUuid m_profileID;
    const QString m_profileName;
    const QString m_displayHost;
    const SSHLaunchConfiguration m_launchConfiguration;
    const Timings m_timings;
    QPointer<AutoscrollingTerminalView> m_terminalView;
    TerminalScrollState *m_scrollState;
    AltBufferPresentation *m_altPresentation;

    QString m_title;
    SSHConnectionStatus m_status = SSHConnectionStatus::connecting();
    QString m_terminalSize = QStringLiteral("80x24");
    std::optional<QString> m_currentDirectory;
    std::optional<QString> m_lastErrorMessage;
    std::optional<QString> m_consoleHint;

    bool m_didStartProcess = false;
    QTimer m_forceTerminateTimer;
    QList<QMetaObject::Connection> m_processReports;
};
