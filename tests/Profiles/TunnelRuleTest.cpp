/*
 * Checks three things: how a TunnelRule builds its endpoint text, that its JSON form round-trips
 * and needs all six members, and that the TunnelTemplates catalogue gives the expected names,
 * ports and starter rules.
 */
#include "Korvane/Profiles/JsonDecodeError.h"
#include "Korvane/Profiles/TunnelTemplate.h"

#include <gtest/gtest.h>

TEST(TunnelRule, EndpointDescriptionTrimsNothing)
{
    // The target host keeps its blanks, so " db " puts two spaces after the arrow and one before
    // the colon.
    TunnelRule rule{QUuid::createUuid(), QStringLiteral("x"), 8080, QStringLiteral(" db "), 5432, true};
    EXPECT_EQ(rule.endpointDescription(), QStringLiteral("localhost:8080 ->  db :5432"));
    // With an empty host, nothing stands between the arrow and the colon of the target port.
    rule.targetHost.clear();
    EXPECT_EQ(rule.endpointDescription(), QStringLiteral("localhost:8080 -> :5432"));
    // Markers in the host are its own text, never places for the ports.
    rule.localPort = 3306;
    rule.targetHost = QStringLiteral("db%1.internal%3");
    EXPECT_EQ(rule.endpointDescription(), QStringLiteral("localhost:3306 -> db%1.internal%3:5432"));
}

TEST(TunnelRule, JsonRequiresEveryMember)
{
    const TunnelRule rule{QUuid::createUuid(), QStringLiteral("db"), 15432, QStringLiteral("10.0.0.5"), 5432, true};
    const QJsonObject json = rule.toJson();
    EXPECT_EQ(json.size(), 6);
    EXPECT_EQ(TunnelRule::fromJson(json), rule);
    // Each of the six keys is removed in turn, and every one of those objects must fail to decode.
    // The key is streamed so a failure names it.
    for (const QString &key : json.keys()) {
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_THROW(TunnelRule::fromJson(missing), JsonDecodeError) << key.toStdString();
    }
    // Equality covers isEnabled, so two rules that differ only there compare unequal.
    TunnelRule other = rule;
    other.isEnabled = false;
    EXPECT_NE(other, rule);
}

TEST(TunnelTemplate, ElevenTemplatesInOrder)
{
    const QList<TunnelTemplate> &all = TunnelTemplates::allCases();
    ASSERT_EQ(all.size(), 11);
    EXPECT_EQ(all.first(), TunnelTemplate::mysql);
    EXPECT_EQ(all.last(), TunnelTemplate::kubernetesAPI);
    EXPECT_EQ(TunnelTemplates::fromRawValue(QStringLiteral("mysql")), TunnelTemplate::mysql);
    EXPECT_FALSE(TunnelTemplates::fromRawValue(QStringLiteral("ftp")).has_value());
    EXPECT_EQ(TunnelTemplates::displayName(TunnelTemplate::rdp), QStringLiteral("RDP (Remote Desktop)"));
    EXPECT_EQ(TunnelTemplates::defaultPort(TunnelTemplate::mongodb), 27017);

    const TunnelRule rule = TunnelTemplates::makeRule(TunnelTemplate::postgresql);
    EXPECT_EQ(rule.name, QStringLiteral("PostgreSQL"));
    EXPECT_EQ(rule.localPort, 5432);
    EXPECT_EQ(rule.targetPort, 5432);
    EXPECT_EQ(rule.targetHost, QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(rule.isEnabled);
}
