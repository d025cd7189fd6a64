#pragma once

// Peers of the tunnel tests, written with Asio: targets behind the server (echo, a source that sends a fixed
// amount), clients that talk through a tunnel, a relay in front of the sshd that can be cut, and a few process
// measurements (descriptors, CPU time).
#include <QDir>
#include <QFile>
#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace TunnelTestPeers {

using asio::ip::tcp;

// Counts every entry of /proc/self/fd, sockets, files and pipes alike, so it relies on the Linux
// proc file system; NoDotAndDotDot keeps "." and ".." out of the count.
inline int openDescriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// The open sockets: what forwarded connections use (an Asio loop adds its own descriptors once, on first use).
inline int openSocketCount()
{
    // Each entry of /proc/self/fd is a symbolic link whose target names what the descriptor refers
    // to; sockets read as socket:[inode], so a substring test is enough to pick them out.
    int sockets = 0;
    const QDir folder(QStringLiteral("/proc/self/fd"));
    for (const QString &name : folder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        if (QFile::symLinkTarget(folder.filePath(name)).contains(QLatin1String("socket:")))
            ++sockets;
    }
    return sockets;
}

// What the open descriptors are, for a failure message.
inline std::string openDescriptorTargets()
{
    // Entries come out as name=target separated by spaces, e.g. "3=socket:[12345] ", so a failed
    // count can be printed next to what was actually open.
    std::string text;
    const QDir folder(QStringLiteral("/proc/self/fd"));
    for (const QString &name : folder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
        text += name.toStdString() + "=" + QFile::symLinkTarget(folder.filePath(name)).toStdString() + " ";
    return text;
}

inline double processCpuSeconds()
{
    // User plus system CPU time of the whole process, all threads included; whole seconds and
    // microseconds are summed separately before scaling, e.g. 1 s 600000 µs user and 0 s 700000 µs
    // system give 1 + 1300000 / 1e6 = 2.3.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline std::vector<char> pattern(std::size_t size, std::uint32_t seed)
{
    // The same size and seed always give the same bytes, so a sender and a checker can each make
    // them and compare. A shorter pattern of a seed is a prefix of a longer one, so pattern(100,
    // 9) equals the first 100 bytes of pattern(1 << 20, 9). Only the low eight bits of each draw
    // are kept.
    std::vector<char> bytes(size);
    std::minstd_rand random(seed + 1);
    for (char &byte : bytes)
        byte = char(random() & 0xff);
    return bytes;
}

// An io_context with its own threads, stopped and joined on destruction.
class Loop {
public:
    // The work guard keeps run() from returning at once on a context with nothing queued yet, so
    // the threads stay up until stop().
    explicit Loop(int threads = 1)
        : m_work(asio::make_work_guard(m_context))
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { m_context.run(); });
    }
    ~Loop() { stop(); }
    // Ends the threads; the context stays for the objects made on it.
    void stop()
    {
        // Dropping the guard alone would let run() return only after queued work drains; stop()
        // makes run() return at once, and handlers still pending are not run but stay with the
        // context until it is destroyed.
        m_work.reset();
        m_context.stop();
        // After the joins no handler runs any more, so objects the handlers touch may be destroyed
        // next; stop() is meant for a thread other than the loop's own, since a thread cannot join
        // itself.
        for (std::thread &thread : m_threads)
            thread.join();
        // Clearing the list makes a second call, the destructor after an explicit stop(), find
        // nothing to join.
        m_threads.clear();
    }
    asio::io_context &context() { return m_context; }

private:
    // Declared before m_work, which is built from it in the initializer list.
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::vector<std::thread> m_threads;
};

