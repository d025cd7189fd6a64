#pragma once

// An SSH server on libssh's server API that breaks the protocol's rules on purpose. It accepts any password,
// accepts the client's direct-tcpip channel and then either sends data on it far past the window the client
// granted, or starts a channel open ("forwarded-tcpip") and a global request ("tcpip-forward") of its own and
// records how the client answered them.
//
// Or it serves downloads as a strict server does (strictDownloads): any number of sessions, each with any number of
// direct-tcpip channels, each answering a request line "<bytes>\n" with that many bytes within the client's window
// ("!<bytes>\n": past it), then end of data and a close. Once the client has closed a channel, any message of the
// client for that channel (data, end of data, another close, a window adjust) ends the session with a disconnect,
// as some servers do. strictDownloadsWithoutCloseAnswers does the same but never answers the client's close, so
// that the client keeps every channel it closed until the session ends.
//
// libssh's server keeps to the client's window by itself; the flood makes it forget it by raising its count of the
// client's window before every write. That count is found in the channel by comparing with what
// ssh_channel_window_size() reports, so a different layout of libssh makes the server fail loudly, not poke blindly.
#include <QFile>
#include <QString>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class HostileSSHServer {
public:
    enum class Behaviour { floodPastWindow, openOwnChannels, strictDownloads, strictDownloadsWithoutCloseAnswers };

    // How the client answered a request that the server started: accepted, refused, or not at all in time.
    enum class Answer { none, accepted, refused };
    struct Outcome {
        Answer answer = Answer::none;
        std::chrono::milliseconds after{0};
    };

    HostileSSHServer(Behaviour behaviour, std::size_t floodBytes = 0,
                     std::chrono::milliseconds answerTimeout = std::chrono::milliseconds(3000))
        : m_behaviour(behaviour)
        , m_floodBytes(floodBytes)
        , m_answerTimeout(answerTimeout)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("the hostile server cannot listen");
        m_port = ntohs(address.sin_port);

        ssh_key hostKey = nullptr;
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &hostKey) != SSH_OK)
            throw std::runtime_error("the hostile server cannot make a host key");
        char *base64 = nullptr;
        ssh_pki_export_pubkey_base64(hostKey, &base64);
        m_knownHostsLine = "[127.0.0.1]:" + std::to_string(m_port) + " ssh-ed25519 " + base64 + "\n";
        ssh_string_free_char(base64);
        m_bind = ssh_bind_new();
        // The bind owns the key from here on.
        ssh_bind_options_set(m_bind, SSH_BIND_OPTIONS_IMPORT_KEY, hostKey);
        m_thread = std::thread([this] { serve(); });
    }

    ~HostileSSHServer()
    {
        m_stopping = true;
        {
            std::lock_guard lock(m_mutex);
            for (const int connection : m_connections) {
                if (connection >= 0)
                    ::shutdown(connection, SHUT_RDWR);
            }
        }
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        // No session is added once the accepting thread has ended.
        for (std::thread &session : m_sessions)
            session.join();
        ::close(m_listener);
        ssh_bind_free(m_bind);
    }

    int port() const { return m_port; }

    QString writeKnownHosts(const QString &path) const
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(m_knownHostsLine.data(), qint64(m_knownHostsLine.size())) != qint64(m_knownHostsLine.size()))
            throw std::runtime_error("cannot write the hostile server's known_hosts");
        return path;
    }

    // The flood: bytes written on the channel, and whether the client closed the channel before all were sent.
    std::size_t sentBytes() const { return m_sent.load(); }
    bool closedByClient() const { return m_closedByClient.load(); }
    // True once the server has done what it does (or failed to); it then waits for the client to go.
    bool done() const { return m_done.load(); }
    std::string failure() const
    {
        std::lock_guard lock(m_mutex);
        return m_failure;
    }
    // The server's own requests.
    Outcome channelOpen() const
    {
        std::lock_guard lock(m_mutex);
        return m_channelOpen;
    }
    Outcome globalRequest() const
    {
        std::lock_guard lock(m_mutex);
        return m_globalRequest;
    }
    // Strict downloads: what the client sent for a channel it had closed (empty while it kept silent), and how many
    // channels the client closed.
    std::string violation() const
    {
        std::lock_guard lock(m_mutex);
        return m_violation;
    }
    int channelsClosedByClient() const { return m_channelsClosedByClient.load(); }
    // The sessions the server accepted, and those of them that are still connected.
    int sessionsAccepted() const { return m_sessionsAccepted.load(); }
    int sessionsConnected() const { return m_sessionsConnected.load(); }

