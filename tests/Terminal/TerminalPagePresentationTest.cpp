/*
 * Tests the free functions of TerminalPagePresentation, which map a connection status, console
 * hints, error texts and session lists to tints, icon names, texts and button rules. The widget
 * tests check their results on screen. Most tests are tables: each row holds inputs and expected
 * outputs, and SCOPED_TRACE names the failing row.
 */
#include "Korvane/Terminal/TerminalPagePresentation.h"

#include <QList>
#include <QPalette>
#include <gtest/gtest.h>
#include <memory>

using namespace TerminalPagePresentation;

namespace {

// One ellipsis character (U+2026), not three dots, as the size check at the end of the first test
// confirms.
const QString connectingText = QStringLiteral("Verbinde \u2026");

// One row per status: dot tint, banner icon and its tint, banner text without a hint, and whether
// disconnecting is allowed.
struct StatusRow {
    SSHConnectionStatus status;
    StatusTint dot;
    QString icon;
    StatusTint iconTint;
    QString textWithoutHint;
    bool canDisconnect;
};

} // namespace

TEST(TerminalPagePresentation, EveryStatusHasItsDotIconTextAndDisconnectRule)
{
    const QString failure = QStringLiteral("Permission denied (publickey).");
    // Disconnecting shares connected's icon, tint and "Bereit." text but has an orange dot and
    // forbids a second disconnect.
    const QList<StatusRow> rows = {
        {SSHConnectionStatus::disconnected(), StatusTint::secondary, QStringLiteral("xmark.circle.fill"),
         StatusTint::secondary, QStringLiteral("Verbindung beendet."), false},
        {SSHConnectionStatus::connecting(), StatusTint::orange, QStringLiteral("arrow.triangle.2.circlepath"),
         StatusTint::yellow, connectingText, true},
        {SSHConnectionStatus::connected(), StatusTint::green, QStringLiteral("info.circle"), StatusTint::accent,
         QStringLiteral("Bereit."), true},
        {SSHConnectionStatus::disconnecting(), StatusTint::orange, QStringLiteral("info.circle"), StatusTint::accent,
         QStringLiteral("Bereit."), false},
        {SSHConnectionStatus::failed(failure), StatusTint::red, QStringLiteral("exclamationmark.triangle.fill"),
         StatusTint::orange, failure, false},
    };
    for (const StatusRow &row : rows) {
        SCOPED_TRACE(row.status.displayText().toStdString());
        EXPECT_EQ(statusDotTint(row.status), row.dot);
        EXPECT_EQ(bannerIconName(row.status), row.icon);
        EXPECT_EQ(bannerIconTint(row.status), row.iconTint);
        EXPECT_EQ(bannerText(row.status, std::nullopt), row.textWithoutHint);
        EXPECT_EQ(canDisconnect(row.status), row.canDisconnect);
        // A console hint replaces the table's text, except for a failure, which always tells its message.
        const QString hint = QStringLiteral("Starte: /usr/bin/ssh -p 22 user@host");
        // Only a failure ignores the hint: its message always wins, so the failed row expects the
        // failure text both with and without a hint.
        const QString expectedWithHint =
            row.status.kind() == SSHConnectionStatus::Kind::failed ? row.textWithoutHint : hint;
        EXPECT_EQ(bannerText(row.status, hint), expectedWithHint);
    }
    // "Verbinde " is 9 characters, and the ellipsis makes 10.
    EXPECT_EQ(connectingText.size(), 10);
    EXPECT_EQ(connectingText.back(), QChar(0x2026));
}

// For connecting, disconnected and failed the banner always shows. For connected and disconnecting
// it hides when just one of hint and error is given, and shows when both are given, even as empty
// strings.
TEST(TerminalPagePresentation, BannerShowsUnlessARunningSessionLacksHintOrError)
{
    struct Row {
        SSHConnectionStatus status;
        std::optional<QString> hint;
        std::optional<QString> error;
        bool shows;
    };
    const QString hint = QStringLiteral("Starte: ssh");
    const QString error = QStringLiteral("Fehler");
    const QList<Row> rows = {
        {SSHConnectionStatus::connecting(), std::nullopt, std::nullopt, true},
        {SSHConnectionStatus::disconnected(), std::nullopt, std::nullopt, true},
        {SSHConnectionStatus::failed(error), std::nullopt, std::nullopt, true},
        {SSHConnectionStatus::connected(), hint, std::nullopt, false},
        {SSHConnectionStatus::connected(), std::nullopt, error, false},
        {SSHConnectionStatus::connected(), hint, error, true},
        {SSHConnectionStatus::connected(), QString(), QString(), true},
        {SSHConnectionStatus::disconnecting(), hint, std::nullopt, false},
        {SSHConnectionStatus::disconnecting(), hint, error, true},
    };
    // The rows have no names, so the index is the trace.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(showsBanner(rows[i].status, rows[i].hint, rows[i].error), rows[i].shows);
    }
}

