#pragma once

#include <QString>
#include <QUuid>

// A crash report left by an earlier run, as found at start-up.
struct CrashReport {
    // New for every loaded report.
    QUuid id;
    // The text after "Grund: " on the report's first such line, or "Unbekannter Absturz".
    QString reason;
    // The whole file text as read.
    QString details;
};
