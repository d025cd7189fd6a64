#include "Korvane/SFTP/Engine/RemoteTreeRemoval.h"

#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SSH/SFTPDirectoryRead.h"
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/SFTP/Engine/RemoteFileOperations.h"
#include "Korvane/SFTP/Engine/RemoteFileVersion.h"
#include "Korvane/SFTP/Engine/RemoteListing.h"
#include "Korvane/SFTP/Engine/RemotePath.h"
#include "Korvane/SFTP/Engine/SFTPServiceError.h"

#include <QHash>
#include <QSet>
#include <QtEndian>
#include <algorithm>
#include <exception>
#include <functional>
#include <libssh/sftp.h>
#include <memory>
#include <optional>
#include <vector>

namespace {

// How many folders, the one whose turn it is included, are listed ahead of their turn.
constexpr size_t foldersListedAhead = 4;
// What one batch of removals, or one round of a look, may send: the rest follows once these are answered.
constexpr qsizetype removalsPerBatch = 1024;
constexpr qsizetype batchBytes = 256 * 1024;

// The status code of a STATUS answer.
std::optional<uint32_t> statusCode(const SFTPRequestChannel::Answer &answer)
{
    if (answer.type != SSH_FXP_STATUS || answer.length < 4)
        return std::nullopt;
    return qFromBigEndian<uint32_t>(answer.body);
}

// The removal as one exchange on the request channel, its requests matched to their answers by id. Folders come in
// turns, children before their parents; a few are listed ahead of their turn, side by side. A folder's removals go
// out in batches, each right after a look from the root down that was answered with real folders only, and the look
// for the next batch (or for the next folder) goes out with the batch before it: the server answers a look only once
// it has done what came before it, and nothing is sent between a look's answer and the batch it guards.
//
// The first refusal of the server, or a listing past its bounds, ends the removal: nothing further is sent that reaches
// the tree, every answer still due is taken, so that the channel stays in step for what comes next, and then the
// refusal (or the bound) is thrown. Otherwise it ends only once every folder has had its turn.
//
// What it holds grows with the names of the tree, not with their paths: a folder's files are held by name while its
// listing is of use, and a path is made only for the requests that go out.
class TreeRemoval {
public:
    TreeRemoval(SSHJobContext &context, const QString &root, const RemoteTreeTransferred &transferred,
                const QDateTime &now, qsizetype listingEntryLimit);
    bool run();

private:
    enum class Outcome { open, removed, kept };
    struct Folder {
        // In transferred.folders; -1 for the root.
        qsizetype index = -1;
        std::unique_ptr<SFTPDirectoryRead> listing;
        // The folder's path while its listing runs.
        QString listedPath;
        qsizetype held = 0;
        bool listed = false;
        std::optional<SSHClientError> failure;
        // The names of the files of the listing that still are what arrived, and how many of them were sent for
        // removal.
        QStringList arrived;
        qsizetype sent = 0;
        // The listing's folders that are folders of the walk: each one's outcome decides whether this one can go.
        std::vector<size_t> children;
        // While the listing runs: the names it showed that the walk brought, and those it showed more than once. A
        // name listed twice shows something else beside what arrived, whichever entry comes first: neither is
        // believed, and what the walk brought stays within what the removal holds.
        QSet<QString> seen;
        QSet<QString> doubled;
        // It holds something that did not arrive, or that changed.
        bool foreign = false;
        // Its listing or its own removal found nothing at its path. A server says so also of something that is no
        // folder (OpenSSH answers ENOTDIR so), so only a look tells whether the folder is gone.
        bool unsure = false;
        Outcome outcome = Outcome::open;
    };
    // A look at every folder from the root down to one folder, in rounds of at most batchBytes.
    struct Look {
        uint32_t serial = 0;
        size_t folder = 0;
        // Folder indices, the root (-1) first.
        std::vector<qsizetype> way;
        size_t next = 0;
        // The path of the step before `next`: each step's path is made from the one above it.
        QString above;
        int out = 0;
        // The highest step of the way that showed something else than a real folder, and whether it was gone.
        std::optional<size_t> failedStep;
        bool gone = false;
        bool done = false;
    };
    enum class Kind { look, remove, removeDirectory, close };
    struct Request {
        Kind kind;
        size_t folder = 0;
        QString path;
        uint32_t look = 0;
        size_t step = 0;
    };

