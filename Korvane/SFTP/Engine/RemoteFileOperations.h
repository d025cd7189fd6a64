#pragma once

#include "Korvane/Platform/SSH/SFTPRequestChannel.h"
#include "Korvane/Profiles/FileItem.h"
#include "Korvane/SFTP/Engine/RemoteListMetadata.h"
#include "Korvane/SFTP/Engine/RemoteTreeBudget.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

class SSHJobContext;

// The single remote requests of the engine, run inside a job on the connection's worker thread. Failures throw
// SSHClientError, and SFTPServiceError where a server goes past the bounds below.

// What a server can make the engine hold. Real folders stay far below these; a server that makes up more gets a
// German error instead of the memory or the stack it asks for (see also RemoteTreeLimits).
// Bytes of one name, and of its long name, in a listing; file systems allow 255 for a name.
constexpr qsizetype remoteNameLengthLimit = 4096;
// Characters of a path that a walk of a remote tree asks for. The usual servers take no path above 4,095 bytes
// (PATH_MAX), Windows' own none above 32,767 characters. Without this bound a folder that lists itself under a long
// name costs the walk time with the square of its depth: every request carries the whole path.
constexpr qsizetype remotePathLengthLimit = 32'768;

// The attributes the server sent, each field only where their flags name it.
RemoteEntryAttributes remoteEntryAttributes(const SFTPRequestChannel::Attributes &attributes);
// Throws SFTPServiceError (remoteListingTooLarge, remoteNameTooLong) for an entry of the listing of `path` past its
// bounds: `held` entries taken so far of at most `entryLimit`, and remoteNameLengthLimit for its names.
void checkRemoteListingEntry(const QString &path, qsizetype held, qsizetype entryLimit,
                             const SFTPRequestChannel::DirectoryEntry &entry);

// One opendir/readdir exchange: the entries in the display order (see makeRemoteItems). Throws SFTPServiceError
// (remoteNameTooLong, remoteListingTooLarge) past remoteNameLengthLimit and `entryLimit`; as part of a walk, every
// entry is taken from `budget` as it arrives (see RemoteTreeBudget). Past a bound the listing asks for nothing more,
// and the error is thrown once the answers still due are in: the connection stays as it was.
QList<FileItem> readRemoteDirectory(SSHJobContext &context, const QString &path, const QDateTime &now,
                                    qsizetype entryLimit = RemoteTreeLimits{}.listingEntries,
                                    RemoteTreeBudget *budget = nullptr);
// Mode 0777 stands for "no attributes": the server's umask applies as it would without them.
void makeRemoteDirectory(SSHJobContext &context, const QString &path);
// The plain SFTP rename, which fails when `to` exists (libssh's own would replace it silently). A failure before its
// request was sent (no connection or channel to send it on) is marked so (SSHClientError::cameBeforeSending(); see
// requestNotDone()).
void renameRemotePath(SSHJobContext &context, const QString &from, const QString &to);
// Depth-first: a directory's entries in the listing order (subdirectories first), then the directory. Links and
// anything that is not a directory are removed themselves, never followed. A tree deeper than `limits.depth` fails
// with SFTPServiceError (remoteTreeTooDeep) before its deepest level is touched; one past the other `limits` or with
// a path longer than remotePathLengthLimit fails as RemoteTreeBudget says, once the walk reaches that point.
void removeRemoteEntry(SSHJobContext &context, const QString &path, FileItemKind kind, const QDateTime &now,
                       const RemoteTreeLimits &limits = {});
// Creates the directory unless a stat of the path succeeds (whatever is there counts as present). True when it
// created it.
bool ensureRemoteDirectoryAt(SSHJobContext &context, const QString &path);

// A POSIX shell word that stands for `text` exactly: single quotes, each "'" written as '\''.
QString shellQuoted(const QString &text);
// The command that runs a script on the server: a POSIX shell reading the script from its standard input. The
// server hands a command to the user's login shell, whose syntax may be anything (fish reads "\'" inside single
// quotes as an escape): this command holds nothing that such a shell could read differently, and no file name.
QString remoteScriptCommand();
// The script of a remote copy for remoteScriptCommand(): "cp -R -- 'source' 'destination' 2>&1", one line.
QString remoteCopyScript(const QString &source, const QString &destination);
// Runs `command` on a new session channel, with `input` as its standard input (closed after it), and returns its
// output (standard error after standard output, read as it comes); a non-zero exit status throws SSHClientError
// (commandFailed).
QByteArray runRemoteCommand(SSHJobContext &context, const QString &command, const QByteArray &input = {});
