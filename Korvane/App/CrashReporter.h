#pragma once

#include "Korvane/App/CrashReport.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <exception>
#include <optional>

// Crash capture and the report of the previous run.
//
// install() prepares everything a crash needs and registers the handlers: an uncaught C++ exception writes
// "crash_report.txt" in the data folder with its type, what() and frames; a fatal signal writes it from inside
// the signal handler (Korvane/Platform/CrashSignals). The next start finds the report with loadPendingReport(),
// deletes it with clearPendingReport() and offers it in the CrashReportSheet, from where sendByMail() hands it to
// the user's mail program. A report holds the header, the reason and the frames, nothing else: no environment,
// no arguments, no profile data.
//
// Every failure here is silent: crash reporting never stands in the way of the application.
namespace CrashReporter {

// The product's first report line and the line under it.
inline constexpr const char *title = "Korvane Crash Report";
inline constexpr int underlineLength = 26;
// Mail bodies stop after this many characters (grapheme clusters) of the report.
inline constexpr qsizetype mailBodyLimit = 8000;

// Once, on the GUI thread, before any window and before the askpass folder is emptied. Creates the data folder
// (0700) so that the signal handler, which cannot create folders, finds it.
void install();

// The header lines "Datum:", "App-Version:" and "Linux:" for now, this build and this system, joined by line feeds.
QString environmentHeader();
// The same for given values; an empty version or build number is written as "?".
QString environmentHeader(const QDateTime &date, const QString &version, const QString &buildNumber,
                          const QString &system);
// The path of "crash_report.txt" in the data folder.
QString crashReportURL();
// The text of an exception report, with the header made by install().
QString reportText(const QString &reason, const QStringList &stackSymbols);
// The reason line's text for an exception: its type, ": " and its what(), or "Unbekannt" without one.
QString exceptionReason(const std::exception_ptr &exception);
// Writes a report through the atomic writer (0600), creating the folder first; false when that failed.
bool writeReport(const QString &text);
// The terminate handler: writes the report of the uncaught exception, if there is one, and aborts.
[[noreturn]] void handleUncaughtException();

// The report of the previous run, or nothing when there is no file, it cannot be read or holds only blanks.
std::optional<CrashReport> loadPendingReport();
// Deletes the report file; errors are ignored.
void clearPendingReport();

// The address set at build time; empty when none was given.
QString supportAddress();
// The mailto: URL of a report: subject "Korvane – " and the reason, body the report's first mailBodyLimit
// characters, both fully percent-encoded so that "+", "&", "=" and line feeds arrive as they are.
QUrl mailURL(const CrashReport &report, const QString &address = supportAddress());
// Opens a new mail with the report in the user's mail program; nothing is sent by Korvane itself.
void sendByMail(const CrashReport &report);

} // namespace CrashReporter
