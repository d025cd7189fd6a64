#pragma once

#include "Korvane/Platform/FileDescriptor.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

class SSHJobContext;

// The two transfer loops of one file. They run as (part of) a job on the connection's worker thread and call
// `progress` there, with 0.0 once both ends are open, one value after each 1,048,576-byte chunk when the size is
// known, and 1.0 at the end; callers hand the values to a ProgressThrottler.
using TransferProgress = std::function<void(double fraction)>;

// The logical chunk: the unit of progress, and of the local reads of an upload.
constexpr qint64 transferChunkSize = 1048576;

// Files from this size on go over several SFTP channels of the session at once, each with its own flow-control
// window at the server (OpenSSH grants 2 MiB per channel, which caps one channel near 200 MiB/s at 10 ms round trip)
// and, with OpenSSH, its own sftp-server process.
constexpr uint64_t parallelTransferMinimum = 8 * uint64_t(transferChunkSize);
constexpr size_t parallelTransferChannels = 4;
// Reads out on each of those channels: few enough that the server's buffers stay small, enough for 10 ms.
constexpr size_t parallelReadsInFlight = 16;

// Removes the file of an upload that did not complete, while the connection allows it; logs what stays behind. False
// when it stays.
bool removePartialUpload(SSHJobContext &context, const QString &remotePath);

// Opens the local file of an upload: only a regular file (followed to through a link only when `links` says so);
// anything else (a pipe, a device, a link that should not be there) fails with SFTPServiceError
// (localItemNotRegularFile) before the server is asked, and the open never waits for a writer. Where a regular file
// was seen, a link found at the open was put there since: only a link the user chose as such is followed.
enum class UploadSourceLinks { follow, refuse };
FileDescriptor openUploadSource(const QString &path, UploadSourceLinks links);
// Uploads the regular file open as `localFile` (read from its start) to `remotePath` (created, or truncated when it
// exists); `localPath` only names it in errors. Writes are pipelined on the session's own request channels: a large
// file's chunks are spread over several, each writing its own ranges, and the upload succeeds only when every
// channel wrote all of its ranges. A failed upload, a refused close after the last write included, removes a remote
// file it created itself (best effort); one that existed before keeps what was written. A close of the connection
// while it runs (a disconnect, the quit) stops it between two writes, with that same clean-up, within the close's
// grace (see SSHJobContext::allowCleanStop()). Throws SystemError (local side) or SSHClientError.
void uploadOpenedFile(SSHJobContext &context, int localFile, const QString &localPath, const QString &remotePath,
                      const TransferProgress &progress);

// Names in one folder that a download's temporary file must not take: those its own files are to be given there.
using ReservedNames = std::function<bool(const QString &name)>;

// Creates the temporary file that a download of `name` into the open folder `directory` writes before it takes its
// name: a hidden name drawn at random, neither `name` nor one of `reserved`, created exclusively and never through a
// link, so it is no entry that was there before and none that another file of the same download renames to. Its
// name goes to `temporaryName`. Throws SystemError naming `destinationPath`.
FileDescriptor createDownloadTemporary(int directory, const QString &name, const ReservedNames &reserved,
                                       const QString &destinationPath, QByteArray &temporaryName);
// The path of the temporary file named `temporaryName` beside `destinationPath`, for errors and the log.
QString downloadTemporaryPath(const QString &destinationPath, const QByteArray &temporaryName);

// Downloads `remotePath` into `destinationPath` through a temporary file of its own beside it (see
// createDownloadTemporary()), which is renamed over the destination once the whole file is there. `listedSize`
// serves only progress; the end is found by reading. Reads are pipelined, and short answers are asked again for the
// rest. On failure the temporary file is removed and an existing destination stays as it was; no other entry of the
// folder is ever removed. Returns the size of the file put in place. Throws SystemError or SSHClientError.
qint64 downloadFile(SSHJobContext &context, const QString &remotePath, qint64 listedSize,
                    const QString &destinationPath, const TransferProgress &progress);
// The same into the folder open as `directory` under `name`: the temporary file is made and renamed relative to that
// descriptor, so no link on the way is followed, and its name is none of `reserved`. `destinationPath` only names the
// file in errors. Returns the size of the file put in place: what arrived.
qint64 downloadFileInto(SSHJobContext &context, const QString &remotePath, qint64 listedSize, int directory,
                        const QString &name, const QString &destinationPath, const TransferProgress &progress,
                        const ReservedNames &reserved = {});