// A target on 127.0.0.1, on a loop of its own: for each accepted connection it runs `serve` with the socket.
class Target {
public:
    using Serve = std::function<void(std::shared_ptr<tcp::socket>)>;
    // Port 0 lets the system pick a free port, which port() reads back. m_loop is declared first,
    // so its running context exists when the acceptor is built on it, and accept() takes effect at
    // once.
    explicit Target(Serve serve, int threads = 1)
        : m_loop(std::make_unique<Loop>(threads))
        , m_acceptor(m_loop->context(), tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0))
        , m_serve(std::move(serve))
    {
        // The largest backlog lets many connections that arrive together wait in the queue.
        m_acceptor.listen(asio::socket_base::max_listen_connections);
        accept();
    }
    // Joining the threads first means the accept handler, which captures this, cannot run against
    // members being destroyed. The acceptor is then destroyed while m_loop, declared first and so
    // destroyed last, still holds its context.
    ~Target() { m_loop->stop(); }
    int port() const { return m_acceptor.local_endpoint().port(); }
    // Counts connections handed to the Serve function, e.g. how many connections the tunnel opened
    // to this target.
    int accepted() const { return m_accepted.load(); }

private:
    void accept()
    {
        // Each completion re-arms the accept except on operation_aborted, so at most one accept is
        // pending. Other errors skip that connection but keep listening.
        m_acceptor.async_accept([this](const asio::error_code &error, tcp::socket socket) {
            if (error == asio::error::operation_aborted)
                return;
            if (!error) {
                ++m_accepted;
                // The socket moves into a shared_ptr so the Serve function and the sessions it
                // starts can keep it beyond this handler. The handler runs on a loop thread, so a
                // Target with several threads can run serve for two connections at once.
                m_serve(std::make_shared<tcp::socket>(std::move(socket)));
            }
            accept();
        });
    }

    std::unique_ptr<Loop> m_loop;
    tcp::acceptor m_acceptor;
    Serve m_serve;
    // Atomic because loop threads increment it while the test thread reads it through accepted().
    std::atomic<int> m_accepted{0};
};

// Echoes everything; at end of data it shuts its own sending side and closes.
class EchoSession : public std::enable_shared_from_this<EchoSession> {
public:
    explicit EchoSession(std::shared_ptr<tcp::socket> socket)
        : m_socket(std::move(socket))
    {}
    // Reads at most 64 KiB, writes back exactly what came, and reads again only after that write
    // completed. Data are therefore echoed in order and one buffer serves the whole session; the
    // captured self keeps the session alive across both operations.
    void read()
    {
        m_socket->async_read_some(asio::buffer(m_buffer),
                                  [self = shared_from_this()](const asio::error_code &error, std::size_t count) {
                                      // Any read error, end of data included, half-closes toward
                                      // the peer, so it sees end of data after all echoed bytes,
                                      // and then closes. A write error simply lets the session end
                                      // without re-arming.
                                      if (error) {
                                          asio::error_code ignored;
                                          self->m_socket->shutdown(tcp::socket::shutdown_send, ignored);
                                          self->m_socket->close(ignored);
                                          return;
                                      }
                                      asio::async_write(*self->m_socket, asio::buffer(self->m_buffer.data(), count),
                                                        [self](const asio::error_code &writeError, std::size_t) {
                                                            if (!writeError)
                                                                self->read();
                                                        });
                                  });
    }

private:
    std::shared_ptr<tcp::socket> m_socket;
    std::vector<char> m_buffer = std::vector<char>(65536);
};

// Fits Target::Serve, so Target(echo) echoes every connection. The session owns itself through its
// pending handlers and needs no other owner.
inline void echo(std::shared_ptr<tcp::socket> socket)
{
    std::make_shared<EchoSession>(std::move(socket))->read();
}

