/*
 * Keeps the note of upload temporaries in step with the uploads of one connection. creating()
 * notes a large upload's temporary, with this process's id, before it is made. gone() drops that
 * entry again, stayed() notes a path with no process so a later connection removes it, and
 * removeNoted() does that removal at a connection's start. The first three hold m_mutex around
 * m_noted, so uploads on several threads may call them. removeNoted() gathers its outcomes and
 * settles them in the note with one change at the end.
 */
#include "Korvane/SFTP/Engine/UploadTemporaries.h"

#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/FileNameBytes.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Platform/SSH/SSHClientError.h"
#include "Korvane/Platform/SSH/SSHJob.h"
#include "Korvane/Platform/SSH/SSHSession.h"
#include "Korvane/SFTP/Engine/ReplacingUpload.h"

#include <libssh/sftp.h>

UploadTemporaries::UploadTemporaries(UploadTemporaryNote note, UploadTemporaryNote::Server server,
                                     uint64_t notedBeforeFrom)
    : m_note(std::move(note))
    , m_server(std::move(server))
    , m_notedBeforeFrom(notedBeforeFrom)
{}

void UploadTemporaries::creating(const QString &path, uint64_t size)
{
    // With the default of 64 MiB, a 10 MiB upload is not noted here: only stayed() can note its
    // temporary, after the fact.
    if (!m_note.isEnabled() || size < m_notedBeforeFrom)
        return;
    const std::lock_guard lock(m_mutex);
    // Noted as under way, with this process's id and boot, so that uploadUnderWay() keeps a
    // clean-up on another connection away from it; a failure is logged and the upload goes on.
    if (m_note.record(m_server, path, true))
        m_noted.insert(path);
    else
        Logger::sftp().error(
            QStringLiteral("the upload temporary %1 is not noted before it is created: should the process end before "
                           "the upload removes it, remove it by hand")
                .arg(path));
}

void UploadTemporaries::gone(const QString &path)
{
    const std::lock_guard lock(m_mutex);
    // Only paths that creating() noted cost a change of the note; a small upload's gone() writes
    // nothing.
    if (m_noted.remove(path))
        m_note.drop(m_server, path);
}

void UploadTemporaries::stayed(const QString &path)
{
    const std::lock_guard lock(m_mutex);
    // Taken out of m_noted first, so a later gone() of the same path leaves the entry alone;
    // record() below replaces the under-way entry by one with no process, which the next
    // connection removes.
    m_noted.remove(path);
    if (!m_note.isEnabled())
        return;
    if (m_note.record(m_server, path, false))
        Logger::sftp().notice(QStringLiteral("noted %1 to be removed at the next connection").arg(path));
    else
        Logger::sftp().error(QStringLiteral("the upload temporary %1 could not be noted: remove it by hand").arg(path));
}

void UploadTemporaries::removeNoted(SSHJobContext &context)
{
    // No value when the note cannot be read: nothing is removed and nothing settled.
    const std::optional<QList<UploadTemporaryNote::Entry>> entries = m_note.entriesOf(m_server);
    if (!entries || entries->isEmpty())
        return;
    QStringList settled;
    QStringList retried;
    // Counts the paths asked of the server, up to maximumRemovedPerConnection (32); entries
    // skipped by name or as under way do not count.
    int asked = 0;
    // What the server refused stays noted, and waits for the next connection.
    const auto keep = [&](const QString &action, const QString &path) {
        Logger::sftp().error(QStringLiteral("the noted upload temporary %1 is kept for the next connection: %2")
                                 .arg(path, SSHClientError::fromSftp(context.sftp(), action, path).debugDescription()));
        retried.append(path);
    };
    try {
        for (const UploadTemporaryNote::Entry &entry : *entries) {
            const QString &path = entry.path;
            // The name after the last '/'; a path with none is taken whole. A name that fails the
            // check is dropped from the note without touching the server.
            if (!isTemporaryUploadName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1))) {
                Logger::sftp().error(
                    QStringLiteral("the note names %1, which is no upload temporary: left as it is").arg(path));
                settled.append(path);
                continue;
            }
            // Neither settled nor retried: the entry stays as it is.
            if (m_note.uploadUnderWay(entry))
                continue;
            if (asked == maximumRemovedPerConnection) {
                Logger::sftp().notice(QStringLiteral("further noted upload temporaries wait for the next connection"));
                break;
            }
            ++asked;
            sftp_session sftp = context.sftp();
            const QByteArray bytes = FileNameBytes::encode(path);
            // lstat, so a link at the path reports its own type and is not followed.
            sftp_attributes attributes = sftp_lstat(sftp, bytes.constData());
            context.progress();
            if (!attributes) {
                // Already gone: the entry only needs dropping.
                if (sftp_get_error(sftp) == SSH_FX_NO_SUCH_FILE) {
                    settled.append(path);
                    continue;
                }
                // With the SFTP session gone, each further request would fail; the entries left
                // stay noted unchanged.
                if (!context.session().isSftpOpen())
                    break;
                keep(QStringLiteral("lstat"), path);
                continue;
            }
            const uint8_t type = attributes->type;
            sftp_attributes_free(attributes);
            // A link, folder or other non-regular entry is dropped from the note and left on the
            // server.
            if (type != SSH_FILEXFER_TYPE_REGULAR) {
                Logger::sftp().notice(
                    QStringLiteral("%1 is noted as an upload temporary but is no regular file: left as it is")
                        .arg(path));
                settled.append(path);
                continue;
            }
            // Removes a link that was put there since, not what it points to.
            if (sftp_unlink(sftp, bytes.constData()) == SSH_OK || sftp_get_error(sftp) == SSH_FX_NO_SUCH_FILE) {
                context.progress();
                Logger::sftp().info(
                    QStringLiteral("removed the upload temporary %1 of an earlier connection").arg(path));
                settled.append(path);
                continue;
            }
            if (!context.session().isSftpOpen())
                break;
            keep(QStringLiteral("remove"), path);
        }
    } catch (...) {
        // Whatever was gathered before the throw is still settled below.
        Logger::sftp().error(
            QStringLiteral("removing the noted upload temporaries of %1 ended early: %2")
                .arg(context.session().endpoint(), ErrorDescription::of(std::current_exception()).generic));
    }
    // Drops the settled paths and moves the retried ones to the end: with entries A, B, C and A
    // retried, the note becomes B, C, A, so the next clean-up under its cap reaches B and C first.
    m_note.settle(m_server, settled, retried);
}
