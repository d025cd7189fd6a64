#include "Korvane/Platform/SSH/SSHReleasedChannels.h"

#include <algorithm>

namespace {

// libssh opens a forwarded channel with a window of 64 000 bytes and grows it with the first data that arrives; a
// read that asks for more than the channel's window grows it at once.
constexpr std::uint32_t openingWindowProbe = 65536;

} // namespace

// A released channel is closed, and nothing may go out for it after its close, yet libssh 0.10 keeps handing the
// server's data for it to the channel until the server's close comes back, and sends a window adjust whenever the
// channel's window plus what it holds unread falls below half of libssh's full window (640 000 of 1 280 000 bytes)
// after a packet. So what arrives is held, not taken: each packet then shrinks the window by as much as the held
// bytes grow, and once the window was open that far at the close (see keep()) it never falls below. Beyond a full
// window for both streams together, which a server keeping to its window cannot send after the close, the excess is
// dropped; the held bytes alone then keep libssh from growing the window. libssh frees them with the channel when
// the server's close arrives, and a server that never answers leaves them until the session ends.
struct SSHReleasedChannels::Record {
    SSHReleasedChannels *owner = nullptr;
    std::uint64_t id = 0;
    ssh_channel_callbacks_struct callbacks{};
    // Standard and extended data.
    std::size_t held[2] = {0, 0};
};

SSHReleasedChannels::SSHReleasedChannels() = default;

SSHReleasedChannels::~SSHReleasedChannels() = default;

void SSHReleasedChannels::keep(ssh_channel handle, std::uint64_t id, std::size_t buffered, bool remoteClosed,
                               bool receivedData)
{
    // libssh frees a channel at once when the server closed it already or never confirmed it; any other stays until
    // the server's close answers ours. Its callbacks come first: the read below may handle that close.
    if (!remoteClosed && ssh_channel_is_open(handle)) {
        auto made = std::make_unique<Record>();
        made->owner = this;
        made->id = id;
        ssh_callbacks_init(&made->callbacks);
        made->callbacks.userdata = made.get();
        made->callbacks.channel_data_function = &SSHReleasedChannels::onData;
        made->callbacks.channel_close_function = &SSHReleasedChannels::onClose;
        ssh_add_channel_callbacks(handle, &made->callbacks);
        Record &record = *m_records.emplace(id, std::move(made)).first->second;
        // A server that sent past its window left more than that with libssh: all but a window of it goes before
        // the close does, so that no released channel holds more.
        std::size_t excess = buffered > heldAfterClose ? buffered - heldAfterClose : 0;
        m_windowProbe.resize(openingWindowProbe);
        while (excess > 0) {
            const int dropped = ssh_channel_read_nonblocking(
                handle, m_windowProbe.data(), uint32_t(std::min<std::size_t>(excess, openingWindowProbe)), 0);
            if (dropped <= 0)
                break;
            excess -= std::min(excess, std::size_t(dropped));
        }
        hold(record, 0, std::min(buffered, heldAfterClose) + excess);
    }
    // A channel that never received data still has libssh's small opening window, which the first data in flight
    // would make libssh grow after the close: it is grown now, before the close goes out.
    if (!receivedData && ssh_channel_is_open(handle)) {
        m_windowProbe.resize(openingWindowProbe);
        ssh_channel_read_timeout(handle, m_windowProbe.data(), openingWindowProbe, 0, 0);
    }
}

void SSHReleasedChannels::forget()
{
    m_records.clear();
    m_held = 0;
}

void SSHReleasedChannels::hold(Record &record, int stream, std::size_t bytes)
{
    const bool grew = bytes > record.held[stream];
    m_held = m_held - record.held[stream] + bytes;
    record.held[stream] = bytes;
    if (grew && m_watcher)
        m_watcher(m_held);
}

int SSHReleasedChannels::onData(ssh_session, ssh_channel, void *, uint32_t length, int isStderr, void *userdata)
{
    // `length` is all that libssh holds of this stream: what it held before and the packet.
    auto *record = static_cast<Record *>(userdata);
    const int stream = isStderr ? 1 : 0;
    const std::size_t kept = std::min<std::size_t>(length, heldAfterClose - record->held[1 - stream]);
    record->owner->hold(*record, stream, kept);
    return int(length - kept);
}

void SSHReleasedChannels::onClose(ssh_session, ssh_channel, void *userdata)
{
    // libssh frees the channel with what it held right after this call, and does not look at these callbacks again.
    auto *record = static_cast<Record *>(userdata);
    SSHReleasedChannels *owner = record->owner;
    owner->m_held -= record->held[0] + record->held[1];
    owner->m_records.erase(record->id);
}
