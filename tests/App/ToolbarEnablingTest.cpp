/*
 * Checks, table by table, how ToolbarEnabling::from turns one ToolbarFacts snapshot into the
 * enabled state of the toolbar's buttons. Each row names a situation, gives the facts and the
 * expected flags, and SCOPED_TRACE tags any failure with that name.
 */
#include "Korvane/App/ToolbarEnabling.h"

#include <gtest/gtest.h>

namespace {

// Rows are brace-initialised, so their meaning rests on the declaration order of the members of
// ToolbarFacts and ToolbarEnabling, as the comment inside the first test spells out. Reordering
// those members silently changes every row.
struct Case {
    const char *what;
    ToolbarFacts facts;
    ToolbarEnabling expected;
};

} // namespace

// Read across the rows, "Neue Verbindung" is enabled in every case, and "Trennen" follows only
// whether the shown session is active. "Verbinden" needs a valid selected profile and no
// connection being made: {true, true, true, false} gives false.
TEST(ToolbarEnabling, TheConnectionButtonsFollowTheWindowsState)
{
    // facts: selected profile, valid, connecting, the shown profile's shown session active
    // expected: "Neue Verbindung", "Trennen", "Verbinden"
    const Case cases[] = {
        {"nothing selected", {false, false, false, false}, {true, false, false}},
        {"nothing selected while another profile's connection is being made",
         {false, false, true, false},
         {true, false, false}},
        {"an invalid profile (empty host, user or a port outside 1…65535)",
         {true, false, false, false},
         {true, false, false}},
        {"a valid profile", {true, true, false, false}, {true, false, true}},
        {"a valid profile while a connection is being made", {true, true, true, false}, {true, false, false}},
        {"an active session (connecting or connected) shown", {true, true, false, true}, {true, true, true}},
        {"an active session while connecting", {true, true, true, true}, {true, true, false}},
        {"an active session whose profile was edited invalid meanwhile",
         {true, false, false, true},
         {true, true, false}},
    };
    // Every flag is compared on its own, so a failure names the button that went wrong.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ToolbarEnabling enabling = ToolbarEnabling::from(c.facts);
        EXPECT_EQ(enabling.newConnection, c.expected.newConnection);
        EXPECT_EQ(enabling.disconnect, c.expected.disconnect);
        EXPECT_EQ(enabling.connect, c.expected.connect);
    }
}

// The terminal's facts stay out of this table; only the selection and the browser's two states
// vary.
TEST(ToolbarEnabling, SFTPVerbindenNeedsAValidProfileAndAnIdleUnconnectedBrowser)
{
    struct SFTPCase {
        const char *what;
        bool selected, valid, busy, connected;
        bool expected;
    };
    const SFTPCase cases[] = {
        {"nothing selected", false, false, false, false, false},
        {"an invalid profile", true, false, false, false, false},
        {"a valid profile, browser idle and not connected", true, true, false, false, true},
        {"the browser runs an action (connecting, a transfer)", true, true, true, false, false},
        {"the browser is connected", true, true, false, true, false},
        {"connected and busy", true, true, true, true, false},
    };
    for (const SFTPCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Members are set by name, so the facts not listed here keep whatever ToolbarFacts gives
        // them by default.
        ToolbarFacts facts;
        facts.hasSelectedProfile = c.selected;
        facts.selectedProfileIsValid = c.valid;
        facts.sftpIsBusy = c.busy;
        facts.sftpIsConnected = c.connected;
        const ToolbarEnabling enabling = ToolbarEnabling::from(facts);
        EXPECT_EQ(enabling.sftpConnect, c.expected);
        // The terminal's buttons do not look at the browser.
        EXPECT_EQ(enabling.connect, c.selected && c.valid);
    }
}

// The fifth fact is the startable rule. The last two rows show that a terminal connection being
// made or active leaves tunnels startable.
TEST(ToolbarEnabling, TunnelStartenNeedsAValidSelectedProfileWithAStartableRule)
{
    // facts: selected profile, valid, a startable tunnel rule; what terminal sessions do plays no part
    const struct {
        const char *what;
        ToolbarFacts facts;
        bool expected;
    } cases[] = {
        {"nothing selected", {false, false, false, false, false}, false},
        {"a valid profile without a startable rule (none, all disabled, bad ports, blank target)",
         {true, true, false, false, false},
         false},
        {"a valid profile with a startable rule", {true, true, false, false, true}, true},
        {"an invalid profile with a startable rule", {true, false, false, false, true}, false},
        {"while a terminal connection is being made", {true, true, true, false, true}, true},
        {"beside an active terminal session", {true, true, false, true, true}, true},
    };
    // Only startTunnels is checked here; the other flags for these facts are covered by the first
    // test.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToolbarEnabling::from(c.facts).startTunnels, c.expected);
    }
}
