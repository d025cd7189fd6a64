/*
 * Keeps the trusted host keys in a JSON store and rewrites an OpenSSH-format mirror beside it from
 * the same records. Reads go straight to disk without the lock and decode either the versioned
 * envelope or the older bare array. Writes and read-modify-write sequences take one process-wide
 * mutex and then call the Locked helpers, which write the JSON store before the mirror. AtomicFile
 * replaces each file whole.
 */
#include "Korvane/Profiles/KnownHostsService.h"

#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/AtomicFile.h"
#include "Korvane/Profiles/JsonDecodeError.h"
#include "Korvane/Profiles/JsonObjectReader.h"
#include "Korvane/Profiles/KnownHostsStoreError.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>

namespace {

const QString storeFileName = QStringLiteral("known_hosts.json");
const QString mirrorFileName = QStringLiteral("known_hosts");

// One lock for every store of the process: all instances work on the same files.
std::mutex &storeLock()
{
    // A function-local static is built once, thread-safely, on first use. The mutex is not
    // recursive, so code already holding it, such as an edit passed to modifyRecords, must not
    // call save, writeOpenSSHKnownHosts or modifyRecords.
    static std::mutex lock;
    return lock;
}

QList<KnownHostRecord> decodeRecords(const QJsonArray &array, const QString &context)
{
    QList<KnownHostRecord> records;
    records.reserve(array.size());
    // Each element gets a path such as "records[3]". The first record that fails to decode names
    // itself in the error and aborts the whole decode.
    for (qsizetype i = 0; i < array.size(); ++i)
        records.append(
            KnownHostRecord::fromJson(array.at(i), QStringLiteral("%1[%2]").arg(context, QString::number(i))));
    return records;
}

QByteArray encodeStore(const QList<KnownHostRecord> &records)
{
    QJsonArray array;
    for (const KnownHostRecord &record : records)
        array.append(record.toJson());
    QJsonObject envelope;
    envelope.insert(QStringLiteral("schemaVersion"), 1);
    envelope.insert(QStringLiteral("records"), array);
    // QJsonObject keeps its keys sorted. The file format has the solidus escaped ("\/"), like the profile store's;
    // outside strings JSON has no solidus, so every one in the text is inside a string.
    QByteArray text = QJsonDocument(envelope).toJson(QJsonDocument::Indented);
    text.replace("/", "\\/");
    return text;
}

QByteArray encodeOpenSSHKnownHosts(const QList<KnownHostRecord> &records)
{
    QStringList lines;
    for (const KnownHostRecord &record : records) {
        QStringList recordLines;
        // The list of every offered key wins. An empty list falls back to the single preferred
        // line, and a record with neither contributes nothing.
        if (record.allKnownHostsLines && !record.allKnownHostsLines->isEmpty())
            recordLines = *record.allKnownHostsLines;
        else if (record.knownHostsLine)
            recordLines = {*record.knownHostsLine};
        for (const QString &line : recordLines) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty())
                lines.append(trimmed);
        }
    }
    // With no usable line the mirror becomes an empty file rather than one holding only a newline.
    if (lines.isEmpty())
        return {};
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

} // namespace

KnownHostsService::KnownHostsService()
    : KnownHostsService(defaultStoreURL())
{}

// The mirror path uses m_storeURL, which is declared first and so is already set. A store at
// "/data/known_hosts.json" puts the mirror at "/data/known_hosts".
KnownHostsService::KnownHostsService(QString storePath)
    : m_storeURL(std::move(storePath))
    , m_openSSHStoreURL(QFileInfo(m_storeURL).path() + QLatin1Char('/') + mirrorFileName)
{}

QString KnownHostsService::defaultStoreURL()
{
    return AppPaths::dataDirectory() + QLatin1Char('/') + storeFileName;
}

QList<KnownHostRecord> KnownHostsService::loadRecords() const
{
    const std::optional<QByteArray> bytes = AtomicFile::readIfExists(m_storeURL);
    if (!bytes)
        return {};
    return decodeStore(*bytes);
}

