/*
 * Keeps a JSON note on disk of upload temporaries per server, shared by the connections of this
 * process and of other processes. Each change goes through change(): noteMutex inside the process,
 * then an flock on a lock file beside the note across processes, then load(), the caller's edit
 * and store(), which replaces the file whole while the lock is still held. entriesOf() reads under
 * the mutex alone. An entry can carry the process id and boot of an upload under way, which
 * uploadUnderWay() checks before a temporary is removed. A note that cannot be read is left as it
 * is and blocks both noting and removing.
 */
#include "Korvane/SFTP/Engine/UploadTemporaryNote.h"

#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/AtomicFile.h"
#include "Korvane/Profiles/JsonDecodeError.h"
#include "Korvane/Profiles/JsonObjectReader.h"
#include "Korvane/Profiles/SystemError.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Written into each note and the only version load() accepts; any other makes the note unreadable.
constexpr int noteVersion = 1;

// Changes come from the worker threads of several connections, also while the process exits: a mutex that needs no
// destruction. Other Korvane processes are kept out by the lock file.
std::mutex noteMutex;

// Set when the application object ends: the process is quitting, and its exit waits for what the uploads' clean-up
// notes, so a lock that another process holds is not waited for any more.
std::atomic<bool> applicationEnded{false};

void watchForTheApplicationsEnd()
{
    static std::once_flag registered;
    // call_once registers the routine once however many notes are made; it runs as the
    // QCoreApplication object is destroyed.
    std::call_once(registered, [] { qAddPostRoutine([] { applicationEnded = true; }); });
}

// How often a change looks again whether the lock is free: another process's change takes milliseconds.
constexpr std::chrono::milliseconds lockLookInterval{10};

QString bootFrom(const QString &source)
{
    // An empty boot makes uploadUnderWay() keep every entry that names a process.
    if (source.isEmpty())
        return QString();
    const std::optional<QByteArray> bytes = [&] {
        try {
            return AtomicFile::readIfExists(source);
        } catch (...) {
            // A failed read gives an empty boot instead of a throw, so constructing a note does
            // not fail on it.
            return std::optional<QByteArray>();
        }
    }();
    return bytes ? QString::fromLatin1(bytes->trimmed()) : QString();
}

// "upload-temporaries.lock" beside "upload-temporaries.json".
QString lockNameOf(const QString &noteName)
{
    // "x.json" gives "x.lock"; a name without ".json", as "x.txt", gives "x.txt.lock".
    return (noteName.endsWith(QLatin1String(".json")) ? noteName.chopped(5) : noteName) + QStringLiteral(".lock");
}

