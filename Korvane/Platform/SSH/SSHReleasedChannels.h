#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <map>
#include <memory>
#include <vector>

// The channels of one session that SSHSessionDriver released and whose close the server has not answered yet, with
// what libssh still holds for them. Lives on the driver's strand; every call into libssh happens inside the driver's
// read-ahead scope.
class SSHReleasedChannels {
public:
    // The most that libssh keeps of what arrives for one released channel until the server answers its close (see
    // keep()): libssh's full window.
    static constexpr std::size_t heldAfterClose = 1280000;
    // Told, from inside libssh, how many bytes the released channels hold whenever that grew; must not call the
    // driver.
    using HeldHandler = std::function<void(std::size_t held)>;

    SSHReleasedChannels();
    ~SSHReleasedChannels();

    SSHReleasedChannels(const SSHReleasedChannels &) = delete;
    SSHReleasedChannels &operator=(const SSHReleasedChannels &) = delete;

    // Readies a channel whose callbacks were removed for its close, which the caller sends next with
    // ssh_channel_free(): a channel that stays with libssh until the server answers is kept track of, and its window
    // is made such that libssh opens it no further. `buffered` is what libssh holds unread for it now.
    void keep(ssh_channel handle, std::uint64_t id, std::size_t buffered, bool remoteClosed, bool receivedData);
    // Released channels whose close the server has not answered yet: each may come to hold heldAfterClose bytes.
    std::size_t awaitingClose() const { return m_records.size(); }
    // What libssh holds for them now.
    std::size_t held() const { return m_held; }
    void watch(HeldHandler handler) { m_watcher = std::move(handler); }
    // The session ended, and libssh freed the channels with it.
    void forget();

private:
    struct Record;

    static int onData(ssh_session, ssh_channel, void *data, uint32_t length, int isStderr, void *userdata);
    static void onClose(ssh_session, ssh_channel, void *userdata);
    // Records what libssh now holds of one stream of a released channel.
    void hold(Record &record, int stream, std::size_t bytes);

    // Where a released channel's read that opens its window puts what it finds; dropped.
    std::vector<char> m_windowProbe;
    // By channel; libssh calls back into them until the server's close.
    std::map<std::uint64_t, std::unique_ptr<Record>> m_records;
    std::size_t m_held = 0;
    HeldHandler m_watcher;
};
