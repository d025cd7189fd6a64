/*
 * Turns plain facts about the window's state into the tool bar's enabled flags, as a pure function
 * that needs no widgets.
 */
#include "Korvane/App/ToolbarEnabling.h"

ToolbarEnabling ToolbarEnabling::from(const ToolbarFacts &facts)
{
    ToolbarEnabling enabling;
    enabling.newConnection = true;
    enabling.disconnect = facts.shownSessionIsActive;
    // Connect needs a valid selected profile and no connect in progress; SFTP also needs the
    // browser idle and not yet connected.
    enabling.connect = facts.hasSelectedProfile && facts.selectedProfileIsValid && !facts.isConnecting;
    enabling.sftpConnect =
        facts.hasSelectedProfile && facts.selectedProfileIsValid && !facts.sftpIsBusy && !facts.sftpIsConnected;
    enabling.startTunnels =
        facts.hasSelectedProfile && facts.selectedProfileIsValid && facts.selectedProfileHasStartableTunnelRule;
    return enabling;
}
