#pragma once

#include "Korvane/SFTP/Engine/SFTPTransfer.h"

#include <QString>
#include <functional>

class SSHJobContext;
class UploadTemporaries;

// Uploads the regular file open as `localFile` (see uploadOpenedFile()) to `remotePath` without ever leaving a
// damaged file there: the data goes to a temporary name in the same remote directory, which replaces `remotePath`
// only once the upload is complete (the server's atomic posix-rename where it has one, else remove then rename). A
// file that was there keeps its permission bits. On failure, and when the connection closes meanwhile (a disconnect,
// the quit), the temporary file is removed while the connection allows it (what stays is logged and goes to
// `temporaries`' note), and `remotePath` is as it was. Throws like uploadOpenedFile().
void uploadOpenedFileReplacing(SSHJobContext &context, UploadTemporaries &temporaries, int localFile,
                               const QString &localPath, const QString &remotePath, const TransferProgress &progress);
// The frame of it: `upload` writes the temporary name it is given (`size` bytes), which then takes the place of
// `remotePath`.
void uploadReplacing(SSHJobContext &context, UploadTemporaries &temporaries, const QString &remotePath, uint64_t size,
                     const std::function<void(const QString &temporary)> &upload);

// Puts the complete remote entry `from` in the place of `to`: the server's posix-rename where it has one (atomic
// for files), else `to` removed (when there is a file or link) and a plain rename.
void replaceRemotePath(SSHJobContext &context, const QString &from, const QString &to);

// A temporary name beside `remotePath` for its upload: hidden, and short whatever the target's name.
QString temporaryUploadPath(const QString &remotePath);
// Whether `name` has the shape of the names temporaryUploadPath() makes.
bool isTemporaryUploadName(const QString &name);
