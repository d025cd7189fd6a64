#pragma once

#include "Korvane/Platform/SSH/SFTPRequestChannel.h"

#include <QString>

// One listing of a directory on a request channel, as SFTPRequestChannel::readDirectory() describes it: the open,
// the batches of entries with a growing number of requests out (see SFTPRequestChannel), and the close.
class SFTPDirectoryRead {
public:
    SFTPDirectoryRead(SFTPRequestChannel &channel, QString path);
    void run(const SFTPRequestChannel::Progress &progress, const SFTPRequestChannel::DirectoryEntries &received);

private:
    SFTPRequestChannel &m_channel;
    const QString m_path;
};