    QString pathOf(qsizetype index) const
    {
        return index < 0 ? m_root : joinRemotePath(m_root, m_transferred.relativePath(index));
    }
    // The folder itself or one above it is no folder any more.
    bool belowChanged(qsizetype index) const;
    // The folder whose listing under way `matches`. Listings run only from the folder whose turn it is on, at most
    // foldersListedAhead of them: a folder's turn passes only once its listing has ended.
    template<typename Match> Folder *listingFor(const Match &matches)
    {
        const size_t end = std::min(m_folders.size(), m_turn + foldersListedAhead);
        for (size_t place = m_turn; place < end; ++place) {
            if (m_folders[place].listing && matches(*m_folders[place].listing))
                return &m_folders[place];
        }
        return nullptr;
    }
    // Whether nothing is left to wait for.
    bool done();
    void step();
    bool advance();
    // Whether the look at the folder whose turn it is has been answered; sends it when none is under way.
    bool looked();
    // Starts the listings due; true when the folder whose turn it is needs none and so can pass now.
    bool startListings();
    void listed(Folder &folder);
    void receive(Folder &folder, const SFTPRequestChannel::DirectoryEntry &entry);
    void sendLook(size_t folder);
    void sendLookRound();
    void lookAnswered(const Request &request, const SFTPRequestChannel::Answer &answer);
    void sendBatch(Folder &folder, bool keeps);
    void prepareNext();
    void take(const SFTPRequestChannel::Answer &answer);
    // Whether `read`, which reads an answer, found that the server did what was asked; a refusal of the server (the
    // status it throws) ends the removal.
    template<typename Read> bool accepted(const Read &read);
    void refused(const SSHClientError &refusal);
    void stop();

