#include "Korvane/Profiles/SSHProfile.h"

#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/JsonDecodeError.h"
#include "Korvane/Profiles/JsonEncodeError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

const QString requiredKeysOnly = QStringLiteral(R"({
    "id": "0F6A2C3E-1B2D-4C5E-8F90-A1B2C3D4E5F6", "name": "Alt", "host": "example.org", "port": 2222,
    "username": "anna", "authenticationMethod": "privateKey", "privateKeyPath": "~/.ssh/id_rsa",
    "sftpStartDirectory": "/srv", "postLoginCommand": "", "tunnelRules": [],
    "createdAt": "2023-01-02T03:04:05Z", "updatedAt": "2023-01-02T03:04:06Z"})");

QJsonObject object(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

SSHProfile read(const QJsonObject &json)
{
    return SSHProfile::fromJson(json);
}

} // namespace

TEST(SSHProfileJson, OldObjectWithOnlyRequiredKeysTakesDefaults)
{
    const SSHProfile profile = read(object(requiredKeysOnly));
    EXPECT_EQ(profile.id.toString(QUuid::WithoutBraces).toUpper(),
              QStringLiteral("0F6A2C3E-1B2D-4C5E-8F90-A1B2C3D4E5F6"));
    EXPECT_EQ(profile.port, 2222);
    EXPECT_EQ(profile.authenticationMethod, AuthenticationMethod::privateKey);
    EXPECT_EQ(profile.createdAt, IsoDate::parse(QStringLiteral("2023-01-02T03:04:05Z")));
    EXPECT_FALSE(profile.forwardSSHAgent);
    EXPECT_TRUE(profile.remoteBookmarks.isEmpty());
    EXPECT_FALSE(profile.lastConnectedAt.has_value());
    EXPECT_EQ(profile.connectionCount, 0);
    EXPECT_FALSE(profile.colorizePrompt);
}

TEST(SSHProfileJson, LenientFieldsFallBackToDefaults)
{
    struct Case {
        const char *key;
        QJsonValue value;
    };
    const QList<Case> cases = {
        {"connectionCount", QStringLiteral("7")},
        {"forwardSSHAgent", QJsonValue::Null},
        {"remoteBookmarks", QJsonArray{QStringLiteral("/a"), 3, QStringLiteral("/b")}},
        {"lastConnectedAt", QStringLiteral("gestern")},
        // Dates whose UTC form falls outside the years 0001-9999 could not be written back.
        {"lastConnectedAt", QStringLiteral("0001-01-01T00:30:00+01:00")},
        {"lastConnectedAt", QStringLiteral("9999-12-31T23:30:00-01:00")},
        {"colorizePrompt", 1},
        {"connectionCount", 1.5},
    };
    for (const Case &testCase : cases) {
        QJsonObject json = object(requiredKeysOnly);
        json.insert(QString::fromLatin1(testCase.key), testCase.value);
        const SSHProfile profile = read(json);
        EXPECT_EQ(profile.connectionCount, 0) << testCase.key;
        EXPECT_FALSE(profile.forwardSSHAgent) << testCase.key;
        EXPECT_TRUE(profile.remoteBookmarks.isEmpty()) << testCase.key;
        EXPECT_FALSE(profile.lastConnectedAt.has_value()) << testCase.key;
        EXPECT_FALSE(profile.colorizePrompt) << testCase.key;
    }
}

TEST(SSHProfileJson, StrictFieldsFailTheProfile)
{
    struct Case {
        const char *key;
        QJsonValue value; // Undefined removes the key
    };
    const QList<Case> cases = {
        {"port", QStringLiteral("22")},
        {"postLoginCommand", QJsonValue::Undefined},
        {"authenticationMethod", QStringLiteral("keyboardInteractive")},
        {"name", QJsonValue::Null},
        {"id", QStringLiteral("not-a-uuid")},
        {"id", QStringLiteral("{0F6A2C3E-1B2D-4C5E-8F90-A1B2C3D4E5F6}")},
        {"createdAt", QStringLiteral("2023-01-02 03:04:05")},
        {"updatedAt", QStringLiteral("2023-01-02T03:04:05.123Z")},
        {"createdAt", QStringLiteral("0001-01-01T00:30:00+01:00")},
        {"updatedAt", QStringLiteral("9999-12-31T23:30:00-01:00")},
        {"createdAt", QStringLiteral("0000-06-01T00:00:00Z")},
        {"tunnelRules", QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("x")}}}},
        {"tunnelRules", QJsonObject{}},
        {"port", 22.5},
        {"port", 1e30},
    };
    for (const Case &testCase : cases) {
        QJsonObject json = object(requiredKeysOnly);
        if (testCase.value.isUndefined())
            json.remove(QString::fromLatin1(testCase.key));
        else
            json.insert(QString::fromLatin1(testCase.key), testCase.value);
        EXPECT_THROW(read(json), JsonDecodeError) << testCase.key;
    }
}

