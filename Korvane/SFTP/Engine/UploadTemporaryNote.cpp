#include "Korvane/SFTP/Engine/UploadTemporaryNote.h"

#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/AtomicFile.h"
#include "Korvane/Profiles/JsonDecodeError.h"
#include "Korvane/Profiles/JsonObjectReader.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr int noteVersion = 1;

// Changes come from the worker threads of several connections, also while the process exits: a mutex that needs no
// destruction.
std::mutex noteMutex;

QString currentBoot()
{
    const std::optional<QByteArray> bytes = [] {
        try {
            return AtomicFile::readIfExists(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        } catch (...) {
            return std::optional<QByteArray>();
        }
    }();
    return bytes ? QString::fromLatin1(bytes->trimmed()) : QString();
}

QJsonObject encodeEntry(const UploadTemporaryNote::Entry &entry)
{
    QJsonObject object{
        {QStringLiteral("profileID"), JsonValues::uuidText(entry.server.profileID)},
        {QStringLiteral("host"), entry.server.host},
        {QStringLiteral("port"), entry.server.port},
        {QStringLiteral("username"), entry.server.username},
        {QStringLiteral("path"), QString::fromLatin1(FileNameBytes::encode(entry.path).toBase64())},
    };
    if (entry.uploadingProcess) {
        object.insert(QStringLiteral("uploadingProcess"), *entry.uploadingProcess);
        object.insert(QStringLiteral("boot"), entry.boot);
    }
    return object;
}

UploadTemporaryNote::Entry decodeEntry(const QJsonValue &value, int index)
{
    const JsonObjectReader reader =
        JsonObjectReader::fromValue(value, QStringLiteral("temporaries[") + QString::number(index) + QLatin1Char(']'));
    UploadTemporaryNote::Entry entry;
    entry.server.profileID = reader.requireUuid(QStringLiteral("profileID"));
    entry.server.host = reader.requireString(QStringLiteral("host"));
    entry.server.port = int(reader.requireInteger(QStringLiteral("port")));
    entry.server.username = reader.requireString(QStringLiteral("username"));
    const QByteArray::FromBase64Result path = QByteArray::fromBase64Encoding(
        reader.requireString(QStringLiteral("path")).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!path || path.decoded.isEmpty())
        throw JsonDecodeError(reader.path(QStringLiteral("path")) + QStringLiteral(" is no path"));
    entry.path = FileNameBytes::decode(path.decoded);
    if (const std::optional<qint64> process = reader.lenientInteger(QStringLiteral("uploadingProcess"))) {
        entry.uploadingProcess = process;
        entry.boot = reader.requireString(QStringLiteral("boot"));
    }
    return entry;
}

} // namespace

UploadTemporaryNote::UploadTemporaryNote(QString path)
    : m_path(std::move(path))
    , m_boot(m_path.isEmpty() ? QString() : currentBoot())
{}

QString UploadTemporaryNote::defaultPath()
{
    return AppPaths::dataDirectory() + QStringLiteral("/upload-temporaries.json");
}

std::optional<QList<UploadTemporaryNote::Entry>> UploadTemporaryNote::load() const
{
    QString problem;
    try {
        const std::optional<QByteArray> bytes = AtomicFile::readIfExists(m_path);
        if (!bytes || bytes->trimmed().isEmpty())
            return QList<Entry>();
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
        if (!document.isObject())
            throw JsonDecodeError(parseError.error == QJsonParseError::NoError ? QStringLiteral("not a JSON object")
                                                                               : parseError.errorString());
        const JsonObjectReader reader(document.object(), QString());
        const qint64 version = reader.requireInteger(QStringLiteral("version"));
        if (version != noteVersion)
            throw JsonDecodeError(QStringLiteral("version ") + QString::number(version) + QStringLiteral(" unknown"));
        const QJsonArray array = reader.requireArray(QStringLiteral("temporaries"));
        QList<Entry> entries;
        for (int index = 0; index < array.size(); ++index)
            entries.append(decodeEntry(array.at(index), index));
        return entries;
    } catch (const JsonDecodeError &error) {
        problem = error.message();
    } catch (...) {
        problem = ErrorDescription::of(std::current_exception()).generic;
    }
    Logger::sftp().error(QStringLiteral("the note of upload temporaries %1 cannot be read (%2): it stays as it is, and "
                                        "no upload temporary is noted or removed until it is mended or removed")
                             .arg(m_path, problem));
    return std::nullopt;
}

bool UploadTemporaryNote::store(const QList<Entry> &entries) const
{
    QJsonArray array;
    for (const Entry &entry : entries)
        array.append(encodeEntry(entry));
    const QJsonObject document{{QStringLiteral("version"), noteVersion}, {QStringLiteral("temporaries"), array}};
    try {
        AtomicFile::createDirectories(QFileInfo(m_path).path());
        AtomicFile::write(m_path, QJsonDocument(document).toJson(QJsonDocument::Indented));
        return true;
    } catch (...) {
        Logger::sftp().error(QStringLiteral("the note of upload temporaries %1 could not be written: %2")
                                 .arg(m_path, ErrorDescription::of(std::current_exception()).generic));
        return false;
    }
}

bool UploadTemporaryNote::record(const Server &server, const QString &path, bool uploading) const
{
    if (!isEnabled())
        return false;
    const std::lock_guard lock(noteMutex);
    std::optional<QList<Entry>> entries = load();
    if (!entries)
        return false;
    Entry entry{server, path, std::nullopt, QString()};
    if (uploading) {
        entry.uploadingProcess = qint64(::getpid());
        entry.boot = m_boot;
    }
    const auto same = [&](const Entry &noted) { return noted.server == server && noted.path == path; };
    if (const auto found = std::find_if(entries->begin(), entries->end(), same); found != entries->end())
        *found = entry;
    else
        entries->append(entry);
    return store(*entries);
}

void UploadTemporaryNote::drop(const Server &server, const QString &path) const
{
    settle(server, {path}, {});
}

std::optional<QList<UploadTemporaryNote::Entry>> UploadTemporaryNote::entriesOf(const Server &server) const
{
    if (!isEnabled())
        return QList<Entry>();
    std::optional<QList<Entry>> entries;
    {
        const std::lock_guard lock(noteMutex);
        entries = load();
    }
    if (entries)
        entries->removeIf([&](const Entry &entry) { return !(entry.server == server); });
    return entries;
}

void UploadTemporaryNote::settle(const Server &server, const QStringList &settled, const QStringList &retried) const
{
    if (!isEnabled() || (settled.isEmpty() && retried.isEmpty()))
        return;
    const std::lock_guard lock(noteMutex);
    std::optional<QList<Entry>> entries = load();
    if (!entries)
        return;
    QList<Entry> kept;
    QList<Entry> last;
    for (const Entry &entry : std::as_const(*entries)) {
        if (entry.server == server && settled.contains(entry.path))
            continue;
        (entry.server == server && retried.contains(entry.path) ? last : kept).append(entry);
    }
    if (kept.size() + last.size() == entries->size() && last.isEmpty())
        return;
    store(kept + last);
}

bool UploadTemporaryNote::uploadUnderWay(const Entry &entry) const
{
    if (!entry.uploadingProcess)
        return false;
    if (entry.boot.isEmpty() || entry.boot != m_boot)
        return false;
    const pid_t process = pid_t(*entry.uploadingProcess);
    if (process <= 0 || qint64(process) != *entry.uploadingProcess)
        return false;
    return ::kill(process, 0) == 0 || errno == EPERM;
}
