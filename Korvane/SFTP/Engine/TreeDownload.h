#pragma once

#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/SFTP/Engine/SFTPTransfer.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>

class OrderedTreeProgress;
class SFTPRequestChannel;
class SSHJobContext;

// The small files of a tree download, many under way at once on the session's request channel: their opens, reads
// and closes go out together and their answers are taken as they come, so a file costs a fraction of a round trip
// instead of two. Each file comes down as downloadFileInto() brings one: into a temporary file of its own in its
// folder (see createDownloadTemporary()), renamed over the name only once it is complete; a file that fails leaves
// no temporary file behind, and no entry the download did not make is ever removed. Whatever is under way when the
// object ends without finishing (a lost connection) is removed.
//
// The first file that fails ends the transfer there: no new file starts, the files under way behind it are given up
// (their temporary files removed), those before it go on to their end, and throwFirstFailure() then throws the error
// of the earliest file that failed. Files done before stay.
class TreeDownload {
public:
    struct File {
        // 1-based, the order of the progress.
        int index = 0;
        QString relativePath;
        QString remotePath;
        qint64 listedSize = 0;
        // The folder to create the file in, the file's name there and its path for errors.
        FileDescriptor folder;
        QString name;
        QString destinationPath;
        // The names in that folder that the tree's files take.
        ReservedNames reserved;
    };

    // Up to this many files under way, and as many more as the sizes of those under way allow.
    static constexpr int maximumFiles = 64;
    static constexpr uint64_t maximumBytes = 16 * 1024 * 1024;

    TreeDownload(SSHJobContext &context, OrderedTreeProgress &progress);
    ~TreeDownload();
    TreeDownload(const TreeDownload &) = delete;
    TreeDownload &operator=(const TreeDownload &) = delete;

    // Whether a file of `size` may start now.
    bool hasRoom(qint64 size) const;
    void start(File file);
    // Takes one answer and does what it allows. Throws only what ends every file at once (a lost connection, a
    // channel out of step); the object is then to be dropped.
    void step();
    // Steps until nothing is under way.
    void drain();
    bool idle() const { return m_files.empty(); }
    bool failed() const { return bool(m_failure); }
    // A file renamed into place, with the size of what arrived.
    struct Completed {
        int index = 0;
        qint64 size = 0;
    };
    const QList<Completed> &completedFiles() const { return m_completedFiles; }
    // Throws the error of the earliest file that failed, when one did; else nothing.
    void throwFirstFailure() const;
    // Ends the transfer with `error`, which came after every file started (the next file's own, or one that ends
    // every file at once): the files under way finish first when the channel allows it, and an earlier file's
    // failure wins.
    [[noreturn]] void endWith(std::exception_ptr error);

private:
    struct Fetch;
    void opened(Fetch &fetch, const QByteArray &handle);
    void received(Fetch &fetch, uint64_t offset, const char *data, size_t length);
    void complete(Fetch &fetch);
    void fail(Fetch &fetch, std::exception_ptr error);
    // Closes the files that are through and forgets those with nothing more to come.
    void sweep();
    uint64_t sizeOf(const Fetch &fetch) const;

    SSHJobContext &m_context;
    // The session's request channel, from the first start() on.
    SFTPRequestChannel *m_channel = nullptr;
    OrderedTreeProgress &m_progress;
    std::list<std::unique_ptr<Fetch>> m_files;
    uint64_t m_bytes = 0;
    QList<Completed> m_completedFiles;
    std::exception_ptr m_failure;
    int m_failedIndex = 0;
    // A step threw: the channel cannot carry the files under way any further.
    bool m_broken = false;
};
