/*
 * Stands in for libssh's channel calls, so the SFTP request channel reads a fuzzer's bytes as the
 * server's answers. serve() resets one shared stream, each read takes its next piece, writes are
 * swallowed, and eof and open status come only from how much of the stream is left.
 */
#include "SFTPChannelInMemory.h"

#include <algorithm>
#include <cstring>

namespace {

struct ServerStream {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t position = 0;
    // State of a linear congruential generator that picks each read's piece size.
    uint32_t cut = 0;
};
ServerStream server;
// Only their addresses serve as handles.
char channelObject;
char sessionObject;

} // namespace

void SFTPChannelInMemory::serve(const uint8_t *data, size_t size)
{
    // Seeding with the size makes the same input replay the same cuts.
    server = ServerStream{data, size, 0, uint32_t(size)};
}

ssh_session SFTPChannelInMemory::session()
{
    return reinterpret_cast<ssh_session>(&sessionObject);
}

extern "C" {
ssh_channel ssh_channel_new(ssh_session)
{
    return reinterpret_cast<ssh_channel>(&channelObject);
}
int ssh_channel_open_session(ssh_channel)
{
    return SSH_OK;
}
int ssh_channel_request_subsystem(ssh_channel, const char *)
{
    return SSH_OK;
}
int ssh_channel_write(ssh_channel, const void *, uint32_t length)
{
    return int(length);
}
int ssh_channel_read(ssh_channel, void *destination, uint32_t count, int)
{
    // Answers come in pieces of any size, as from the network.
    server.cut = server.cut * 1103515245u + 12345u;
    // Between 1 and 65536 bytes, never more than asked or left; 0 once the stream is used up.
    const size_t piece = std::min<size_t>({count, server.size - server.position, 1 + (server.cut >> 16) % 65536});
    std::memcpy(destination, server.data + server.position, piece);
    server.position += piece;
    return int(piece);
}
int ssh_channel_is_eof(ssh_channel)
{
    return server.position >= server.size;
}
int ssh_channel_is_open(ssh_channel)
{
    return server.position < server.size;
}
int ssh_channel_close(ssh_channel)
{
    return SSH_OK;
}
void ssh_channel_free(ssh_channel) {}
int ssh_is_connected(ssh_session)
{
    return 1;
}
const char *ssh_get_error(void *)
{
    return "the server closed the channel";
}
}
