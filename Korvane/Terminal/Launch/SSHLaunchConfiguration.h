#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// Everything needed to start one ssh child: the program, its arguments (without argv[0]), its environment
// ("NAME=value" entries) and the quoted command line shown to the user and logged.
struct SSHLaunchConfiguration {
    QString executablePath;
    QStringList arguments;
    std::optional<QStringList> environment;
    QString displayCommand;

    friend bool operator==(const SSHLaunchConfiguration &, const SSHLaunchConfiguration &) = default;
};