    SSHJobContext &m_context;
    SFTPRequestChannel &m_channel;
    const QString m_root;
    const RemoteTreeTransferred &m_transferred;
    const QDateTime m_now;
    const qsizetype m_listingEntryLimit;
    std::vector<Folder> m_folders;
    // The place in m_folders of each folder of the walk that is one, by (parent, name).
    QHash<RemoteTreeEntry, size_t> m_walkFolders;
    // Per walk folder: 1 when it was found no folder, 2 when found gone.
    std::vector<char> m_changed;
    QHash<uint32_t, Request> m_pending;
    std::optional<Look> m_look;
    uint32_t m_lookSerial = 0;
    // Removals and a folder's removal still unanswered: the next batch waits for them.
    int m_batchOut = 0;
    size_t m_turn = 0;
    bool m_stopped = false;
    bool m_rootRemoved = false;
    // What ended the removal before its end: the first refusal of the server, or a listing past its bounds.
    std::exception_ptr m_failure;
};

TreeRemoval::TreeRemoval(SSHJobContext &context, const QString &root, const RemoteTreeTransferred &transferred,
                         const QDateTime &now, qsizetype listingEntryLimit)
    : m_context(context)
    , m_channel(context.session().requestChannel())
    , m_root(root)
    , m_transferred(transferred)
    , m_now(now)
    , m_listingEntryLimit(listingEntryLimit)
    , m_changed(size_t(transferred.folders.size()), 0)
{
    // Children before their parents: the walk's folders are breadth-first, so a folder's own come after it; the
    // root comes last.
    std::vector<qsizetype> order(transferred.directories.begin(), transferred.directories.end());
    std::sort(order.begin(), order.end(), std::greater<>());
    order.push_back(-1);
    m_folders.resize(order.size());
    for (size_t place = 0; place < order.size(); ++place) {
        Folder &folder = m_folders[place];
        folder.index = order[place];
        if (folder.index >= 0) {
            const RemoteTreeFolder &walked = transferred.folders.at(folder.index);
            m_walkFolders.insert({walked.parent, walked.name}, place);
        }
    }
}

bool TreeRemoval::belowChanged(qsizetype index) const
{
    for (qsizetype step = index; step >= 0; step = m_transferred.folders.at(step).parent) {
        if (m_changed[size_t(step)] != 0)
            return true;
    }
    return false;
}

bool TreeRemoval::run()
{
    try {
        step();
        while (!done()) {
            take(m_channel.takeAnswer([this] { m_context.progress(); }));
            step();
        }
    } catch (...) {
        // The answers still due would be taken for answers to later requests.
        if (!m_pending.isEmpty())
            m_channel.markBroken();
        throw;
    }
    if (m_failure)
        std::rethrow_exception(m_failure);
    return m_rootRemoved;
}

bool TreeRemoval::done()
{
    if (listingFor([](const SFTPDirectoryRead &) { return true; }))
        return false;
    if (m_pending.isEmpty())
        return true;
    // Once every other answer is in, a close of a listing is not waited for: a server may never answer it.
    if (!(m_stopped || m_turn >= m_folders.size()) || m_channel.sharesChannel() ||
        std::any_of(m_pending.cbegin(), m_pending.cend(),
                    [](const Request &request) { return request.kind != Kind::close; }))
        return false;
    for (auto request = m_pending.cbegin(); request != m_pending.cend(); ++request)
        m_channel.leaveCloseUnanswered(request.key(), pathOf(m_folders[request->folder].index));
    m_pending.clear();
    return true;
}

void TreeRemoval::step()
{
    // A folder below one that changed needs no listing and passes at once, and so may the folders after it: the turn
    // goes on until a folder waits for an answer, however many of them lie below the changed one.
    do {
        while (!m_stopped && m_turn < m_folders.size() && advance()) {
            // Its names are of no further use: the parent needs only its outcome.
            Folder &passed = m_folders[m_turn];
            passed.arrived = {};
            passed.children = {};
            ++m_turn;
        }
    } while (!m_stopped && startListings());
}

bool TreeRemoval::startListings()
{
    bool passed = false;
    const size_t end = std::min(m_folders.size(), m_turn + foldersListedAhead);
    for (size_t place = m_turn; place < end; ++place) {
        Folder &folder = m_folders[place];
        if (folder.listing || folder.listed)
            continue;
        if (folder.index >= 0 && belowChanged(folder.index)) {
            folder.listed = true;
            passed = passed || place == m_turn;
            continue;
        }
        folder.listedPath = pathOf(folder.index);
        folder.listing = std::make_unique<SFTPDirectoryRead>(m_channel, folder.listedPath);
        folder.listing->start();
    }
    return passed;
}

void TreeRemoval::receive(Folder &folder, const SFTPRequestChannel::DirectoryEntry &entry)
{
    // Once the removal stops, what a listing still brings decides nothing.
    if (m_stopped)
        return;
    try {
        checkRemoteListingEntry(folder.listedPath, folder.held, m_listingEntryLimit, entry);
    } catch (const SFTPServiceError &bound) {
        // A listing past its bounds tells nothing certain of its folder: the removal ends there as at a refusal,
        // once every answer still due is in.
        Logger::sftp().error(QStringLiteral("move: the removal stops at a listing past its bounds: ") +
                             bound.debugDescription());
        m_failure = std::make_exception_ptr(bound);
        stop();
        return;
    }
    ++folder.held;
    if (entry.name == "." || entry.name == "..")
        return;
    const QString name = FileNameBytes::decode(entry.name.toByteArray());
    const RemoteTreeEntry key{folder.index, name};
    const auto arrived = m_transferred.files.constFind(key);
    const auto child = m_walkFolders.constFind(key);
    if (!isAcceptableRemoteName(name) || (arrived == m_transferred.files.cend() && child == m_walkFolders.cend())) {
        folder.foreign = true;
        return;
    }
    if (folder.seen.contains(name)) {
        folder.foreign = true;
        folder.doubled.insert(name);
        return;
    }
    folder.seen.insert(name);
    // A listing shows each entry as the server finds it without following a link.
    const RemoteEntryLook look = RemoteEntryLook::of(RemoteListMetadata::fromEntry(
        remoteEntryAttributes(entry), QString::fromUtf8(entry.longName.data(), entry.longName.size()), m_now));
    if (arrived != m_transferred.files.cend() && arrived->isShownBy(look)) {
        folder.arrived.append(name);
        return;
    }
    if (child != m_walkFolders.cend() && look.kind == FileItemKind::directory) {
        folder.children.push_back(*child);
        return;
    }
    folder.foreign = true;
}

void TreeRemoval::listed(Folder &folder)
{
    folder.listed = true;
    folder.failure = folder.listing->failure();
    if (!folder.doubled.isEmpty())
        folder.arrived.removeIf([&folder](const QString &name) { return folder.doubled.contains(name); });
    folder.seen = {};
    folder.doubled = {};
    if (!folder.listing->handle().isEmpty()) {
        // Named by its place only: a server that leaves closes unanswered would have the removal hold every folder's
        // path.
        const uint32_t id = m_channel.queueClose(folder.listing->handle());
        m_pending.insert(id, Request{Kind::close, size_t(&folder - m_folders.data())});
    }
    folder.listing.reset();
    folder.listedPath = {};
}

void TreeRemoval::sendLook(size_t place)
{
    Look look;
    look.serial = ++m_lookSerial;
    look.folder = place;
    for (qsizetype step = m_folders[place].index; step >= 0; step = m_transferred.folders.at(step).parent)
        look.way.push_back(step);
    look.way.push_back(-1);
    std::reverse(look.way.begin(), look.way.end());
    m_look = std::move(look);
    sendLookRound();
}

void TreeRemoval::sendLookRound()
{
    Look &look = *m_look;
    qsizetype bytes = 0;
    while (look.next < look.way.size() && (look.out == 0 || bytes < batchBytes)) {
        const qsizetype index = look.way[look.next];
        look.above = index < 0 ? m_root : joinRemotePath(look.above, m_transferred.folders.at(index).name);
        bytes += look.above.size() + 16;
        m_pending.insert(m_channel.queueLinkStatus(look.above),
                         Request{Kind::look, look.folder, look.above, look.serial, look.next});
        ++look.next;
        ++look.out;
    }
}

void TreeRemoval::lookAnswered(const Request &request, const SFTPRequestChannel::Answer &answer)
{
    std::optional<SFTPRequestChannel::Attributes> attributes;
    if (!accepted([&] { attributes = m_channel.attributesOf(answer, QStringLiteral("lstat"), request.path); }))
        return;
    // An answer to a look that was given up on.
    if (!m_look || m_look->serial != request.look)
        return;
    Look &look = *m_look;
    --look.out;
    const bool folder =
        attributes && RemoteEntryLook::of(remoteEntryAttributes(*attributes)).kind == FileItemKind::directory;
    if (!folder && (!look.failedStep || request.step < *look.failedStep)) {
        look.failedStep = request.step;
        look.gone = !attributes;
    }
    if (look.out > 0)
        return;
    if (!look.failedStep && look.next < look.way.size()) {
        // A look answered after a refusal goes no further: nothing of the removal follows a refusal.
        if (!m_stopped)
            sendLookRound();
        return;
    }
    look.done = true;
    if (!look.failedStep)
        return;
    const qsizetype changed = look.way[*look.failedStep];
    if (!look.gone)
        Logger::sftp().notice(QStringLiteral("move: kept %1, it is no folder any more").arg(pathOf(changed)));
    // Once the root is gone or no folder any more, no request of the removal reaches the tree.
    if (changed < 0) {
        m_rootRemoved = look.gone;
        stop();
        return;
    }
    m_changed[size_t(changed)] = look.gone ? 2 : 1;
}

// The next batch of `folder`, whose look was just answered with real folders only: removals of files, or its own
// removal once no file is left to send. The look for the batch after it goes out with it.
void TreeRemoval::sendBatch(Folder &folder, bool keeps)
{
    m_look.reset();
    const size_t place = m_turn;
    const QString path = pathOf(folder.index);
    if (folder.sent < folder.arrived.size()) {
        qsizetype bytes = 0;
        while (folder.sent < folder.arrived.size() && bytes < batchBytes && m_batchOut < removalsPerBatch) {
            const QString file = joinRemotePath(path, folder.arrived.at(folder.sent++));
            bytes += file.size() + 16;
            m_pending.insert(m_channel.queueRemove(file), Request{Kind::remove, place, file});
            ++m_batchOut;
        }
        if (folder.sent < folder.arrived.size() || !keeps)
            sendLook(place);
        else
            prepareNext();
        return;
    }
    m_pending.insert(m_channel.queueRemoveDirectory(path), Request{Kind::removeDirectory, place, path});
    ++m_batchOut;
    prepareNext();
}

// The look for the folder after the one whose last batch just went out, when it is listed and may have something
// to do: the server answers it once that batch is done.
void TreeRemoval::prepareNext()
{
    const size_t next = m_turn + 1;
    if (next >= m_folders.size())
        return;
    const Folder &folder = m_folders[next];
    if (!folder.listed || folder.failure || (folder.index >= 0 && belowChanged(folder.index)) ||
        (folder.arrived.isEmpty() && folder.foreign))
        return;
    sendLook(next);
}

bool TreeRemoval::looked()
{
    if (!m_look || m_look->folder != m_turn) {
        sendLook(m_turn);
        return false;
    }
    return m_look->done;
}

// Works on the folder whose turn it is as far as the answers so far allow; true once it is done with.
bool TreeRemoval::advance()
{
    if (m_stopped || m_batchOut > 0)
        return false;
    Folder &folder = m_folders[m_turn];
    if (!folder.listed)
        return false;
    if (folder.outcome != Outcome::open)
        return true;
    if (folder.index >= 0 && belowChanged(folder.index)) {
        folder.outcome = m_changed[size_t(folder.index)] == 2 ? Outcome::removed : Outcome::kept;
        return true;
    }
    if (folder.failure && !folder.unsure) {
        if (folder.failure->errorCase() != SSHClientError::Case::sftpStatus ||
            folder.failure->sftpStatusCode() != SSH_FX_NO_SUCH_FILE) {
            refused(*folder.failure);
            return false;
        }
        folder.unsure = true;
    }
    if (folder.unsure) {
        if (!looked())
            return false;
        if (m_look->failedStep) {
            // The look found this folder or one above it changed, which belowChanged() now tells.
            m_look.reset();
            return advance();
        }
        // Nothing was found where a real folder is now: it stays, with whatever it holds.
        m_look.reset();
        folder.outcome = Outcome::kept;
        return true;
    }
    const bool keeps =
        folder.foreign || std::any_of(folder.children.begin(), folder.children.end(),
                                      [this](size_t child) { return m_folders[child].outcome != Outcome::removed; });
    if (folder.sent == folder.arrived.size() && keeps) {
        folder.outcome = Outcome::kept;
        return true;
    }
    if (!looked())
        return false;
    if (m_look->failedStep) {
        m_look.reset();
        return advance();
    }
    sendBatch(folder, keeps);
    return false;
}

template<typename Read> bool TreeRemoval::accepted(const Read &read)
{
    try {
        read();
        return true;
    } catch (const SSHClientError &error) {
        if (error.errorCase() != SSHClientError::Case::sftpStatus)
            throw;
        refused(error);
        return false;
    }
}

void TreeRemoval::refused(const SSHClientError &refusal)
{
    Logger::sftp().error(QStringLiteral("move: the removal stops at a refusal: ") + refusal.debugDescription());
    if (!m_failure)
        m_failure = std::make_exception_ptr(refusal);
    stop();
}

void TreeRemoval::take(const SFTPRequestChannel::Answer &answer)
{
    const auto found = m_pending.find(answer.id);
    if (found == m_pending.end()) {
        if (Folder *folder =
                listingFor([&answer](const SFTPDirectoryRead &listing) { return listing.waitsFor(answer.id); })) {
            folder->listing->take(
                answer, [this, folder](const SFTPRequestChannel::DirectoryEntry &entry) { receive(*folder, entry); });
            if (folder->listing->ended())
                listed(*folder);
            return;
        }
        m_channel.markBroken();
        throw SSHClientError(SSHClientError::Case::protocolError, m_root,
                             QStringLiteral("remove the tree: an SFTP answer to no request"));
    }
    const Request request = *found;
    m_pending.erase(found);
    const std::optional<uint32_t> code = statusCode(answer);
    switch (request.kind) {
    case Kind::look:
        lookAnswered(request, answer);
        return;
    case Kind::close:
        if (code != SSH_FX_OK)
            Logger::sftp().error(
                QStringLiteral("closing %1: SFTP server status %2")
                    .arg(pathOf(m_folders[request.folder].index), code ? QString::number(*code) : QStringLiteral("?")));
        return;
    case Kind::remove:
        --m_batchOut;
        if (code != SSH_FX_NO_SUCH_FILE)
            accepted([&] { m_channel.expectOk(answer, QStringLiteral("remove"), request.path); });
        return;
    case Kind::removeDirectory: {
        --m_batchOut;
        Folder &folder = m_folders[request.folder];
        // SFTP tells a folder that is not empty by a plain failure: something appeared in it since its listing.
        if (code == SSH_FX_FAILURE) {
            folder.outcome = Outcome::kept;
            return;
        }
        if (code == SSH_FX_NO_SUCH_FILE) {
            folder.unsure = true;
            return;
        }
        if (!accepted([&] { m_channel.expectOk(answer, QStringLiteral("rmdir"), request.path); }))
            return;
        folder.outcome = Outcome::removed;
        m_rootRemoved = m_rootRemoved || folder.index < 0;
        return;
    }
    }
}

void TreeRemoval::stop()
{
    m_stopped = true;
    for (Folder &folder : m_folders) {
        if (folder.listing)
            folder.listing->stop();
    }
}

} // namespace

bool removeRemoteTransferred(SSHJobContext &context, const QString &root, const RemoteTreeTransferred &transferred,
                             const QDateTime &now, qsizetype listingEntryLimit)
{
    return TreeRemoval(context, root, transferred, now, listingEntryLimit).run();
}