TEST(SSHProfileJson, RoundTripLeavesAbsentDateOutAndKeepsEverythingElse)
{
    SSHProfile profile = SSHProfile::make(QStringLiteral("Server"), IsoDate::now());
    profile.host = QStringLiteral("h");
    profile.remoteBookmarks = {QStringLiteral("/var/log")};
    profile.tunnelRules.append(
        TunnelRule{QUuid::createUuid(), QStringLiteral("db"), 5432, QStringLiteral("db"), 5432, true});
    profile.connectionCount = 4;
    const QJsonObject json = profile.toJson();
    EXPECT_FALSE(json.contains(QStringLiteral("lastConnectedAt")));
    EXPECT_EQ(json.value(QStringLiteral("id")).toString(), json.value(QStringLiteral("id")).toString().toUpper());
    EXPECT_EQ(json.size(), 16);
    EXPECT_EQ(read(json), profile);

    profile.lastConnectedAt = IsoDate::parse(QStringLiteral("2024-02-29T23:59:59+01:00"));
    const QJsonObject withDate = profile.toJson();
    EXPECT_EQ(withDate.value(QStringLiteral("lastConnectedAt")).toString(), QStringLiteral("2024-02-29T22:59:59Z"));
    EXPECT_EQ(read(withDate), profile);
}

TEST(SSHProfileJson, EveryDateReadIsWrittenBackInAFormThatReadsAgain)
{
    // The ends of the range read and write back, whatever offset carried them in.
    for (const char *text : {"0001-01-01T00:30:00+00:30", "9999-12-31T23:30:00-00:29"}) {
        QJsonObject json = object(requiredKeysOnly);
        json.insert(QStringLiteral("createdAt"), QString::fromLatin1(text));
        json.insert(QStringLiteral("lastConnectedAt"), QString::fromLatin1(text));
        const SSHProfile profile = read(json);
        const QJsonObject written = profile.toJson();
        EXPECT_EQ(read(written), profile) << text;
    }
    EXPECT_EQ(IsoDate::format(*IsoDate::parse(QStringLiteral("0001-01-01T00:30:00+00:30"))),
              QStringLiteral("0001-01-01T00:00:00Z"));

    // A date the form cannot hold is never written: an optional one is left out, a required one refuses the write.
    SSHProfile profile = read(object(requiredKeysOnly));
    for (const QDateTime &unwritable : {QDateTime(), QDateTime(QDate(-1, 12, 31), QTime(23, 30), QTimeZone::utc()),
                                        QDateTime(QDate(10000, 1, 1), QTime(0, 0), QTimeZone::utc())}) {
        profile.lastConnectedAt = unwritable;
        profile.createdAt = IsoDate::now();
        EXPECT_FALSE(profile.toJson().contains(QStringLiteral("lastConnectedAt")));
        profile.createdAt = unwritable;
        EXPECT_THROW(profile.toJson(), JsonEncodeError);
    }
}

TEST(SSHProfile, IsValidEdges)
{
    struct Case {
        qint64 port;
        const char *name;
        AuthenticationMethod method;
        const char *keyPath;
        bool valid;
    };
    const QList<Case> cases = {
        {0, "a", AuthenticationMethod::password, "", false},
        {65536, "a", AuthenticationMethod::password, "", false},
        {1, "a", AuthenticationMethod::password, "", true},
        {65535, "a", AuthenticationMethod::password, "", true},
        {22, "  \n", AuthenticationMethod::password, "", false},
        {22, "a", AuthenticationMethod::privateKey, "  ", false},
        {22, "a", AuthenticationMethod::privateKeyWithPassphrase, "", false},
        {22, "a", AuthenticationMethod::privateKey, "/k", true},
    };
    for (const Case &testCase : cases) {
        SSHProfile profile = SSHProfile::make(QString::fromLatin1(testCase.name), IsoDate::now());
        profile.host = QStringLiteral("host");
        profile.username = QStringLiteral("user");
        profile.port = testCase.port;
        profile.authenticationMethod = testCase.method;
        profile.privateKeyPath = QString::fromLatin1(testCase.keyPath);
        EXPECT_EQ(profile.isValid(), testCase.valid) << testCase.port << " " << testCase.name;
    }
    SSHProfile blankHost = SSHProfile::make(QStringLiteral("a"), IsoDate::now());
    blankHost.username = QStringLiteral("u");
    blankHost.host = QStringLiteral(" ");
    EXPECT_FALSE(blankHost.isValid());
}