// Sends `total` bytes of pattern(total, 9) as fast as the connection takes them, counting what it wrote, then
// shuts its sending side; without a total it sends a repeated mebibyte for ever.
class SourceSession : public std::enable_shared_from_this<SourceSession> {
public:
    SourceSession(std::shared_ptr<tcp::socket> socket, std::shared_ptr<const std::vector<char>> bytes, bool endless,
                  std::shared_ptr<std::atomic<std::size_t>> written)
        : m_socket(std::move(socket))
        , m_bytes(std::move(bytes))
        , m_endless(endless)
        , m_written(std::move(written))
    {}
    // Each call writes at most 64 KiB from m_offset and continues from wherever a partial write
    // stopped. An endless source wraps the offset to 0, so the end check below never fires; a
    // finite one half-closes once all bytes are out. For example, with total 100000 the writes
    // could be 65536 and then 34464, followed by the shutdown.
    void write()
    {
        if (m_endless && m_offset == m_bytes->size())
            m_offset = 0;
        if (m_offset == m_bytes->size()) {
            asio::error_code ignored;
            m_socket->shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        const std::size_t size = std::min<std::size_t>(65536, m_bytes->size() - m_offset);
        m_socket->async_write_some(asio::buffer(m_bytes->data() + m_offset, size),
                                   [self = shared_from_this()](const asio::error_code &error, std::size_t count) {
                                       if (error)
                                           return;
                                       *self->m_written += count;
                                       // On error the session stops re-arming and is freed with
                                       // its last handler. The count only holds what write_some
                                       // took, which the peer may not all have read.
                                       self->m_offset += count;
                                       self->write();
                                   });
    }

private:
    std::shared_ptr<tcp::socket> m_socket;
    std::shared_ptr<const std::vector<char>> m_bytes;
    bool m_endless;
    // Shared by every session of one Source, so it sums the bytes written on all of that source's
    // connections.
    std::shared_ptr<std::atomic<std::size_t>> m_written;
    std::size_t m_offset = 0;
};

// Target copies the Source into its Serve function, but the copy shares the same written counter,
// so the test reads progress from its own Source object.
struct Source {
    std::size_t total = 0;
    std::shared_ptr<std::atomic<std::size_t>> written = std::make_shared<std::atomic<std::size_t>>(0);

    void operator()(std::shared_ptr<tcp::socket> socket) const
    {
        // A total of 0 means endless. Each connection makes its own bytes with seed 9: an endless
        // stream repeats pattern(1 << 20, 9), and a finite one is exactly pattern(total, 9), which
        // the receiver can rebuild to compare.
        const bool endless = total == 0;
        auto bytes = std::make_shared<const std::vector<char>>(endless ? pattern(1 << 20, 9) : pattern(total, 9));
        std::make_shared<SourceSession>(std::move(socket), std::move(bytes), endless, written)->write();
    }
};

// One client through the tunnel: sends `payload`, shuts its sending side, and reads until end of data.
class EchoClient : public std::enable_shared_from_this<EchoClient> {
public:
    // The client must be owned by a shared_ptr before run() is called, because run and its
    // handlers take shared_from_this to stay alive until done has been called.
    EchoClient(asio::io_context &context, std::vector<char> payload)
        : m_socket(context)
        , m_payload(std::move(payload))
    {}

    // Connects, then writes and reads at the same time, so a payload larger than the socket
    // buffers cannot stall while the echo waits for its reply to be read. done is called once, on
    // a thread of the context, with ok or with the first failure.
    void run(int port, std::function<void(bool ok, std::string why)> done)
    {
        m_done = std::move(done);
        auto self = shared_from_this();
        m_socket.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), asio::ip::port_type(port)),
                               [self](const asio::error_code &error) {
                                   if (error)
                                       return self->finish(false, "connect: " + error.message());
                                   self->write();
                                   self->read();
                               });
    }