QList<KnownHostRecord> KnownHostsService::decodeStore(const QByteArray &bytes) const
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    QString detail;
    if (parseError.error != QJsonParseError::NoError) {
        detail = parseError.errorString() + QStringLiteral(" at offset ") + QString::number(parseError.offset);
    } else {
        if (document.isObject()) {
            try {
                const JsonObjectReader envelope(document.object(), QStringLiteral("known_hosts"));
                const qint64 schemaVersion = envelope.requireInteger(QStringLiteral("schemaVersion"));
                QList<KnownHostRecord> records =
                    decodeRecords(envelope.requireArray(QStringLiteral("records")), QStringLiteral("records"));
                // An envelope whose schemaVersion is 0 or below, or that fails to decode, falls
                // through to the bare-array attempt. Because the document is an object, that
                // attempt throws "expected an array of records", and its message becomes the
                // detail.
                if (schemaVersion > 0)
                    return records;
            } catch (const JsonDecodeError &) {
                // Not an envelope this version reads: the older layout is tried next, and its error is the one
                // reported.
            }
        }
        try {
            if (!document.isArray())
                throw JsonDecodeError(QStringLiteral("known_hosts: expected an array of records"));
            return decodeRecords(document.array(), QStringLiteral("known_hosts"));
        } catch (const JsonDecodeError &error) {
            detail = error.message();
        }
    }
    // Syntax errors report Qt's message and byte offset. Both kinds of failure are logged with the
    // path before the typed error is thrown.
    Logger::security().error(QStringLiteral("cannot decode %1: %2").arg(m_storeURL, detail));
    throw KnownHostsStoreError::damaged(m_storeURL, detail);
}

KnownHostStatus KnownHostsService::status(const QString &host, qint64 port, const QString &fingerprint) const
{
    // Reads and decodes the file on every call without taking the store lock. A damaged store
    // throws rather than answering unknown.
    for (const KnownHostRecord &record : loadRecords()) {
        if (record.host == host && record.port == port) {
            return record.fingerprint == fingerprint ? KnownHostStatus::trusted()
                                                     : KnownHostStatus::changed(record.fingerprint);
        }
    }
    return KnownHostStatus::unknown();
}

void KnownHostsService::save(const QList<KnownHostRecord> &records) const
{
    const std::lock_guard guard(storeLock());
    saveLocked(records);
}

void KnownHostsService::writeOpenSSHKnownHosts(const QList<KnownHostRecord> &records) const
{
    const std::lock_guard guard(storeLock());
    writeOpenSSHKnownHostsLocked(records);
}

void KnownHostsService::modifyRecords(const std::function<Change(QList<KnownHostRecord> &)> &edit) const
{
    const std::lock_guard guard(storeLock());
    // Loading inside the lock means no save from another thread can land between this read and the
    // write below.
    QList<KnownHostRecord> records = loadRecords();
    switch (edit(records)) {
    case Change::none:
        break;
    case Change::mirrorOnly:
        writeOpenSSHKnownHostsLocked(records);
        break;
    case Change::records:
        saveLocked(records);
        break;
    }
}

void KnownHostsService::ensureOpenSSHStoreExists() const
{
    AtomicFile::createDirectories(QFileInfo(m_openSSHStoreURL).path());
    AtomicFile::createIfMissing(m_openSSHStoreURL);
}

void KnownHostsService::saveLocked(const QList<KnownHostRecord> &records) const
{
    AtomicFile::createDirectories(QFileInfo(m_storeURL).path());
    AtomicFile::write(m_storeURL, encodeStore(records));
    // The mirror is written after the JSON store, so if writing the store throws, the mirror keeps
    // its previous content.
    writeOpenSSHKnownHostsLocked(records);
}

void KnownHostsService::writeOpenSSHKnownHostsLocked(const QList<KnownHostRecord> &records) const
{
    AtomicFile::write(m_openSSHStoreURL, encodeOpenSSHKnownHosts(records));
}