private:
    void fail(const std::string &why)
    {
        std::lock_guard lock(m_mutex);
        m_failure = why;
    }

    // Each session on a thread of its own.
    void serve()
    {
        for (;;) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                m_done = true;
                return;
            }
            ssh_session session = ssh_new();
            const bool accepted = ssh_bind_accept_fd(m_bind, session, connection) == SSH_OK;
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                ssh_free(session);
                ::close(connection);
                return;
            }
            const std::size_t index = m_connections.size();
            m_connections.push_back(connection);
            ++m_sessionsAccepted;
            ++m_sessionsConnected;
            m_sessions.emplace_back([this, session, accepted, index] { serveSession(session, accepted, index); });
        }
    }

    void serveSession(ssh_session session, bool accepted, std::size_t index)
    {
        if (!accepted || ssh_handle_key_exchange(session) != SSH_OK) {
            fail(std::string("key exchange: ") + ssh_get_error(session));
            m_done = true;
        } else if (m_behaviour == Behaviour::strictDownloads ||
                   m_behaviour == Behaviour::strictDownloadsWithoutCloseAnswers) {
            if (logIn(session))
                serveDownloads(session);
            m_done = true;
        } else {
            ssh_channel channel = acceptForward(session);
            if (channel && m_behaviour == Behaviour::floodPastWindow)
                flood(session, channel);
            else if (channel)
                startOwnRequests(session);
            m_done = true;
            // Stay until the client goes, answering as libssh does, so that the session outlives the channel.
            ssh_event event = ssh_event_new();
            ssh_event_add_session(event, session);
            while (!m_stopping && ssh_is_connected(session)) {
                if (ssh_event_dopoll(event, 100) == SSH_ERROR)
                    break;
            }
            ssh_event_remove_session(event, session);
            ssh_event_free(event);
        }
        {
            // libssh closes the descriptor with the session.
            std::lock_guard lock(m_mutex);
            m_connections[index] = -1;
        }
        --m_sessionsConnected;
        ssh_disconnect(session);
        ssh_free(session);
    }

    // Logs in whoever offers a password and returns the first direct-tcpip channel, accepted.
    ssh_channel acceptForward(ssh_session session)
    {
        while (!m_stopping) {
            ssh_message message = ssh_message_get(session);
            if (!message)
                return nullptr;
            const int type = ssh_message_type(message);
            const int subtype = ssh_message_subtype(message);
            if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD) {
                ssh_message_auth_reply_success(message, 0);
            } else if (type == SSH_REQUEST_AUTH) {
                ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
                ssh_message_reply_default(message);
            } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_DIRECT_TCPIP) {
                ssh_channel channel = ssh_message_channel_request_open_reply_accept(message);
                ssh_message_free(message);
                return channel;
            } else {
                ssh_message_reply_default(message);
            }
            ssh_message_free(message);
        }
        return nullptr;
    }

    // Where libssh keeps its count of the client's window in `channel`, or nothing.
    static std::optional<std::size_t> windowOffset(ssh_channel channel)
    {
        auto *bytes = reinterpret_cast<unsigned char *>(channel);
        const std::uint32_t window = ssh_channel_window_size(channel);
        for (std::size_t offset = 0; offset + sizeof(std::uint32_t) <= 64; offset += sizeof(std::uint32_t)) {
            std::uint32_t value = 0;
            std::memcpy(&value, bytes + offset, sizeof(value));
            if (value != window)
                continue;
            const std::uint32_t probe = window ^ 0x5a5a5a5au;
            std::memcpy(bytes + offset, &probe, sizeof(probe));
            const bool matches = ssh_channel_window_size(channel) == probe;
            std::memcpy(bytes + offset, &value, sizeof(value));
            if (matches)
                return offset;
        }
        return std::nullopt;
    }

    void flood(ssh_session session, ssh_channel channel)
    {
        const std::optional<std::size_t> offset = windowOffset(channel);
        if (!offset) {
            fail("the client's window is not where ssh_channel_window_size() reads it");
            return;
        }
        std::vector<char> chunk(32768, 'x');
        while (!m_stopping && m_sent.load() < m_floodBytes) {
            const std::uint32_t unlimited = 0x40000000u;
            std::memcpy(reinterpret_cast<unsigned char *>(channel) + *offset, &unlimited, sizeof(unlimited));
            const int written = ssh_channel_write(channel, chunk.data(), uint32_t(chunk.size()));
            if (written == SSH_ERROR || ssh_channel_is_closed(channel)) {
                m_closedByClient = ssh_is_connected(session) && ssh_channel_is_closed(channel);
                return;
            }
            m_sent += std::size_t(written);
        }
        // Every byte left: the client may still close the channel while it holds them.
        const auto deadline = std::chrono::steady_clock::now() + m_answerTimeout;
        while (!m_stopping && !ssh_channel_is_closed(channel) && std::chrono::steady_clock::now() < deadline)
            ssh_channel_poll_timeout(channel, 100, 0);
        m_closedByClient = ssh_is_connected(session) && ssh_channel_is_closed(channel);
    }

    // Calls `step` (a libssh call that answers SSH_AGAIN until the client has answered) until it has an answer or
    // the time is up, waiting for the socket in between.
    template<typename Step> Outcome awaitAnswer(ssh_session session, Step step)
    {
        const auto start = std::chrono::steady_clock::now();
        Outcome outcome;
        for (;;) {
            const int result = step();
            const auto elapsed = std::chrono::steady_clock::now() - start;
            outcome.after = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
            if (result == SSH_OK) {
                outcome.answer = Answer::accepted;
                return outcome;
            }
            if (result != SSH_AGAIN) {
                outcome.answer = ssh_is_connected(session) ? Answer::refused : Answer::none;
                return outcome;
            }
            if (m_stopping || elapsed >= m_answerTimeout)
                return outcome;
            pollfd readable{ssh_get_fd(session), POLLIN, 0};
            ::poll(&readable, 1, 50);
        }
    }

    void startOwnRequests(ssh_session session)
    {
        ssh_set_blocking(session, 0);
        ssh_channel own = ssh_channel_new(session);
        const Outcome opened = awaitAnswer(
            session, [&] { return ssh_channel_open_reverse_forward(own, "127.0.0.1", 8080, "127.0.0.1", 40000); });
        const Outcome requested =
            awaitAnswer(session, [&] { return ssh_channel_listen_forward(session, "127.0.0.1", 8081, nullptr); });
        ssh_channel_free(own);
        ssh_set_blocking(session, 1);
        std::lock_guard lock(m_mutex);
        m_channelOpen = opened;
        m_globalRequest = requested;
    }

    struct Download {
        HostileSSHServer *server = nullptr;
        ssh_channel channel = nullptr;
        ssh_channel_callbacks_struct callbacks{};
        std::string request;
        bool requested = false;
        bool pastWindow = false;
        std::size_t size = 0;
        std::size_t sent = 0;
        bool finished = false;
        bool closedByClient = false;
        bool closeAnswered = false;
        std::uint32_t windowAtClose = 0;
    };

    void violate(const std::string &what)
    {
        std::lock_guard lock(m_mutex);
        if (m_violation.empty())
            m_violation = what;
    }

    bool logIn(ssh_session session)
    {
        while (!m_stopping) {
            ssh_message message = ssh_message_get(session);
            if (!message)
                return false;
            const bool password = ssh_message_type(message) == SSH_REQUEST_AUTH &&
                                  ssh_message_subtype(message) == SSH_AUTH_METHOD_PASSWORD;
            if (password) {
                ssh_message_auth_reply_success(message, 0);
            } else {
                if (ssh_message_type(message) == SSH_REQUEST_AUTH)
                    ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
                ssh_message_reply_default(message);
            }
            ssh_message_free(message);
            if (password)
                return true;
        }
        return false;
    }

    static int downloadData(ssh_session, ssh_channel, void *data, uint32_t length, int, void *userdata)
    {
        auto *download = static_cast<Download *>(userdata);
        if (download->closedByClient) {
            download->server->violate("data after the client's close");
            return int(length);
        }
        if (!download->requested) {
            download->request.append(static_cast<const char *>(data), length);
            const std::size_t end = download->request.find('\n');
            if (end != std::string::npos) {
                download->pastWindow = download->request.front() == '!';
                download->size = std::stoull(download->request.substr(download->pastWindow ? 1 : 0, end));
                download->requested = true;
            }
        }
        return int(length);
    }

    static void downloadEof(ssh_session, ssh_channel, void *userdata)
    {
        auto *download = static_cast<Download *>(userdata);
        if (download->closedByClient)
            download->server->violate("end of data after the client's close");
    }

    static void downloadClose(ssh_session, ssh_channel channel, void *userdata)
    {
        auto *download = static_cast<Download *>(userdata);
        if (download->closedByClient) {
            download->server->violate("a second close");
            return;
        }
        download->closedByClient = true;
        download->windowAtClose = ssh_channel_window_size(channel);
        ++download->server->m_channelsClosedByClient;
    }

    // The downloads of one session.
    struct Downloads {
        HostileSSHServer *server = nullptr;
        std::vector<std::unique_ptr<Download>> list;
    };

    static int acceptDownload(ssh_session, ssh_message message, void *userdata)
    {
        auto *downloads = static_cast<Downloads *>(userdata);
        if (ssh_message_type(message) != SSH_REQUEST_CHANNEL_OPEN ||
            ssh_message_subtype(message) != SSH_CHANNEL_DIRECT_TCPIP)
            return 1;
        ssh_channel channel = ssh_message_channel_request_open_reply_accept(message);
        if (!channel)
            return 0;
        auto download = std::make_unique<Download>();
        download->server = downloads->server;
        download->channel = channel;
        ssh_callbacks_init(&download->callbacks);
        download->callbacks.userdata = download.get();
        download->callbacks.channel_data_function = &HostileSSHServer::downloadData;
        download->callbacks.channel_eof_function = &HostileSSHServer::downloadEof;
        download->callbacks.channel_close_function = &HostileSSHServer::downloadClose;
        ssh_set_channel_callbacks(channel, &download->callbacks);
        downloads->list.push_back(std::move(download));
        return 0;
    }

    // One pass over the channels: answers the client's closes, notices adjusts after them, sends what is due.
    void serviceDownloads(ssh_session session, Downloads &downloads, const std::vector<char> &chunk)
    {
        // By index: a write or a close may handle the client's next channel open, which adds to the list.
        for (std::size_t index = 0; index < downloads.list.size(); ++index) {
            Download *download = downloads.list[index].get();
            ssh_channel channel = download->channel;
            if (download->closedByClient) {
                // The channel's object stays for the session's life, so that late messages still find it.
                if (!download->closeAnswered && m_behaviour != Behaviour::strictDownloadsWithoutCloseAnswers) {
                    download->closeAnswered = true;
                    ssh_channel_close(channel);
                }
                if (ssh_channel_window_size(channel) > download->windowAtClose)
                    violate("a window adjust after the client's close");
                continue;
            }
            if (!download->requested || download->finished)
                continue;
            if ((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0)
                return;
            if (download->sent == download->size) {
                download->finished = true;
                ssh_channel_send_eof(channel);
                ssh_channel_close(channel);
                continue;
            }
            std::size_t length = std::min(chunk.size(), download->size - download->sent);
            if (download->pastWindow) {
                const std::optional<std::size_t> offset = windowOffset(channel);
                if (!offset) {
                    fail("the client's window is not where ssh_channel_window_size() reads it");
                    return;
                }
                const std::uint32_t unlimited = 0x40000000u;
                std::memcpy(reinterpret_cast<unsigned char *>(channel) + *offset, &unlimited, sizeof(unlimited));
            } else {
                length = std::min<std::size_t>(length, ssh_channel_window_size(channel));
            }
            if (length == 0)
                continue;
            const int written = ssh_channel_write(channel, chunk.data(), uint32_t(length));
            if (written > 0)
                download->sent += std::size_t(written);
        }
    }

    void serveDownloads(ssh_session session)
    {
        Downloads downloads{this, {}};
        ssh_set_message_callback(session, &HostileSSHServer::acceptDownload, &downloads);
        ssh_set_blocking(session, 0);
        ssh_event event = ssh_event_new();
        ssh_event_add_session(event, session);
        const std::vector<char> chunk(32768, 'd');
        while (!m_stopping && ssh_is_connected(session)) {
            if (ssh_event_dopoll(event, 5) == SSH_ERROR)
                break;
            serviceDownloads(session, downloads, chunk);
            if (!violation().empty()) {
                ssh_set_blocking(session, 1);
                ssh_disconnect(session);
                break;
            }
        }
        ssh_event_remove_session(event, session);
        ssh_event_free(event);
    }

    const Behaviour m_behaviour;
    const std::size_t m_floodBytes;
    const std::chrono::milliseconds m_answerTimeout;
    int m_listener = -1;
    int m_port = 0;
    std::string m_knownHostsLine;
    ssh_bind m_bind = nullptr;
    std::thread m_thread;
    std::vector<std::thread> m_sessions;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::size_t> m_sent{0};
    std::atomic<bool> m_closedByClient{false};
    std::atomic<bool> m_done{false};
    mutable std::mutex m_mutex;
    // By session; -1 once the session ended.
    std::vector<int> m_connections;
    std::string m_failure;
    Outcome m_channelOpen;
    Outcome m_globalRequest;
    std::string m_violation;
    std::atomic<int> m_channelsClosedByClient{0};
    std::atomic<int> m_sessionsAccepted{0};
    std::atomic<int> m_sessionsConnected{0};
};
