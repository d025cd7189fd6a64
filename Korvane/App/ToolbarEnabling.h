#pragma once

// Which of the main tool bar's buttons can be pressed, decided from plain facts about the window's state so
// that the rule can be checked without a window.
struct ToolbarFacts {
    // A profile is selected and exists in the list.
    bool hasSelectedProfile = false;
    // SSHProfile::isValid of the selected profile.
    bool selectedProfileIsValid = false;
    // The session view model is waiting for a host-key verdict and launch.
    bool isConnecting = false;
    // The session shown for the selected profile (MainView::shownSession()) is connecting or connected.
    bool shownSessionIsActive = false;
    // One of the selected profile's tunnel rules passes TunnelViewModel::ruleIsStartable (whatever runs already).
    bool selectedProfileHasStartableTunnelRule = false;

    // The SFTP browser runs an action, or is connected.
    bool sftpIsBusy = false;
    bool sftpIsConnected = false;
};

struct ToolbarEnabling {
    bool newConnection = true;
    bool disconnect = false;
    bool connect = false;
    bool sftpConnect = false;
    bool startTunnels = false;

    static ToolbarEnabling from(const ToolbarFacts &facts);

    friend bool operator==(const ToolbarEnabling &, const ToolbarEnabling &) = default;
};
