#pragma once

#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/SSH/SFTPRequestChannel.h"

#include <QString>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <vector>

class OrderedTreeProgress;
class SSHJobContext;

// The small files of a tree upload into folders the upload made itself, many under way at once on the session's
// request channel: their opens, writes and closes go out together and their answers are taken as they come. Each
// file goes up as uploadOpenedFile() sends one, from the descriptor it was opened as: created exclusively (else
// truncated), written from its start to its end, and done only once the server accepted every write and the close.
// A file that fails and was created here is removed again (best effort). The writes out at any time stay below
// SFTPRequestChannel's bound for one channel, whatever the number of files, so memory follows the bytes in flight.
//
// The first file that fails ends the transfer there, as with TreeDownload. A close of the connection while it runs
// stops it the way it stops uploadOpenedFile().
class TreeUpload {
public:
    struct File {
        int index = 0;
        QString relativePath;
        QString localPath;
        QString remotePath;
        FileDescriptor local;
    };

    static constexpr int maximumFiles = 64;

    TreeUpload(SSHJobContext &context, OrderedTreeProgress &progress);
    ~TreeUpload();
    TreeUpload(const TreeUpload &) = delete;
    TreeUpload &operator=(const TreeUpload &) = delete;

    bool hasRoom() const { return int(m_files.size()) < maximumFiles; }
    void start(File file);
    void step();
    void drain();
    bool idle() const { return m_files.empty(); }
    bool failed() const { return bool(m_failure); }
    int completed() const { return m_completed; }
    // After drain(): removes the files of failed uploads made here, then throws the earliest failure, when one came.
    void throwFirstFailure();
    // As TreeDownload::endWith().
    [[noreturn]] void endWith(std::exception_ptr error);

private:
    struct Send;
    void opened(Send &send, const QByteArray &handle);
    void pump();
    void written(Send &send, uint32_t length);
    void closed(Send &send);
    void fail(Send &send, std::exception_ptr error);
    bool acceptedOk(Send &send, const SFTPRequestChannel::Answer &answer, const QString &what);
    // Once the connection is being closed: gives up every file under way.
    void stopWhenAsked();
    void sweep();
    void removeLeftovers();

    SSHJobContext &m_context;
    SFTPRequestChannel *m_channel = nullptr;
    OrderedTreeProgress &m_progress;
    std::list<std::unique_ptr<Send>> m_files;
    // Bytes of the writes not answered yet.
    uint64_t m_writing = 0;
    int m_completed = 0;
    std::exception_ptr m_failure;
    int m_failedIndex = 0;
    bool m_broken = false;
    bool m_stopped = false;
    // Files made here whose upload failed, to remove once no request is out.
    std::vector<QString> m_leftovers;
};
