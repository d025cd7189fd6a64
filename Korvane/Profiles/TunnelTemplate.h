#pragma once

#include "Korvane/Profiles/TunnelRule.h"

#include <QList>
#include <QString>
#include <optional>

// The preset targets the profile editor offers for a new tunnel rule.
enum class TunnelTemplate {
    mysql,
    postgresql,
    redis,
    mongodb,
    elasticsearch,
    http,
    https,
    vncRemote,
    rdp,
    dockerDaemon,
    kubernetesAPI,
};

namespace TunnelTemplates {

const QList<TunnelTemplate> &allCases();
QString rawValue(TunnelTemplate tunnelTemplate);
std::optional<TunnelTemplate> fromRawValue(const QString &rawValue);
QString displayName(TunnelTemplate tunnelTemplate);
qint64 defaultPort(TunnelTemplate tunnelTemplate);
// A disabled rule to 127.0.0.1 on the template's port, named after it.
TunnelRule makeRule(TunnelTemplate tunnelTemplate);

} // namespace TunnelTemplates
