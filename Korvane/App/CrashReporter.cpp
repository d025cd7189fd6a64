/*
 * Turns an uncaught C++ exception into a text report on disk, and gives CrashSignals the same path
 * and preamble for fatal signals. On the next start it reads, deletes and mails that report.
 * install() computes the header and path once into Prepared, which reportText() and writeReport()
 * prefer over fresh values. Loading takes the first "Grund: " line as the reason.
 */
#include "Korvane/App/CrashReporter.h"

#include "Korvane/App/AppTexts.h"
#include "Korvane/App/BuildInfo.h"
#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Platform/CrashSignals.h"
#include "Korvane/Profiles/AtomicFile.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTextBoundaryFinder>
#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <utility>

namespace {

// What install() prepares for the exception handler. Never freed: a crash while the process ends, after static
// objects were destroyed, still finds it.
struct Prepared {
    QString header;
    QString reportPath;
};

// Returned by reference so install() can swap in new storage; until then it stays null, and
// callers compute values afresh.
Prepared *&prepared()
{
    static Prepared *value = nullptr;
    return value;
}

QString preamble(const QString &header)
{
    // Example: the title, a line feed, 26 "=" characters, a line feed, then the header lines.
    return QLatin1String(CrashReporter::title) + QLatin1Char('\n') +
           QString(CrashReporter::underlineLength, QLatin1Char('=')) + QLatin1Char('\n') + header;
}

QString reportPath()
{
    return prepared() ? prepared()->reportPath : CrashReporter::crashReportURL();
}

// The demangled type of the exception being handled.
QString currentExceptionTypeName()
{
    const std::type_info *type = abi::__cxa_current_exception_type();
    // Null when no exception is being handled, which gives "?".
    if (!type)
        return QStringLiteral("?");
    int status = 0;
    // __cxa_demangle allocates its result with malloc. On failure (status not 0) the mangled name
    // is used, and freeing a null result does nothing.
    char *demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    const QString name = QString::fromUtf8(status == 0 && demangled ? demangled : type->name());
    std::free(demangled);
    return name;
}

QStringList currentStackSymbols()
{
    void *frames[CrashSignals::maximumFrames];
    const int count = ::backtrace(frames, CrashSignals::maximumFrames);
    QStringList symbols;
    // backtrace_symbols returns one allocation holding all the strings, freed once; if it fails,
    // the list stays empty. The frames include this function and the handler calling it.
    if (char **texts = ::backtrace_symbols(frames, count)) {
        for (int i = 0; i < count; ++i)
            symbols.append(QString::fromUtf8(texts[i]));
        std::free(texts);
    }
    return symbols;
}

// The first `limit` user-perceived characters, so that no accent is cut from its letter.
QString firstGraphemes(const QString &text, qsizetype limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype count = 0; count < limit; ++count) {
        // Each step passes one grapheme, and running out first returns the whole text. Example:
        // limit 2 on "e", a combining acute and "ab" stops at position 3, keeping the accented e
        // and "a". A limit of 0 gives an empty string.
        if (finder.toNextBoundary() < 0)
            return text;
    }
    return text.left(finder.position());
}

} // namespace

