/*
 * Shared helpers for the terminal-session tests: a fixed test profile, the fake ssh program's
 * path, and FakeSshFiles. FakeSshFiles gives each test a temporary folder for the files the fake
 * writes and builds the launch configuration that points the fake at them. Tests read those files
 * back to count launches, check recorded input and find the child's pid.
 */
#pragma once

// Helpers of the terminal-session tests: the fake ssh program and sessions that run it.
#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/SSHProfile.h"
#include "Korvane/Terminal/Launch/SSHLaunchConfiguration.h"
#include "Korvane/Terminal/TerminalSession.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace TerminalSessionTest {

using namespace std::chrono_literals;

inline QString fakeSshPath()
{
    // The path comes from the KORVANE_FAKE_SSH macro.
    return QStringLiteral(KORVANE_FAKE_SSH);
}

inline SSHProfile testProfile(const QString &name = QStringLiteral("Testserver"))
{
    SSHProfile profile = SSHProfile::make(name, IsoDate::now());
    profile.host = QStringLiteral("example.org");
    profile.username = QStringLiteral("anna");
    return profile;
}

// The fake ssh's files in a folder of their own.
class FakeSshFiles {
public:
    QString record() const { return m_dir.filePath(QStringLiteral("record")); }
    QString starts() const { return m_dir.filePath(QStringLiteral("starts")); }
    QString pid() const { return m_dir.filePath(QStringLiteral("pid")); }

    // Gives an empty array when the file cannot be opened, for example before the fake has written
    // it; startCount is then 0.
    QByteArray read(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray recorded() const { return read(record()); }
    int startCount() const { return int(read(starts()).count("start")); }

    // Each flag is followed by its value. escapeExit is passed through as given, such as "255" for
    // an exit code or "ignore".
    SSHLaunchConfiguration configuration(const QString &escapeExit = QStringLiteral("255")) const
    {
        SSHLaunchConfiguration configuration;
        configuration.executablePath = fakeSshPath();
        configuration.arguments = {QStringLiteral("--record"), record(), QStringLiteral("--starts"),      starts(),
                                   QStringLiteral("--pid"),    pid(),    QStringLiteral("--escape-exit"), escapeExit};
        configuration.displayCommand = QStringLiteral("fake-ssh anna@example.org");
        return configuration;
    }

private:
    // As a QTemporaryDir, the folder and the fake's files are removed when this object is
    // destroyed.
    QTemporaryDir m_dir;
};

} // namespace TerminalSessionTest
