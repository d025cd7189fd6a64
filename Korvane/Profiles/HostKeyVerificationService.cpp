/*
 * Checks an SSH host's key against the known-hosts store by scanning it with ssh-keyscan. scan
 * validates the host text, runs the scanner through runScanner, parses each output line with
 * parseKeyscanLine and ranks the keys with ed25519 first. verify then looks the best key up in the
 * store on a background thread and refreshes a trusted record. For an unknown or changed key it
 * throws an error that carries the question. accept writes the candidate as the only record for
 * its host and port. probe reuses scan to report a fingerprint and key types, or a localized
 * failure.
 */
#include "Korvane/Profiles/HostKeyVerificationService.h"

#include "Korvane/Platform/Background.h"
#include "Korvane/Platform/DescriptorLimit.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/OneShot.h"
#include "Korvane/Profiles/HostKeyVerificationError.h"
#include "Korvane/Profiles/HostTextCheck.h"
#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/SplitFields.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

namespace {

bool isBase64Character(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
}

// Standard base64 with its "=" padding and nothing outside the alphabet; anything else gives nothing.
std::optional<QByteArray> decodeStrictBase64(const QString &text)
{
    // Base64 comes in groups of four characters, so an empty text or any other length is refused:
    // "AAAA" passes this test, "AAA" does not.
    if (text.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    // At most two trailing '=' count as padding: "QQ==" gives 2, while in "A===" the third '='
    // falls inside the checked range and is refused.
    while (padding < 2 && text.at(text.size() - 1 - padding) == QLatin1Char('='))
        ++padding;
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        if (!isBase64Character(text.at(i).unicode()))
            return std::nullopt;
    }
    // Every character is ASCII by now, so toLatin1 loses nothing; the abort flag makes the decoder
    // give nothing instead of a partial result.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// Lines end at every newline character that the scanner's output could hold.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    // A line is appended only when i > start, so "\r\n" and other runs of breaks give no empty
    // lines: "a\r\nb" gives ["a", "b"].
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool lineBreak =
            c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x0085 || c == 0x2028 || c == 0x2029;
        if (!lineBreak)
            continue;
        if (i > start)
            lines.append(text.mid(start, i - start));
        start = i + 1;
    }
    // Text after the last break, with no trailing newline, still forms a line.
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

QString knownHostsHost(const QString &host, qint64 port)
{
    // Port 22 uses the bare host; any other port is bracketed, so host "h" on port 2222 gives
    // "[h]:2222".
    if (port == 22)
        return host;
    return QLatin1Char('[') + host + QStringLiteral("]:") + QString::number(port);
}

// Undecodable output reads as no output at all.
QString decodeStrictUtf8(const QByteArray &bytes)
{
    // Any invalid byte sequence discards the whole output; runScanner then treats it like empty
    // output, which ends in noHostKeyFound.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// Brings a trusted record up to date with what the server offers now, keeping its acceptance time.
KnownHostsService::Change refreshTrustedRecord(QList<KnownHostRecord> &records, const HostKeyScanResult &scan)
{
    const HostKeyCandidate &primary = scan.primary;
    // Only the record with the same host, port and fingerprint is touched.
    const auto match = std::find_if(records.begin(), records.end(), [&](const KnownHostRecord &record) {
        return record.host == primary.host && record.port == primary.port && record.fingerprint == primary.fingerprint;
    });
    // The file changed since the status lookup: nothing to refresh.
    if (match == records.end())
        return KnownHostsService::Change::none;
    // An identical record reports mirrorOnly instead of records, so the records are not reported
    // as changed.
    if (match->keyType == primary.keyType && match->knownHostsLine == primary.knownHostsLine &&
        match->allKnownHostsLines == scan.allLines)
        return KnownHostsService::Change::mirrorOnly;
    // acceptedAt stays as it was; only the scanned key data is replaced.
    match->keyType = primary.keyType;
    match->knownHostsLine = primary.knownHostsLine;
    match->allKnownHostsLines = scan.allLines;
    return KnownHostsService::Change::records;
}

} // namespace

HostKeyVerificationService::HostKeyVerificationService(KnownHostsService knownHostsService, QString scannerPath,
                                                       Clock clock)
    : m_knownHostsService(std::move(knownHostsService))
    , m_scannerPath(std::move(scannerPath))
    , m_clock(clock ? std::move(clock) : Clock(&IsoDate::now))
{}

QCoro::Task<void> HostKeyVerificationService::verify(SSHProfile profile)
{
    // The scan throws before any store access when the scanner is missing, the host is invalid or
    // no key is readable.
    const HostKeyScanResult scanned = co_await scan(profile.host, profile.port);
    const KnownHostsService store = m_knownHostsService;
    // g++ 12 destroys temporaries inside a co_await expression twice: the work is a named variable.
    auto lookUpAndRefresh = [store, scanned] {
        const HostKeyCandidate &primary = scanned.primary;
        // The status lookup uses only the best key's fingerprint; a trusted record is refreshed in
        // the same background step.
        const KnownHostStatus found = store.status(primary.host, primary.port, primary.fingerprint);
        if (found.kind == KnownHostStatus::Kind::trusted)
            store.modifyRecords(
                [&](QList<KnownHostRecord> &records) { return refreshTrustedRecord(records, scanned); });
        return found;
    };
    const KnownHostStatus status = co_await runInBackground(std::move(lookUpAndRefresh));
    switch (status.kind) {
    case KnownHostStatus::Kind::trusted:
        co_return;
    case KnownHostStatus::Kind::unknown:
        // Both questions carry every scanned line so that accept stores them without a new scan;
        // changed also carries the stored fingerprint from the status.
        throw HostKeyVerificationError::unknown(
            HostKeyPrompt{QUuid::createUuid(), scanned.primary, scanned.allLines, HostKeyPromptReason::unknown()});
    case KnownHostStatus::Kind::changed:
        throw HostKeyVerificationError::changed(HostKeyPrompt{QUuid::createUuid(), scanned.primary, scanned.allLines,
                                                              HostKeyPromptReason::changed(status.expected)});
    }
}

void HostKeyVerificationService::accept(const HostKeyPrompt &prompt)
{
    const HostKeyCandidate &candidate = prompt.candidate;
    KnownHostRecord record;
    record.host = candidate.host;
    record.port = candidate.port;
    record.keyType = candidate.keyType;
    record.fingerprint = candidate.fingerprint;
    record.knownHostsLine = candidate.knownHostsLine;
    record.allKnownHostsLines = prompt.allKnownHostsLines;
    record.acceptedAt = m_clock();
    // Any record for the same host and port is removed first, so a changed key replaces the old
    // one instead of sitting beside it.
    m_knownHostsService.modifyRecords([&](QList<KnownHostRecord> &records) {
        records.removeIf([&](const KnownHostRecord &stored) {
            return stored.host == candidate.host && stored.port == candidate.port;
        });
        records.append(record);
        return KnownHostsService::Change::records;
    });
    // Logged only after the store write returns; a throwing write logs nothing here.
    Logger::security().notice(
        QStringLiteral("host key accepted for %1:%2 (%3 %4)")
            .arg(candidate.host, QString::number(candidate.port), candidate.keyType, candidate.fingerprint));
}

QCoro::Task<ReachabilityProbeResult> HostKeyVerificationService::probe(QString host, qint64 port)
{
    std::exception_ptr failure;
    try {
        const HostKeyScanResult scanned = co_await scan(host, port);
        QStringList keyTypes;
        for (const QString &line : scanned.allLines) {
            // Each line is host, key type and key text separated by spaces, so the second piece is
            // the type; '?' marks a line with fewer pieces.
            const QStringList pieces = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            keyTypes.append(pieces.size() >= 2 ? pieces.at(1) : QStringLiteral("?"));
        }
        co_return ReachabilityProbeResult::success(scanned.primary.fingerprint, keyTypes);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return ReachabilityProbeResult::failure(ErrorDescription::of(failure).localized);
}

QCoro::Task<HostKeyScanResult> HostKeyVerificationService::scan(QString host, qint64 port)
{
    // Checked before each scan; a missing or non-executable file fails with scannerUnavailable
    // before any process starts.
    const QFileInfo scanner(m_scannerPath);
    if (!scanner.isFile() || !scanner.isExecutable())
        throw HostKeyVerificationError::scannerUnavailable();
    // checkedHostText either returns the host text or throws; the returned text, not the raw host,
    // goes into candidates and errors.
    const QString trimmedHost = checkedHostText(host);

    const QString output = co_await runScanner(trimmedHost, port);

    QList<HostKeyCandidate> candidates;
    for (const QString &line : splitLines(output)) {
        try {
            if (std::optional<HostKeyCandidate> candidate = parseKeyscanLine(line, trimmedHost, port))
                candidates.append(std::move(*candidate));
        } catch (const HostKeyVerificationError &) {
            // A key line that does not decode is skipped; the scan fails only when no other line gives a key.
        }
    }
    // stable_sort keeps the scanner's order among equal ranks: two ecdsa- keys both rank 1 and
    // keep their output order, behind ssh-ed25519 at 0 and ahead of ssh-rsa at 4.
    std::stable_sort(candidates.begin(), candidates.end(), [](const HostKeyCandidate &a, const HostKeyCandidate &b) {
        return keyTypeRank(a.keyType) < keyTypeRank(b.keyType);
    });
    if (candidates.isEmpty())
        throw HostKeyVerificationError::noHostKeyFound(trimmedHost, port);

    HostKeyScanResult result;
    result.primary = candidates.first();
    for (const HostKeyCandidate &candidate : candidates)
        result.allLines.append(candidate.knownHostsLine);
    co_return result;
}

QCoro::Task<QString> HostKeyVerificationService::runScanner(QString host, qint64 port)
{
    // Checked again here, so runScanner refuses a bad host even when called on its own.
    const QString safeHost = checkedHostText(host);
    QProcess process;
    process.setProgram(m_scannerPath);
    // "--" ends the options: even a host that slipped past the check is never read as one.
    process.setArguments({QStringLiteral("-T"), QStringLiteral("5"), QStringLiteral("-p"), QString::number(port),
                          QStringLiteral("--"), safeHost});
    // With standard input on the null device, the scanner cannot block waiting for input.
    process.setStandardInputFile(QProcess::nullDevice());
    // The modifier runs in the child between fork and the start of the scanner.
    process.setChildProcessModifier(DescriptorLimit::restoreInChild);

    // The coroutine owns the process, so it resumes from the event loop, never inside the process's own signal.
    OneShot<bool> ended;
    QObject::connect(&process, &QProcess::finished,
                     [ended] { QTimer::singleShot(0, [ended]() mutable { ended.resume(true); }); });
    // Only FailedToStart resumes with false, because after a failed start finished never comes;
    // other errors such as a crash are followed by finished.
    QObject::connect(&process, &QProcess::errorOccurred, [ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            QTimer::singleShot(0, [ended]() mutable { ended.resume(false); });
    });
    process.start();
    const bool started = co_await ended;
    // A failed start surfaces as a std::runtime_error carrying Qt's error text.
    if (!started)
        throw std::runtime_error(process.errorString().toStdString());

    // Standard error (banners, resolver messages) is not used.
    const QString output = decodeStrictUtf8(process.readAllStandardOutput());
    // A successful exit returns the output even when it is empty; scan then fails with
    // noHostKeyFound because no line parses.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        co_return output;
    // A failing exit with non-blank output is still parsed, so keys printed before the failure are
    // used.
    if (!output.trimmed().isEmpty())
        co_return output;
    throw HostKeyVerificationError::noHostKeyFound(safeHost, port);
}

std::optional<HostKeyCandidate> HostKeyVerificationService::parseKeyscanLine(const QString &line, const QString &host,
                                                                             qint64 port)
{
    const QString trimmed = line.trimmed();
    // Blank lines and comment lines starting with '#' give nothing.
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
        return std::nullopt;
    const QStringList fields = splitFields(trimmed);
    // Lines with fewer than three fields are not key lines; the first field, the host the scanner
    // printed, is not used.
    if (fields.size() < 3)
        return std::nullopt;
    const QString &keyType = fields.at(1);
    const QString &keyText = fields.at(2);
    // Only types starting with ssh- or ecdsa- are kept; other lines give nothing instead of an
    // error.
    if (!keyType.startsWith(QLatin1String("ssh-")) && !keyType.startsWith(QLatin1String("ecdsa-")))
        return std::nullopt;
    const std::optional<QByteArray> blob = decodeStrictBase64(keyText);
    // A key line whose text is not strict base64 throws, so that scan can skip it and still fail
    // when no other key decodes.
    if (!blob)
        throw HostKeyVerificationError::invalidKeyData();

    HostKeyCandidate candidate;
    candidate.host = host;
    candidate.port = port;
    candidate.keyType = keyType;
    // A 32-byte SHA-256 digest encodes to 44 base64 characters ending in one '=', so 43 characters
    // follow "SHA256:".
    const QByteArray digest = QCryptographicHash::hash(*blob, QCryptographicHash::Sha256);
    candidate.fingerprint =
        QStringLiteral("SHA256:") +
        QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
    // The key text goes in exactly as scanned, not re-encoded from the blob.
    candidate.knownHostsLine = knownHostsHost(host, port) + QLatin1Char(' ') + keyType + QLatin1Char(' ') + keyText;
    return candidate;
}

int HostKeyVerificationService::keyTypeRank(const QString &keyType)
{
    // Lower ranks sort first: ssh-ed25519 0, any ecdsa- type 1, ssh-rsa 4, and any other type,
    // such as ssh-dss, 10.
    if (keyType == QLatin1String("ssh-ed25519"))
        return 0;
    if (keyType.startsWith(QLatin1String("ecdsa-")))
        return 1;
    if (keyType == QLatin1String("ssh-rsa"))
        return 4;
    return 10;
}