private:
    void write()
    {
        auto self = shared_from_this();
        asio::async_write(m_socket, asio::buffer(m_payload), [self](const asio::error_code &error, std::size_t) {
            if (error)
                return self->finish(false, "write: " + error.message());
            asio::error_code ignored;
            // The half-close after the whole payload lets the echo see end of data and close its
            // side, which is the eof that read() waits for.
            self->m_socket.shutdown(tcp::socket::shutdown_send, ignored);
            self->m_written = true;
            self->check();
        });
    }
    void read()
    {
        auto self = shared_from_this();
        m_chunk.resize(65536);
        m_socket.async_read_some(asio::buffer(m_chunk), [self](const asio::error_code &error, std::size_t count) {
            // eof arrives only after every echoed byte, but the write may complete before or after
            // it; check() waits for both flags, so either order works.
            if (error == asio::error::eof) {
                self->m_eof = true;
                return self->check();
            }
            if (error)
                return self->finish(false, "read: " + error.message());
            // Appends only the count bytes actually read; the rest of the 64 KiB chunk is scratch
            // space.
            self->m_received.insert(self->m_received.end(), self->m_chunk.begin(),
                                    self->m_chunk.begin() + std::ptrdiff_t(count));
            self->read();
        });
    }
    void check()
    {
        // Both halves must be done, the payload fully written and the echo ended, before the
        // received bytes are compared.
        if (!m_written || !m_eof)
            return;
        if (m_received != m_payload) {
            // With four iterators, mismatch stops at the shorter range, so when one side is a
            // prefix of the other the reported index is the shorter length. For example, 100 bytes
            // received of 150 sent gives "first difference at 100".
            const auto mismatch = std::mismatch(m_received.begin(), m_received.end(), m_payload.begin(),
                                                m_payload.end());
            return finish(false, "received " + std::to_string(m_received.size()) + " bytes, sent " +
                                     std::to_string(m_payload.size()) + ", first difference at " +
                                     std::to_string(mismatch.first - m_received.begin()));
        }
        finish(true, {});
    }
    void finish(bool ok, std::string why)
    {
        // Only the first call has an effect, because m_done is emptied by it. Later errors are
        // ignored, such as the operation_aborted that closing the socket gives the other pending
        // operation.
        if (!m_done)
            return;
        asio::error_code ignored;
        m_socket.close(ignored);
        // m_done is emptied before it is called, so a call back into finish from inside the
        // callback finds it empty.
        std::exchange(m_done, nullptr)(ok, std::move(why));
    }

    tcp::socket m_socket;
    std::vector<char> m_payload;
    std::vector<char> m_received;
    std::vector<char> m_chunk;
    bool m_written = false;
    bool m_eof = false;
    std::function<void(bool, std::string)> m_done;
};

// A blocking client socket with deadlines, for the simple cases.
class BlockingClient {
public:
    explicit BlockingClient(int port)
        : m_socket(m_context)
    {
        // The throwing overload: a refused connection ends the constructor with an exception.
        m_socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), asio::ip::port_type(port)));
    }
    void send(const std::vector<char> &bytes) { asio::write(m_socket, asio::buffer(bytes)); }
    void shutdownSending() { m_socket.shutdown(tcp::socket::shutdown_send); }
    // Reads until end of data or `limit` bytes; throws when neither comes within `timeout`.
    std::vector<char> receive(std::size_t limit, std::chrono::milliseconds timeout, bool *endOfData = nullptr)
    {
        // The socket is non-blocking only inside this loop and is polled every 2 ms, and the
        // deadline covers the whole call rather than each read. Each read takes up to 64 KiB, so
        // the result can exceed limit: a limit of 1 MiB stops after at least 16 reads of 65536
        // bytes.
        std::vector<char> received;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        m_socket.non_blocking(true);
        std::vector<char> chunk(65536);
        while (received.size() < limit) {
            asio::error_code error;
            const std::size_t count = m_socket.read_some(asio::buffer(chunk), error);
            if (error == asio::error::would_block) {
                if (std::chrono::steady_clock::now() > deadline)
                    throw std::runtime_error("no data within the time-out");
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            // A reset counts as end of data just like eof, so a peer that drops the connection
            // without a clean close also ends the read.
            if (error == asio::error::eof || error == asio::error::connection_reset) {
                if (endOfData)
                    *endOfData = true;
                break;
            }
            if (error)
                throw std::runtime_error("read: " + error.message());
            received.insert(received.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(count));
        }
        m_socket.non_blocking(false);
        return received;
    }
    // True when the peer ended the connection within `timeout`.
    bool endsWithin(std::chrono::milliseconds timeout)
    {
        // Reads without a limit until end of data, keeping everything read; a time-out or another
        // read error gives false. A peer still sending when the time-out runs out therefore also
        // gives false.
        bool ended = false;
        try {
            receive(std::size_t(-1), timeout, &ended);
        } catch (const std::exception &) {
            return false;
        }
        return ended;
    }
    tcp::socket &socket() { return m_socket; }

private:
    asio::io_context m_context;
    tcp::socket m_socket;
};

