#pragma once

#include "Korvane/SFTP/Engine/SFTPTransfer.h"

#include <QString>
#include <exception>
#include <functional>

class SSHJobContext;
class UploadTemporaries;

// Uploads the regular file open as `localFile` (see uploadOpenedFile()) to `remotePath` without ever leaving a
// damaged file there: the data goes to a temporary name in the same remote directory, which replaces `remotePath`
// only once the upload is complete (see replaceRemotePath()). A file that was there keeps its permission bits. On
// failure, and when the connection closes meanwhile (a disconnect, the quit), the temporary file is removed while the
// connection allows it (what stays is logged and goes to `temporaries`' note), and `remotePath` is as it was but for
// the two failures of replaceRemotePath() that name where the old file went. Throws like uploadOpenedFile().
void uploadOpenedFileReplacing(SSHJobContext &context, UploadTemporaries &temporaries, int localFile,
                               const QString &localPath, const QString &remotePath, const TransferProgress &progress);
// The frame of it: `upload` writes the temporary name it is given (`size` bytes), which then takes the place of
// `remotePath`.
void uploadReplacing(SSHJobContext &context, UploadTemporaries &temporaries, const QString &remotePath, uint64_t size,
                     const std::function<void(const QString &temporary)> &upload);

// Puts the complete remote entry `from` in the place of `to`: the server's posix-rename where it has one (atomic for
// files). Else a file or link at `to` is first renamed aside to a hidden name of its own, `from` renamed into place and
// the old one removed (only while it is still what was moved there); when `from` cannot take its place, the old one
// goes back. A failure leaves `to` as it was, except for two that name where the old one is, its only copy, which
// nothing removes: SFTPServiceError oldFileLeftAside when neither went to `to` (the old one could not be renamed back,
// `from` stays), and oldFileNotRemoved when `from` took the place of `to` and only the old one stayed (its removal
// failed, or it was no longer what was moved aside), naming `to`, the hidden name and why. When the server refuses
// `from` the place of an old file that then goes back, the error is notReplaced, naming `to` and keeping the refusal;
// `from` stays. When the connection ends during one of the three moves and the old one is not known to be back, the
// server may or may not have done that move: the error is replaceInterrupted, naming `to` and the hidden name, either
// of which holds the old one; where the server surely did neither the move into place nor the one back (their requests
// were never sent, or were refused), it says that the old one is only under the hidden name. A folder at `to` is never
// replaced.
void replaceRemotePath(SSHJobContext &context, const QString &from, const QString &to);

// A temporary name beside `remotePath` for its upload: hidden, and short whatever the target's name.
QString temporaryUploadPath(const QString &remotePath);
// A hidden name beside `remotePath` for the entry there while its replacement takes its place. Not of the shape of
// an upload temporary's: the old entry may stay there as its only copy, and what removes those never takes it.
QString replacedAsidePath(const QString &remotePath);
// Whether `failure` is the server's answer to a request (its refusal), not a failure of the connection.
bool refusedByServer(const std::exception_ptr &failure);
// Whether `name` has the shape of the names temporaryUploadPath() makes.
bool isTemporaryUploadName(const QString &name);
