/*
 * Builds, checks, summarizes, copies and converts one saved connection profile to and from JSON.
 * toJson writes every member under a fixed key, and fromJson reads the same keys back, handing
 * each tunnel rule to TunnelRule::fromJson. fromJson requires the first group of members and reads
 * the later ones leniently, so a file without them still loads with defaults. isValid is the check
 * a profile must pass before it is used to connect. duplicated gives a copy that shares no id with
 * its source or with the source's rules.
 */
#include "Korvane/Profiles/SSHProfile.h"

#include "Korvane/Platform/PortRange.h"
#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/JsonDecodeError.h"
#include "Korvane/Profiles/JsonObjectReader.h"

#include <QJsonArray>

// Only the name and the two timestamps are set. Every other member keeps its initializer,
// including a fresh random id.
SSHProfile SSHProfile::make(const QString &name, const QDateTime &now)
{
    SSHProfile profile;
    profile.name = name;
    profile.createdAt = now;
    profile.updatedAt = now;
    return profile;
}

bool SSHProfile::isValid() const
{
    // A name, host or user made only of blanks counts as empty, but the stored values are not
    // trimmed here.
    if (name.trimmed().isEmpty() || host.trimmed().isEmpty() || username.trimmed().isEmpty())
        return false;
    // fromJson reads the port without any range check, so this is where an out-of-range port is
    // rejected.
    if (!PortRange::contains(port))
        return false;
    // A key path is only required for the key methods; a password profile may keep an old path
    // without failing.
    if (AuthenticationMethods::usesPrivateKey(authenticationMethod) && privateKeyPath.trimmed().isEmpty())
        return false;
    return true;
}

QString SSHProfile::connectionSummary() const
{
    if (host.isEmpty())
        return QStringLiteral("Kein Host");
    const QString endpoint = host + QLatin1Char(':') + QString::number(port);
    return username.isEmpty() ? endpoint : username + QLatin1Char('@') + endpoint;
}

SSHProfile SSHProfile::duplicated(const QDateTime &now) const
{
    // Everything else is copied as it stands: host, port, bookmarks, connection count and last
    // connection time. This function copies no keyring entry to the new id.
    SSHProfile copy = *this;
    copy.id = QUuid::createUuid();
    copy.name = name + QStringLiteral(" Kopie");
    copy.createdAt = now;
    copy.updatedAt = now;
    // Each rule copy gets its own id and is switched off. The copy therefore starts with no active
    // forward, even though its local ports are the same as the original's.
    for (TunnelRule &rule : copy.tunnelRules) {
        rule.id = QUuid::createUuid();
        rule.name += QStringLiteral(" Kopie");
        rule.isEnabled = false;
    }
    return copy;
}

QJsonObject SSHProfile::toJson() const
{
    QJsonArray rules;
    for (const TunnelRule &rule : tunnelRules)
        rules.append(rule.toJson());
    QJsonObject object{
        {QStringLiteral("id"), JsonValues::uuidText(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("username"), username},
        {QStringLiteral("authenticationMethod"), AuthenticationMethods::rawValue(authenticationMethod)},
        {QStringLiteral("privateKeyPath"), privateKeyPath},
        {QStringLiteral("sftpStartDirectory"), sftpStartDirectory},
        {QStringLiteral("postLoginCommand"), postLoginCommand},
        {QStringLiteral("tunnelRules"), rules},
        {QStringLiteral("createdAt"), IsoDate::format(createdAt)},
        {QStringLiteral("updatedAt"), IsoDate::format(updatedAt)},
        {QStringLiteral("forwardSSHAgent"), forwardSSHAgent},
        {QStringLiteral("remoteBookmarks"), QJsonArray::fromStringList(remoteBookmarks)},
        {QStringLiteral("connectionCount"), connectionCount},
        {QStringLiteral("colorizePrompt"), colorizePrompt},
    };
    // The key is left out when there is no date, or when IsoDate rejects it. fromJson's
    // lenientDate then reads the absence back as an empty optional.
    if (lastConnectedAt && IsoDate::isWritable(*lastConnectedAt))
        object.insert(QStringLiteral("lastConnectedAt"), IsoDate::format(*lastConnectedAt));
    return object;
}

SSHProfile SSHProfile::fromJson(const QJsonValue &value, const QString &context)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(value, context);
    SSHProfile profile;
    // Required members: if one is missing or malformed, the read throws JsonDecodeError (as the
    // header states), and no partial profile is returned.
    profile.id = reader.requireUuid(QStringLiteral("id"));
    profile.name = reader.requireString(QStringLiteral("name"));
    profile.host = reader.requireString(QStringLiteral("host"));
    profile.port = reader.requireInteger(QStringLiteral("port"));
    profile.username = reader.requireString(QStringLiteral("username"));
    const QString method = reader.requireString(QStringLiteral("authenticationMethod"));
    const std::optional<AuthenticationMethod> parsedMethod = AuthenticationMethods::fromRawValue(method);
    // The error names the member's path and quotes the unknown raw value.
    if (!parsedMethod)
        throw JsonDecodeError(QStringLiteral("%1: unknown authentication method \"%2\"")
                                  .arg(reader.path(QStringLiteral("authenticationMethod")), method));
    profile.authenticationMethod = *parsedMethod;
    profile.privateKeyPath = reader.requireString(QStringLiteral("privateKeyPath"));
    profile.sftpStartDirectory = reader.requireString(QStringLiteral("sftpStartDirectory"));
    profile.postLoginCommand = reader.requireString(QStringLiteral("postLoginCommand"));
    const QJsonArray rules = reader.requireArray(QStringLiteral("tunnelRules"));
    // Each rule gets a context path with its index, so an error inside a rule points to that rule.
    for (qsizetype index = 0; index < rules.size(); ++index)
        profile.tunnelRules.append(
            TunnelRule::fromJson(rules.at(index), reader.path(QStringLiteral("tunnelRules[%1]").arg(index))));
    profile.createdAt = reader.requireDate(QStringLiteral("createdAt"));
    profile.updatedAt = reader.requireDate(QStringLiteral("updatedAt"));

    // Lenient members: when one is absent, the profile gets the default shown, the same default
    // that make() leaves.
    profile.forwardSSHAgent = reader.lenientBool(QStringLiteral("forwardSSHAgent")).value_or(false);
    profile.remoteBookmarks = reader.lenientStringList(QStringLiteral("remoteBookmarks")).value_or(QStringList());
    profile.lastConnectedAt = reader.lenientDate(QStringLiteral("lastConnectedAt"));
    profile.connectionCount = reader.lenientInteger(QStringLiteral("connectionCount")).value_or(0);
    profile.colorizePrompt = reader.lenientBool(QStringLiteral("colorizePrompt")).value_or(false);
    return profile;
}