// Waits at most `wait` for the lock beside the note at `notePath`, held for as long as the descriptor is open, and
// not at all once the application has ended. The note itself cannot carry it: each change replaces it by a rename,
// and a process waiting on the old file would then hold a lock that keeps out no one. The lock file is never
// replaced or removed, and holds nothing. Throws SystemError.
FileDescriptor lockBeside(const QString &notePath, std::chrono::milliseconds wait)
{
    const QFileInfo info(notePath);
    const QString folderPath = info.path();
    AtomicFile::createDirectories(folderPath);
    const FileDescriptor folder(::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        throw SystemError::fromErrno(QStringLiteral("open ") + folderPath);
    const QString name = lockNameOf(info.fileName());
    const QString lockPath = folderPath + QLatin1Char('/') + name;
    // Opened relative to the folder's descriptor; O_NOFOLLOW makes a symbolic link at the lock's
    // name fail the open instead of locking what it points to.
    FileDescriptor lock(
        ::openat(folder.get(), QFile::encodeName(name).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.isOpen())
        throw SystemError::fromErrno(QStringLiteral("open ") + lockPath);
    struct stat status {};
    if (::fstat(lock.get(), &status) != 0)
        throw SystemError::fromErrno(QStringLiteral("stat ") + lockPath);
    if (!S_ISREG(status.st_mode))
        throw SystemError(EINVAL, QStringLiteral("lock ") + lockPath + QStringLiteral(", which is no regular file"));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Non-blocking, so that the loop itself bounds the wait; an interrupted call is tried again at
    // once.
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            throw SystemError::fromErrno(QStringLiteral("lock ") + lockPath);
        if (applicationEnded)
            throw SystemError(EWOULDBLOCK, QStringLiteral("lock ") + lockPath +
                                               QStringLiteral(", held by another process while this one quits"));
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            throw SystemError(EWOULDBLOCK, QStringLiteral("lock ") + lockPath +
                                               QStringLiteral(", held by another process for ") +
                                               QString::number(wait.count()) + QStringLiteral(" ms"));
        // Sleeps the shorter of the time left and lockLookInterval: a 25 ms wait sleeps 10, 10 and
        // 5 ms, then throws if the lock is still held.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, lockLookInterval));
    }
    return lock;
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
        // A boot is written only beside a process, and decodeEntry() then requires one.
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
    // A bad or empty path throws, and one bad entry makes the whole note unreadable.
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

UploadTemporaryNote::UploadTemporaryNote(QString path, const QString &bootSource, std::chrono::milliseconds lockWait)
    : m_path(std::move(path))
    , m_boot(m_path.isEmpty() ? QString() : bootFrom(bootSource))
    , m_lockWait(lockWait)
{
    watchForTheApplicationsEnd();
}

QString UploadTemporaryNote::defaultPath()
{
    return AppPaths::dataDirectory() + QStringLiteral("/upload-temporaries.json");
}

QString UploadTemporaryNote::defaultBootSource()
{
    return QStringLiteral("/proc/sys/kernel/random/boot_id");
}

std::optional<QList<UploadTemporaryNote::Entry>> UploadTemporaryNote::load() const
{
    QString problem;
    try {
        const std::optional<QByteArray> bytes = AtomicFile::readIfExists(m_path);
        // A missing or blank file reads as an empty note, so the first change creates it.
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
    // No value, unlike an empty list, so change() leaves the file alone instead of writing over
    // it.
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

bool UploadTemporaryNote::change(const std::function<bool(QList<Entry> &)> &change) const
{
    // The mutex comes first: threads of this process queue on it rather than on each other's
    // flock, which would make them time out against one another.
    const std::lock_guard guard(noteMutex);
    FileDescriptor lock;
    try {
        lock = lockBeside(m_path, m_lockWait);
    } catch (...) {
        Logger::sftp().error(QStringLiteral("the note of upload temporaries %1 cannot be locked against other Korvane "
                                            "processes (%2): it is not changed")
                                 .arg(m_path, ErrorDescription::of(std::current_exception()).generic));
        return false;
    }
    std::optional<QList<Entry>> entries = load();
    if (!entries)
        return false;
    // An edit that changes nothing skips the write and still counts as success.
    if (!change(*entries))
        return true;
    // The lock is let go only once the new note is in place.
    return store(*entries);
}

bool UploadTemporaryNote::record(const Server &server, const QString &path, bool uploading) const
{
    if (!isEnabled())
        return false;
    // Without uploading, the entry names no process, and the next clean-up may remove the file.
    Entry entry{server, path, std::nullopt, QString()};
    if (uploading) {
        entry.uploadingProcess = qint64(::getpid());
        entry.boot = m_boot;
    }
    return change([&](QList<Entry> &entries) {
        const auto same = [&](const Entry &noted) { return noted.server == server && noted.path == path; };
        // One entry per server and path: a later record replaces the earlier one, its process
        // included.
        if (const auto found = std::find_if(entries.begin(), entries.end(), same); found != entries.end())
            *found = entry;
        else
            entries.append(entry);
        return true;
    });
}

void UploadTemporaryNote::drop(const Server &server, const QString &path) const
{
    settle(server, {path}, {});
}

std::optional<QList<UploadTemporaryNote::Entry>> UploadTemporaryNote::entriesOf(const Server &server) const
{
    if (!isEnabled())
        return QList<Entry>();
    // A note is replaced whole, so reading it needs no lock against other processes.
    std::optional<QList<Entry>> entries;
    {
        const std::lock_guard lock(noteMutex);
        // Taken without the file lock; the mutex only keeps this process's threads in order.
        entries = load();
    }
    if (entries)
        entries->removeIf([&](const Entry &entry) { return !(entry.server == server); });
    return entries;
}

void UploadTemporaryNote::settle(const Server &server, const QStringList &settled, const QStringList &retried) const
{
    // Nothing to settle: no lock is taken and nothing is written.
    if (!isEnabled() || (settled.isEmpty() && retried.isEmpty()))
        return;
    // What could not be settled stays noted: the next clean-up comes to it again.
    change([&](QList<Entry> &entries) {
        QList<Entry> kept;
        QList<Entry> last;
        for (const Entry &entry : std::as_const(entries)) {
            if (entry.server == server && settled.contains(entry.path))
                continue;
            (entry.server == server && retried.contains(entry.path) ? last : kept).append(entry);
        }
        // With nothing dropped and nothing moved to the end, the note stays unwritten.
        if (kept.size() + last.size() == entries.size() && last.isEmpty())
            return false;
        entries = kept + last;
        return true;
    });
}

bool UploadTemporaryNote::uploadUnderWay(const Entry &entry) const
{
    // An entry with no process belongs to no running upload.
    if (!entry.uploadingProcess)
        return false;
    if (entry.boot.isEmpty() || m_boot.isEmpty()) {
        Logger::sftp().notice(
            QStringLiteral("the upload temporary %1 was noted by process %2, and the boot it runs in is not known: it "
                           "is kept, as that upload may still run; remove it by hand once it surely does not")
                .arg(entry.path, QString::number(*entry.uploadingProcess)));
        return true;
    }
    // Noted in another boot: that process no longer runs.
    if (entry.boot != m_boot)
        return false;
    const pid_t process = pid_t(*entry.uploadingProcess);
    // A process id of zero or less, or one that does not fit pid_t, is not looked up; kill() with
    // zero or a negative id would address process groups.
    if (process <= 0 || qint64(process) != *entry.uploadingProcess)
        return false;
    // Signal 0 only checks that the process exists; EPERM means it exists under another user.
    return ::kill(process, 0) == 0 || errno == EPERM;
}