TEST(TerminalPagePresentation, HeaderTexts)
{
    // The subtitle joins target, status text and terminal size with a middle dot (U+00B7); a
    // failed status reads "Fehler: " followed by its message.
    EXPECT_EQ(headerSubtitle(QStringLiteral("ops@build.example:2222"), SSHConnectionStatus::connected(),
                             QStringLiteral("120x40")),
              QStringLiteral("ops@build.example:2222 \u00B7 Verbunden \u00B7 120x40"));
    EXPECT_EQ(headerSubtitle(QStringLiteral("a@b:22"), SSHConnectionStatus::failed(QStringLiteral("x")),
                             QStringLiteral("80x24")),
              QStringLiteral("a@b:22 \u00B7 Fehler: x \u00B7 80x24"));

    EXPECT_EQ(idleSubtitle(true), connectingText);
    EXPECT_EQ(idleSubtitle(false), QStringLiteral("Getrennt"));
    EXPECT_EQ(idleDotTint(true), StatusTint::orange);
    EXPECT_EQ(idleDotTint(false), StatusTint::secondary);

    const QString model = QStringLiteral("Host-Key wurde nicht akzeptiert.");
    const QString session = QStringLiteral("Verbindung abgelehnt");
    // The view model's error wins, the session's is the fallback, and with neither there is no
    // error at all.
    EXPECT_EQ(activeHeaderError(model, session), model);
    EXPECT_EQ(activeHeaderError(std::nullopt, session), session);
    EXPECT_EQ(activeHeaderError(std::nullopt, std::nullopt), std::nullopt);
}

TEST(TerminalPagePresentation, ConnectButtonsNeedAValidProfileAndNoConnectInFlight)
{
    // Only a valid profile with no connect in flight may start a connection; all four combinations
    // are checked.
    EXPECT_TRUE(canStartConnection(true, false));
    EXPECT_FALSE(canStartConnection(true, true));
    EXPECT_FALSE(canStartConnection(false, false));
    EXPECT_FALSE(canStartConnection(false, true));
}

TEST(TerminalPagePresentation, TintsUseFixedColoursAndThePalette)
{
    QPalette palette;
    palette.setColor(QPalette::Highlight, QColor(10, 20, 30));
    palette.setColor(QPalette::WindowText, QColor(0, 0, 0));
    // Accent comes from the palette's Highlight and secondary from WindowText; the others are
    // fixed colours.
    EXPECT_EQ(tintColor(StatusTint::accent, palette), QColor(10, 20, 30));
    // Secondary keeps WindowText's rgb but lowers the alpha, so only rgb is compared here and the
    // alpha is checked separately.
    EXPECT_EQ(tintColor(StatusTint::secondary, palette).rgb(), QColor(0, 0, 0).rgb());
    EXPECT_LT(tintColor(StatusTint::secondary, palette).alphaF(), 1.0);
    EXPECT_EQ(tintColor(StatusTint::green, palette), QColor(0x28, 0xCD, 0x41));
    EXPECT_EQ(tintColor(StatusTint::red, palette), QColor(0xFF, 0x3B, 0x30));
    EXPECT_EQ(tintColor(StatusTint::orange, palette), QColor(0xFF, 0x95, 0x00));
    EXPECT_EQ(tintColor(StatusTint::yellow, palette), QColor(0xFF, 0xCC, 0x00));
}

namespace {

// Has only id() and profileID(), enough for the session lookups, which take lists of shared
// pointers or raw pointers.
struct FakeSession {
    QUuid sessionID;
    QUuid profile;
    QUuid id() const { return sessionID; }
    QUuid profileID() const { return profile; }
};

} // namespace

TEST(TerminalPagePresentation, ShownSessionOfAProfile)
{
    const QUuid p = QUuid::createUuid();
    const QUuid q = QUuid::createUuid();
    auto a1 = std::make_shared<FakeSession>(FakeSession{QUuid::createUuid(), p});
    auto b1 = std::make_shared<FakeSession>(FakeSession{QUuid::createUuid(), q});
    auto a2 = std::make_shared<FakeSession>(FakeSession{QUuid::createUuid(), p});
    const QList<std::shared_ptr<FakeSession>> sessions = {a1, b1, a2};

    struct Row {
        const char *what;
        std::optional<QUuid> selected;
        QUuid profile;
        std::shared_ptr<FakeSession> shown;
    };
    // The selection wins only if it is a session of the profile; otherwise the profile's last
    // session in list order is shown, and nullptr if it has none.
    const QList<Row> rows = {
        {"selection on this profile's first", a1->id(), p, a1},
        {"selection on this profile's last", a2->id(), p, a2},
        {"no selection: last added", std::nullopt, p, a2},
        {"selection on another profile: last added", b1->id(), p, a2},
        {"selection gone from the list", QUuid::createUuid(), p, a2},
        {"other profile, its own selection", b1->id(), q, b1},
        {"other profile, selection elsewhere", a1->id(), q, b1},
        {"profile without sessions", a1->id(), QUuid::createUuid(), nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(selectedSessionForProfile(sessions, row.selected, row.profile), row.shown);
    }

    // The sessions of a profile keep the list's order.
    const auto ofP = sessionsForProfile(sessions, p);
    ASSERT_EQ(ofP.size(), 2);
    EXPECT_EQ(ofP[0], a1);
    EXPECT_EQ(ofP[1], a2);
    EXPECT_TRUE(sessionsForProfile(sessions, QUuid::createUuid()).isEmpty());

    // Raw pointers work the same way.
    const QList<FakeSession *> raw = {a1.get(), b1.get()};
    // With raw pointers the same lookup returns the pointer itself, or nullptr for a profile
    // without sessions.
    EXPECT_EQ(selectedSessionForProfile(raw, std::nullopt, q), b1.get());
    EXPECT_EQ(selectedSessionForProfile(raw, std::nullopt, QUuid::createUuid()), nullptr);
}