TEST(SSHProfile, ConnectionSummary)
{
    SSHProfile profile;
    profile.username = QStringLiteral("anna");
    EXPECT_EQ(profile.connectionSummary(), QStringLiteral("Kein Host"));
    profile.host = QStringLiteral(" ");
    EXPECT_EQ(profile.connectionSummary(), QStringLiteral("anna@ :22"));
    profile.host = QStringLiteral("example.org");
    profile.port = 2200;
    EXPECT_EQ(profile.connectionSummary(), QStringLiteral("anna@example.org:2200"));
    profile.username.clear();
    EXPECT_EQ(profile.connectionSummary(), QStringLiteral("example.org:2200"));
}

TEST(SSHProfile, DuplicatedGetsNewIdentityAndDisabledRuleCopies)
{
    const QDateTime then = IsoDate::parse(QStringLiteral("2020-01-01T00:00:00Z")).value();
    const QDateTime now = IsoDate::parse(QStringLiteral("2025-06-01T12:00:00Z")).value();
    SSHProfile source = SSHProfile::make(QStringLiteral("Web"), then);
    source.remoteBookmarks = {QStringLiteral("/srv")};
    source.lastConnectedAt = then;
    source.connectionCount = 9;
    source.tunnelRules.append(
        TunnelRule{QUuid::createUuid(), QStringLiteral("HTTP"), 8080, QStringLiteral("web"), 80, true});

    const SSHProfile copy = source.duplicated(now);
    EXPECT_NE(copy.id, source.id);
    EXPECT_EQ(copy.name, QStringLiteral("Web Kopie"));
    EXPECT_EQ(copy.createdAt, now);
    EXPECT_EQ(copy.updatedAt, now);
    ASSERT_EQ(copy.tunnelRules.size(), 1);
    EXPECT_NE(copy.tunnelRules[0].id, source.tunnelRules[0].id);
    EXPECT_EQ(copy.tunnelRules[0].name, QStringLiteral("HTTP Kopie"));
    EXPECT_FALSE(copy.tunnelRules[0].isEnabled);
    EXPECT_EQ(copy.tunnelRules[0].localPort, 8080);
    EXPECT_EQ(copy.remoteBookmarks, source.remoteBookmarks);
    EXPECT_EQ(copy.lastConnectedAt, source.lastConnectedAt);
    EXPECT_EQ(copy.connectionCount, 9);
}

TEST(SSHProfile, EqualityIncludesAbsentLastConnection)
{
    SSHProfile a = SSHProfile::make(QStringLiteral("a"), IsoDate::now());
    SSHProfile b = a;
    EXPECT_EQ(a, b);
    b.lastConnectedAt = a.createdAt;
    EXPECT_NE(a, b);
    b = a;
    b.tunnelRules.append(TunnelRule{});
    a.tunnelRules.append(b.tunnelRules[0]);
    a.tunnelRules[0].isEnabled = !b.tunnelRules[0].isEnabled;
    EXPECT_NE(a, b);
}

TEST(AuthenticationMethod, LabelsAndKeyUse)
{
    EXPECT_EQ(AuthenticationMethods::allCases().size(), 3);
    EXPECT_EQ(AuthenticationMethods::label(AuthenticationMethod::password), QStringLiteral("Passwort"));
    EXPECT_EQ(AuthenticationMethods::label(AuthenticationMethod::privateKeyWithPassphrase),
              QStringLiteral("Private Key + Passphrase"));
    EXPECT_FALSE(AuthenticationMethods::usesPrivateKey(AuthenticationMethod::password));
    EXPECT_TRUE(AuthenticationMethods::usesPrivateKey(AuthenticationMethod::privateKey));
    EXPECT_EQ(AuthenticationMethods::fromRawValue(QStringLiteral("privateKeyWithPassphrase")),
              AuthenticationMethod::privateKeyWithPassphrase);
}