// Relays TCP connections to 127.0.0.1:targetPort, one thread pair per connection; cut() closes every relayed
// connection at once (the server seems to vanish) and later ones are relayed again.
class CuttableRelay {
public:
    // The default member initializer of m_loop runs before m_acceptor is built, because m_loop is
    // declared earlier, so the acceptor finds its context.
    explicit CuttableRelay(int targetPort)
        : m_targetPort(targetPort)
        , m_acceptor(m_loop->context(), tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0))
    {
        m_acceptor.listen();
        accept();
    }
    ~CuttableRelay()
    {
        cut();
        m_loop->stop();
    }
    int port() const { return m_acceptor.local_endpoint().port(); }
    // Delays each new connection by this long before it is relayed.
    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    // The closes are posted to the loop rather than done here, since the sockets belong to
    // handlers on the loop's thread. A close there fails their pending reads and writes, which
    // ends both pumps. Clearing the list cuts each pair only once, and connections accepted later
    // are added anew and relayed normally.
    void cut()
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[client, server] : m_pairs) {
            asio::post(m_loop->context(), [client, server] {
                asio::error_code ignored;
                client->close(ignored);
                server->close(ignored);
            });
        }
        m_pairs.clear();
    }

private:
    void accept()
    {
        // Unlike Target, any accept error ends accepting for good, since no new accept is armed.
        m_acceptor.async_accept([this](const asio::error_code &error, tcp::socket socket) {
            if (error)
                return;
            auto client = std::make_shared<tcp::socket>(std::move(socket));
            auto server = std::make_shared<tcp::socket>(m_loop->context());
            {
                std::lock_guard lock(m_mutex);
                // The pair is listed before its delay starts, so cut() also reaches connections
                // still waiting to be connected to the target.
                m_pairs.emplace_back(client, server);
            }
            // The delay is read once per connection, so setDelay only affects connections accepted
            // after it. The timer captures its own shared_ptr to live until its handler has run.
            auto timer = std::make_shared<asio::steady_timer>(m_loop->context(), m_delay.load());
            timer->async_wait([this, client, server, timer](const asio::error_code &) {
                server->async_connect(
                    tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), asio::ip::port_type(m_targetPort)),
                    [client, server](const asio::error_code &connectError) {
                        // If the target refuses, the client is closed, so it sees its connection
                        // end as if the server had refused it.
                        if (connectError) {
                            asio::error_code ignored;
                            client->close(ignored);
                            return;
                        }
                        // One pump per direction. They run independently, so a half-close in one
                        // direction leaves the other open.
                        pump(client, server);
                        pump(server, client);
                    });
            });
            accept();
        });
    }
    // Copies one direction: it reads up to 64 KiB, writes all of it, and repeats. When the source
    // reports end of data or an error, the destination's sending side is shut, which passes a
    // half-close through. A write error stops this direction without touching either socket. Each
    // pump has its own buffer, kept alive by the captures of its handlers.
    static void pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to)
    {
        auto buffer = std::make_shared<std::vector<char>>(65536);
        from->async_read_some(
            asio::buffer(*buffer), [from, to, buffer](const asio::error_code &error, std::size_t count) {
                if (error) {
                    asio::error_code ignored;
                    to->shutdown(tcp::socket::shutdown_send, ignored);
                    return;
                }
                asio::async_write(*to, asio::buffer(buffer->data(), count),
                                  [from, to, buffer](const asio::error_code &writeError, std::size_t) {
                                      if (!writeError)
                                          pump(from, to);
                                  });
            });
    }

    int m_targetPort;
    std::unique_ptr<Loop> m_loop = std::make_unique<Loop>();
    tcp::acceptor m_acceptor;
    // Atomic because setDelay runs on the test thread while the accept handler reads it on the
    // loop thread.
    std::atomic<std::chrono::milliseconds> m_delay{std::chrono::milliseconds(0)};
    std::mutex m_mutex;
    // Guarded by m_mutex because the accept handler adds pairs on the loop thread while cut()
    // clears them from the test thread. Only cut() removes entries, so the list grows with each
    // accepted connection until then.
    std::vector<std::pair<std::shared_ptr<tcp::socket>, std::shared_ptr<tcp::socket>>> m_pairs;
};

} // namespace TunnelTestPeers
