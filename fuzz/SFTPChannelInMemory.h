#pragma once

#include <cstddef>
#include <cstdint>
#include <libssh/libssh.h>

// libssh's channel calls, replaced by a channel in memory: a program that links SFTPChannelInMemory.cpp gets these
// definitions in place of libssh's, so SFTPRequestChannel runs unchanged against a server's answers given as bytes.
// Requests are taken and dropped; the answers come in pieces of varying size, as from the network. The channel
// counts as open until every answer was read.
namespace SFTPChannelInMemory {

// Everything the server sends on the channel from now on; the bytes must stay valid while the channel reads them.
void serve(const uint8_t *data, size_t size);
// A session for SFTPRequestChannel; libssh never sees it.
ssh_session session();

} // namespace SFTPChannelInMemory
