#pragma once

#include "Korvane/Profiles/FileItem.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

class SSHJobContext;

// The single remote requests of the engine, run inside a job on the connection's worker thread. Failures throw
// SSHClientError.

// One opendir/readdir exchange: the entries in the display order (see makeRemoteItems).
QList<FileItem> readRemoteDirectory(SSHJobContext &context, const QString &path, const QDateTime &now);
// Mode 0777 stands for "no attributes": the server's umask applies as it would without them.
void makeRemoteDirectory(SSHJobContext &context, const QString &path);
// The plain SFTP rename, which fails when `to` exists (libssh's own would replace it silently).
void renameRemotePath(SSHJobContext &context, const QString &from, const QString &to);
// Depth-first: a directory's entries in the listing order (subdirectories first), then the directory. Links and
// anything that is not a directory are removed themselves, never followed.
void removeRemoteEntry(SSHJobContext &context, const QString &path, FileItemKind kind, const QDateTime &now);
// Creates the directory unless a stat of the path succeeds (whatever is there counts as present). True when it
// created it.
bool ensureRemoteDirectoryAt(SSHJobContext &context, const QString &path);

// A POSIX shell word that stands for `text` exactly: single quotes, each "'" written as '\''.
QString shellQuoted(const QString &text);
// "cp -R -- 'source' 'destination' 2>&1".
QString remoteCopyCommand(const QString &source, const QString &destination);
// Runs `command` on a new session channel and returns its output; a non-zero exit status throws SSHClientError
// (commandFailed).
QByteArray runRemoteCommand(SSHJobContext &context, const QString &command);
