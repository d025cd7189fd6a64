// The targets and clients of bench/tunnel-run, in one program:
//   tunnel-bench-peer echo | http | sink | source BYTES       serves on 127.0.0.1, prints its port, runs until killed
//   tunnel-bench-peer download PORT BYTES                     reads BYTES from a source, checks their SHA-256
//   tunnel-bench-peer upload PORT BYTES                       sends BYTES to a sink, checks the sink's SHA-256
//   tunnel-bench-peer echo-clients PORT COUNT BYTES           COUNT concurrent echo connections, byte for byte
//   tunnel-bench-peer hold PORT COUNT SECONDS                 COUNT idle connections held open
//   tunnel-bench-peer slow-readers PORT COUNT SECONDS         COUNT connections that read 4 KiB every 100 ms
// Clients print one line "seconds=… ok=…". The byte stream is the same on both ends (a fixed xorshift sequence).
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <thread>
#include <vector>

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The benchmark's byte stream: position-independent blocks of 64 KiB from a xorshift generator.
class Stream {
public:
    // Each 64-bit xorshift state yields eight bytes in the machine's byte order, handed out one at
    // a time. The position carries across calls, so filling 64 KiB pieces gives the same bytes as
    // one large fill, which keeps expectedDigest, sendStream and echoClients in agreement.
    void fill(char *out, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            if (m_used == 8) {
                m_state ^= m_state << 13;
                m_state ^= m_state >> 7;
                m_state ^= m_state << 17;
                std::memcpy(m_word, &m_state, 8);
                m_used = 0;
            }
            out[i] = m_word[m_used++];
        }
    }

private:
    std::uint64_t m_state = 0x9E3779B97F4A7C15ull;
    char m_word[8] = {};
    int m_used = 8;
};

class Sha256 {
public:
    Sha256() { EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(m_context); }
    void add(const char *data, std::size_t size) { EVP_DigestUpdate(m_context, data, size); }
    // Finalises the context, so each object's digest is read once, as download and sink do; the 32
    // digest bytes become 64 lowercase hex characters.
    std::string hex()
    {
        unsigned char digest[32];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context, digest, &length);
        std::string text;
        char byte[3];
        for (unsigned int i = 0; i < length; ++i) {
            std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
            text += byte;
        }
        return text;
    }

private:
    // Default member initialisers run before the constructor body, so the context exists when the
    // constructor initialises it.
    EVP_MD_CTX *m_context = EVP_MD_CTX_new();
};

// Hashes the expected bytes locally; download and upload call it before starting their clocks, so
// this work is not timed.
std::string expectedDigest(std::size_t bytes)
{
    Stream stream;
    Sha256 sha;
    std::vector<char> block(1 << 16);
    for (std::size_t done = 0; done < bytes;) {
        const std::size_t size = std::min(block.size(), bytes - done);
        stream.fill(block.data(), size);
        sha.add(block.data(), size);
        done += size;
    }
    return sha.hex();
}

// Loopback only; port 0, as serve passes it, lets the system pick a free port.
tcp::endpoint local(int port)
{
    return tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), asio::ip::port_type(port));
}

// Serves each connection on a thread of its own with blocking calls: the targets are simple, and a thousand
// threads serve the benchmark's thousand connections.
template<typename Serve> int serve(Serve handler)
{
    asio::io_context context;
    tcp::acceptor acceptor(context, local(0));
    acceptor.listen(asio::socket_base::max_listen_connections);
    // The port is printed and flushed at once as the first line of output, so whatever started
    // this program can read it while serving goes on.
    std::printf("%d\n", acceptor.local_endpoint().port());
    std::fflush(stdout);
    for (;;) {
        // The shared pointer copied into the detached thread keeps the socket alive until the
        // handler returns; an exception from asio ends only that connection.
        auto socket = std::make_shared<tcp::socket>(acceptor.accept());
        // Disables Nagle's algorithm so small replies, such as echoes and HTTP responses, go out
        // without delay.
        socket->set_option(tcp::no_delay(true));
        std::thread([socket, handler] {
            try {
                handler(*socket);
            } catch (const std::exception &) {
            }
        }).detach();
    }
}