namespace CrashReporter {

void install()
{
    auto *storage = new Prepared{environmentHeader(), crashReportURL()};
    delete std::exchange(prepared(), storage);
    try {
        AtomicFile::createDirectories(QFileInfo(storage->reportPath).absolutePath());
    } catch (...) {
        // Without the folder only the signal reports are lost; the exception report tries again.
    }
    // The header is fixed here, so a report's date is the time of install(), not of the crash.
    CrashSignals::prepareSignalSafeBuffers(QFile::encodeName(storage->reportPath).toStdString(),
                                           preamble(storage->header).toUtf8().toStdString());
    std::set_terminate(handleUncaughtException);
    CrashSignals::install();
}

QString environmentHeader()
{
    return environmentHeader(QDateTime::currentDateTimeUtc(), QString::fromUtf8(BuildInfo::version),
                             QString::fromUtf8(BuildInfo::buildNumber), QSysInfo::prettyProductName());
}

QString environmentHeader(const QDateTime &date, const QString &version, const QString &buildNumber,
                          const QString &system)
{
    const auto orUnknown = [](const QString &value) { return value.isEmpty() ? QStringLiteral("?") : value; };
    // Labels are padded to 13 characters so the values line up. Example: an empty version and
    // build number give "App-Version: ? (Build ?)".
    return QStringLiteral("Datum:       ") + date.toUTC().toString(Qt::ISODate) + QStringLiteral("\nApp-Version: ") +
           orUnknown(version) + QStringLiteral(" (Build ") + orUnknown(buildNumber) +
           QStringLiteral(")\nLinux:       ") + system;
}

QString crashReportURL()
{
    return AppPaths::dataDirectory() + QStringLiteral("/crash_report.txt");
}

QString reportText(const QString &reason, const QStringList &stackSymbols)
{
    const QString header = prepared() ? prepared()->header : environmentHeader();
    return preamble(header) + QStringLiteral("\nGrund: ") + reason + QStringLiteral("\n\nStack Trace:\n") +
           stackSymbols.join(QLatin1Char('\n'));
}

QString exceptionReason(const std::exception_ptr &exception)
{
    QString name;
    QString what;
    try {
        // Rethrowing makes the exception current again inside the catch blocks, which
        // currentExceptionTypeName() needs. Example: std::runtime_error("x") gives
        // "std::runtime_error: x".
        std::rethrow_exception(exception);
    } catch (const std::exception &error) {
        name = currentExceptionTypeName();
        what = QString::fromUtf8(error.what());
    } catch (...) {
        name = currentExceptionTypeName();
    }
    return name + QStringLiteral(": ") + (what.isEmpty() ? AppTexts::unknownReason() : what);
}

bool writeReport(const QString &text)
{
    try {
        // Everything is caught because this runs inside the terminate handler, where an escaping
        // exception would call terminate again.
        const QString path = reportPath();
        AtomicFile::createDirectories(QFileInfo(path).absolutePath());
        AtomicFile::write(path, text.toUtf8());
        return true;
    } catch (...) {
        return false;
    }
}

void handleUncaughtException()
{
    // std::terminate() from inside this handler would come back here.
    static std::atomic<bool> handling{false};
    // Only the first entry writes; a nested call goes straight to abort.
    if (!handling.exchange(true)) {
        try {
            // Without an exception (std::terminate() called directly) the abort's own report says enough.
            if (const std::exception_ptr exception = std::current_exception()) {
                if (writeReport(reportText(exceptionReason(exception), currentStackSymbols())))
                    CrashSignals::keepWrittenReport();
            }
        } catch (...) {
        }
    }
    std::abort();
}

std::optional<CrashReport> loadPendingReport()
{
    std::optional<QByteArray> bytes;
    try {
        // A read error is treated like no file at all.
        bytes = AtomicFile::readIfExists(crashReportURL());
    } catch (...) {
        return std::nullopt;
    }
    if (!bytes)
        return std::nullopt;
    // A stray byte (a frame's file name that is no UTF-8) shows as a replacement character; the report stays.
    const QString text = QString::fromUtf8(*bytes);
    if (text.trimmed().isEmpty())
        return std::nullopt;
    QString reason = AppTexts::unknownCrash();
    const QLatin1String reasonPrefix("Grund: ");
    // Splits on line feeds only. The first line with the prefix wins, and "Grund: " alone yields
    // an empty reason.
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (line.startsWith(reasonPrefix)) {
            reason = line.mid(reasonPrefix.size()).toString();
            break;
        }
    }
    return CrashReport{QUuid::createUuid(), reason, text};
}

void clearPendingReport()
{
    QFile::remove(crashReportURL());
}

QString supportAddress()
{
    return QString::fromUtf8(BuildInfo::supportAddress);
}

QUrl mailURL(const CrashReport &report, const QString &address)
{
    const QString subject = AppTexts::crashMailSubjectPrefix() + report.reason;
    // Counts grapheme clusters, not UTF-16 units, so cutting at mailBodyLimit never splits a
    // character.
    const QString body = firstGraphemes(report.details, mailBodyLimit);
    // Every character but the unreserved ones is encoded: mail programs read "+" as a blank and "&" or "=" as the
    // start of the next field.
    const QByteArray encoded = QByteArrayLiteral("mailto:") + QUrl::toPercentEncoding(address, "@") +
                               QByteArrayLiteral("?subject=") + QUrl::toPercentEncoding(subject) +
                               QByteArrayLiteral("&body=") + QUrl::toPercentEncoding(body);
    // Strict parsing yields an invalid URL on malformed input, and sendByMail() then does nothing.
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

void sendByMail(const CrashReport &report)
{
    const QUrl url = mailURL(report);
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

} // namespace CrashReporter
