/*
 * Maps each TunnelTemplate to a raw value, a display name and a default port, using one table
 * indexed by the enumerator's numeric value. New disabled rules are built from that table. The
 * table order must match the enum's declaration order; there are 11 enumerators and 11 entries.
 */
#include "Korvane/Profiles/TunnelTemplate.h"

#include <array>

namespace {

struct TemplateInfo {
    const char *rawValue;
    const char *displayName;
    qint64 defaultPort;
};

// An entry's position is its enumerator's value. A new enumerator needs its entry at the same
// position, and the array size must grow with it.
constexpr std::array<TemplateInfo, 11> infos = {{
    {"mysql", "MySQL / MariaDB", 3306},
    {"postgresql", "PostgreSQL", 5432},
    {"redis", "Redis", 6379},
    {"mongodb", "MongoDB", 27017},
    {"elasticsearch", "Elasticsearch", 9200},
    {"http", "HTTP", 80},
    {"https", "HTTPS", 443},
    {"vncRemote", "VNC", 5900},
    {"rdp", "RDP (Remote Desktop)", 3389},
    {"dockerDaemon", "Docker Daemon", 2375},
    {"kubernetesAPI", "Kubernetes API", 6443},
}};

const TemplateInfo &info(TunnelTemplate tunnelTemplate)
{
    // std::array::at throws std::out_of_range for a value past the table's end.
    return infos.at(static_cast<size_t>(tunnelTemplate));
}

} // namespace

namespace TunnelTemplates {

const QList<TunnelTemplate> &allCases()
{
    // Built once, on the first call; static local initialization is thread-safe in C++11. The
    // cases come out in table order.
    static const QList<TunnelTemplate> cases = [] {
        QList<TunnelTemplate> list;
        for (size_t index = 0; index < infos.size(); ++index)
            list.append(static_cast<TunnelTemplate>(index));
        return list;
    }();
    return cases;
}

QString rawValue(TunnelTemplate tunnelTemplate)
{
    return QString::fromLatin1(info(tunnelTemplate).rawValue);
}

std::optional<TunnelTemplate> fromRawValue(const QString &text)
{
    // A linear search with an exact, case-sensitive comparison, so "MySQL" gives nullopt while
    // "mysql" gives mysql.
    for (TunnelTemplate tunnelTemplate : allCases()) {
        if (rawValue(tunnelTemplate) == text)
            return tunnelTemplate;
    }
    return std::nullopt;
}

QString displayName(TunnelTemplate tunnelTemplate)
{
    return QString::fromUtf8(info(tunnelTemplate).displayName);
}

qint64 defaultPort(TunnelTemplate tunnelTemplate)
{
    return info(tunnelTemplate).defaultPort;
}

TunnelRule makeRule(TunnelTemplate tunnelTemplate)
{
    TunnelRule rule;
    rule.name = displayName(tunnelTemplate);
    rule.localPort = defaultPort(tunnelTemplate);
    rule.targetHost = QStringLiteral("127.0.0.1");
    rule.targetPort = defaultPort(tunnelTemplate);
    rule.isEnabled = false;
    return rule;
}

} // namespace TunnelTemplates