void echo(tcp::socket &socket)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        asio::error_code error;
        const std::size_t count = socket.read_some(asio::buffer(buffer), error);
        // Any error, the peer's end of sending included, ends the loop; the shutdown that follows
        // lets the client's reads reach end of file.
        if (error)
            break;
        asio::write(socket, asio::buffer(buffer.data(), count));
    }
    socket.shutdown(tcp::socket::shutdown_send);
}

void http(tcp::socket &socket)
{
    static const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nContent-Type: text/plain\r\n"
                                        "Connection: keep-alive\r\n\r\nHello, world!";
    std::string pending;
    std::vector<char> buffer(1 << 14);
    for (;;) {
        asio::error_code error;
        const std::size_t count = socket.read_some(asio::buffer(buffer), error);
        if (error)
            break;
        pending.append(buffer.data(), count);
        std::string out;
        // Each blank line ending a header block counts as one request, and bodies are ignored. A
        // read holding "…\r\n\r\nGET /" is answered once and keeps "GET /" for the next read;
        // pipelined requests are answered in one write.
        for (std::size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
            pending.erase(0, end + 4);
            out += response;
        }
        if (!out.empty())
            asio::write(socket, asio::buffer(out));
    }
}

// Reads until the peer ends its sending; gives how many bytes came, their digest in `sha`.
std::size_t readAll(tcp::socket &socket, Sha256 &sha)
{
    std::size_t received = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        asio::error_code error;
        const std::size_t count = socket.read_some(asio::buffer(buffer), error);
        // End of file arrives as an error here, so the normal end and a failure both return what
        // was received.
        if (error)
            return received;
        sha.add(buffer.data(), count);
        received += count;
    }
}

// Sends the first `bytes` of the stream, then ends the sending.
void sendStream(tcp::socket &socket, std::size_t bytes)
{
    Stream stream;
    std::vector<char> block(1 << 16);
    for (std::size_t done = 0; done < bytes;) {
        const std::size_t size = std::min(block.size(), bytes - done);
        stream.fill(block.data(), size);
        asio::write(socket, asio::buffer(block.data(), size));
        done += size;
    }
    socket.shutdown(tcp::socket::shutdown_send);
}

void sink(tcp::socket &socket)
{
    Sha256 sha;
    readAll(socket, sha);
    // The reply is the 64-character hex digest followed by the end of sending, which upload reads
    // up to.
    asio::write(socket, asio::buffer(sha.hex()));
    socket.shutdown(tcp::socket::shutdown_send);
}

void source(tcp::socket &socket, std::size_t bytes)
{
    sendStream(socket, bytes);
    std::vector<char> rest(1024);
    asio::error_code ignored;
    // Keeps the handler, and so the socket, alive until the client closes or an error occurs.
    while (socket.read_some(asio::buffer(rest), ignored) > 0 && !ignored) {
    }
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int download(int port, std::size_t bytes)
{
    const std::string expected = expectedDigest(bytes);
    asio::io_context context;
    tcp::socket socket(context);
    // Timing starts with the connect and stops when the source ends its sending; ok needs both the
    // byte count and the digest to match.
    const auto start = Clock::now();
    socket.connect(local(port));
    Sha256 sha;
    const std::size_t received = readAll(socket, sha);
    const double seconds = since(start);
    const bool ok = received == bytes && sha.hex() == expected;
    std::printf("seconds=%.3f ok=%d bytes=%zu\n", seconds, ok ? 1 : 0, received);
    return ok ? 0 : 1;
}

int upload(int port, std::size_t bytes)
{
    const std::string expected = expectedDigest(bytes);
    asio::io_context context;
    tcp::socket socket(context);
    const auto start = Clock::now();
    socket.connect(local(port));
    sendStream(socket, bytes);
    std::string digest;
    asio::error_code error;
    // Reads until the sink closes its sending, so the time covers every byte reaching the sink and
    // being hashed; the end-of-file error that ends the read is not checked.
    asio::read(socket, asio::dynamic_buffer(digest), error);
    const double seconds = since(start);
    const bool ok = digest == expected;
    std::printf("seconds=%.3f ok=%d\n", seconds, ok ? 1 : 0);
    return ok ? 0 : 1;
}

// COUNT connections at once, each sending BYTES of the stream, ending its sending and reading the echo back.
int echoClients(int port, int count, std::size_t bytes)
{
    // The payload is generated once and shared by all clients, and each client must get all of it
    // back.
    std::vector<char> payload(bytes);
    Stream().fill(payload.data(), bytes);
    asio::io_context context;
    std::atomic<int> failures{0};
    std::atomic<int> done{0};
    struct Client {
        tcp::socket socket;
        std::vector<char> received;
        std::vector<char> chunk = std::vector<char>(1 << 16);
    };
    // Clients are held by pointer so their addresses stay fixed as the vector grows, because the
    // handlers capture these raw pointers.
    std::vector<std::unique_ptr<Client>> clients;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<Client>(Client{tcp::socket(context), {}}));
        Client *client = clients.back().get();
        client->socket.async_connect(local(port), [&, client](const asio::error_code &error) {
            if (error) {
                ++failures;
                ++done;
                return;
            }
            // Writing and reading run together, so the echo's replies are drained while the
            // payload is still going out. After the whole write, the sending side is shut so that
            // the echo server sees end of file.
            asio::async_write(client->socket, asio::buffer(payload),
                              [client](const asio::error_code &writeError, std::size_t) {
                                  asio::error_code ignored;
                                  if (!writeError)
                                      client->socket.shutdown(tcp::socket::shutdown_send, ignored);
                              });
            // The read step holds a shared pointer to itself, so each completion can start the
            // next read; clearing it at the end breaks that cycle.
            auto read = std::make_shared<std::function<void()>>();
            *read = [&, client, read] {
                client->socket.async_read_some(
                    asio::buffer(client->chunk), [&, client, read](const asio::error_code &readError, std::size_t got) {
                        if (readError) {
                            // Any read error ends the client, which counts as a success only if
                            // the bytes received equal the payload exactly.
                            if (client->received != payload)
                                ++failures;
                            ++done;
                            *read = nullptr;
                            return;
                        }
                        client->received.insert(client->received.end(), client->chunk.begin(),
                                                client->chunk.begin() + std::ptrdiff_t(got));
                        (*read)();
                    });
            };
            (*read)();
        });
    }
    // Two threads run the same context, so handlers of different clients may run at once, hence
    // the atomic counters; run returns once no operation is left, that is, when every client has
    // finished.
    std::thread second([&] { context.run(); });
    context.run();
    second.join();
    std::printf("seconds=%.3f ok=%d failures=%d\n", since(start), failures == 0 ? 1 : 0, failures.load());
    return failures == 0 ? 0 : 1;
}

int hold(int port, int count, int seconds, bool readSlowly)
{
    asio::io_context context;
    std::vector<std::unique_ptr<tcp::socket>> sockets;
    for (int i = 0; i < count; ++i) {
        sockets.push_back(std::make_unique<tcp::socket>(context));
        sockets.back()->connect(local(port));
        if (readSlowly)
            sockets.back()->non_blocking(true);
    }
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<char> chunk(4096);
    std::size_t received = 0;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!readSlowly)
            continue;
        for (auto &socket : sockets) {
            asio::error_code ignored;
            // Each 100 ms tick takes at most 4 KiB from each connection, which limits each to
            // about 40 KiB/s.
            received += socket->read_some(asio::buffer(chunk), ignored);
        }
    }
    // The line reports the requested seconds, not the measured time, and ok is always 1.
    std::printf("seconds=%d ok=1 received=%zu\n", seconds, received);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return 2;
    const std::string &mode = args[0];
    // args.at throws when an argument is missing and stoull when it is not a number, so a short or
    // wrong command line ends the program with an uncaught exception.
    auto number = [&](std::size_t index) { return std::stoull(args.at(index)); };
    if (mode == "echo")
        return serve(echo);
    if (mode == "http")
        return serve(http);
    if (mode == "sink")
        return serve(sink);
    if (mode == "source") {
        const std::size_t bytes = number(1);
        return serve([bytes](tcp::socket &socket) { source(socket, bytes); });
    }
    if (mode == "download")
        return download(int(number(1)), number(2));
    if (mode == "upload")
        return upload(int(number(1)), number(2));
    if (mode == "echo-clients")
        return echoClients(int(number(1)), int(number(2)), number(3));
    if (mode == "hold")
        return hold(int(number(1)), int(number(2)), int(number(3)), false);
    if (mode == "slow-readers")
        return hold(int(number(1)), int(number(2)), int(number(3)), true);
    return 2;
}
