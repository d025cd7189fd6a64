#pragma once

// Peers for the SSH client tests: known_hosts files made from the fixture's keys, a listener that never answers,
// a port that refuses, a port that drops connects, a TCP relay in front of the fixture that can stop passing bytes
// on, like a server that hangs, or cut the connection, and servers derived from the fixture.
#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Platform/DescriptorIO.h"
#include "Korvane/Platform/FileDescriptor.h"
#include "Korvane/Platform/SSH/SSHConnectionOptions.h"
#include "support/SshdEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace SshTestPeers {

inline void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// The fixture's host keys as ssh-keyscan prints them ("[127.0.0.1]:PORT type base64"), with the port changed to
// `recordedPort` when given (for a relay in front of the fixture).
inline QString writeKnownHosts(const SshdEnvironment &sshd, const QString &path, int recordedPort = 0)
{
    QProcess scan;
    scan.start(AppPaths::sshKeyscanExecutable(), {QStringLiteral("-T"), QStringLiteral("5"), QStringLiteral("-p"),
                                                  QString::number(sshd.port), sshd.host});
    scan.waitForFinished(30000);
    QByteArray lines = scan.readAllStandardOutput();
    if (lines.count('\n') < 3)
        throw std::runtime_error("ssh-keyscan found no keys");
    if (recordedPort != 0)
        lines.replace("]:" + QByteArray::number(sshd.port) + ' ', "]:" + QByteArray::number(recordedPort) + ' ');
    writeFile(path, lines);
    return path;
}

// A known_hosts file whose only record for the fixture is an Ed25519 key that the fixture does not have.
inline QString writeForeignKnownHosts(const SshdEnvironment &sshd, const QTemporaryDir &folder)
{
    const QString keyPath = folder.filePath(QStringLiteral("foreign_host_key"));
    QProcess keygen;
    keygen.start(QStringLiteral("/usr/bin/ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                  QString(), QStringLiteral("-f"), keyPath});
    keygen.waitForFinished(30000);
    QFile publicKey(keyPath + QStringLiteral(".pub"));
    if (!publicKey.open(QIODevice::ReadOnly))
        throw std::runtime_error("ssh-keygen made no key");
    const QList<QByteArray> fields = publicKey.readAll().split(' ');
    const QString path = folder.filePath(QStringLiteral("foreign_known_hosts"));
    writeFile(path, "[" + sshd.host.toUtf8() + "]:" + QByteArray::number(sshd.port) + " " + fields.at(0) + " " +
                        fields.at(1) + "\n");
    return path;
}

inline void runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        throw std::runtime_error("failed: " + program.toStdString() + " " + arguments.join(' ').toStdString());
}

// The fixture's RSA client key (PEM) rewritten into OpenSSH's own private-key format, unencrypted.
inline QString openSSHFormatRSAKey(const SshdEnvironment &sshd, const QTemporaryDir &folder)
{
    const QString path = folder.filePath(QStringLiteral("id_rsa_openssh"));
    QFile::copy(sshd.clientKeyRsa, path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    runTool(QStringLiteral("/usr/bin/ssh-keygen"),
            {QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-P"), QString(), QStringLiteral("-N"),
             QString(), QStringLiteral("-f"), path});
    return path;
}

inline SSHConnectionOptions passwordOptions(const SshdEnvironment &sshd, const QString &knownHosts)
{
    SSHConnectionOptions options;
    options.host = sshd.host;
    options.port = sshd.port;
    options.authentication = SSHClientAuthMethod::password(sshd.passwordUser, sshd.password);
    options.knownHostsPath = knownHosts;
    return options;
}

inline int boundSocket(int *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    *port = ntohs(address.sin_port);
    return fd;
}

// A port on 127.0.0.1 where nothing listens.
inline int refusingPort()
{
    int port = 0;
    FileDescriptor(boundSocket(&port)).close();
    return port;
}

// Accepts TCP connections (the kernel completes them) and never says a word.
class SilentListener {
public:
    SilentListener()
        : m_socket(boundSocket(&m_port))
    {
        ::listen(m_socket.get(), 8);
    }
    int port() const { return m_port; }

private:
    int m_port = 0;
    FileDescriptor m_socket;
};

// Relays TCP connections to the fixture, one at a time. freeze() stops passing bytes on in both directions while
// keeping both sockets open, so the client sees a server that no longer answers; cut() closes both ends of the
// connection, as a server does that ends an idle session; the next connection is relayed again.
class FreezableRelay {
public:
    explicit FreezableRelay(int targetPort)
        : m_targetPort(targetPort)
        , m_listener(boundSocket(&m_port))
    {
        ::listen(m_listener.get(), 4);
        m_thread = std::thread([this] {
            while (!m_stopping)
                relay();
        });
    }
    ~FreezableRelay()
    {
        m_stopping = true;
        m_thread.join();
    }
    int port() const { return m_port; }
    void freeze() { m_frozen = true; }
    void cut() { m_cut = true; }
    // How many connections were accepted so far, and whether one is being relayed now.
    int connections() const { return m_connections; }
    bool isRelaying() const { return m_relaying; }

private:
    void relay()
    {
        FileDescriptor client;
        while (!m_stopping && !client.isOpen()) {
            pollfd waiting{m_listener.get(), POLLIN, 0};
            if (::poll(&waiting, 1, 20) > 0)
                client.reset(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        }
        if (!client.isOpen())
            return;
        ++m_connections;
        m_cut = false;
        m_relaying = true;
        FileDescriptor server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_targetPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(server.get(), reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
            char buffer[65536];
            while (!m_stopping && !m_cut) {
                if (m_frozen) {
                    ::usleep(20000);
                    continue;
                }
                pollfd ends[2] = {{client.get(), POLLIN, 0}, {server.get(), POLLIN, 0}};
                if (::poll(ends, 2, 20) <= 0)
                    continue;
                bool closed = false;
                for (int i = 0; i < 2 && !closed; ++i) {
                    if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const ssize_t count = DescriptorIO::readSome(ends[i].fd, buffer, sizeof(buffer));
                    closed = count <= 0 || !DescriptorIO::writeFull(ends[1 - i].fd, buffer, size_t(count));
                }
                if (closed)
                    break;
            }
        }
        server.close();
        client.close();
        m_relaying = false;
    }

    int m_targetPort;
    int m_port = 0;
    FileDescriptor m_listener;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_frozen{false};
    std::atomic<bool> m_cut{false};
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_relaying{false};
    std::thread m_thread;
};

// A port on 127.0.0.1 whose connects get no answer at all, like an address that is unreachable: its listener's
// queue is full, so the kernel drops further connection requests.
class BlackholeListener {
public:
    BlackholeListener()
        : m_socket(boundSocket(&m_port))
    {
        ::listen(m_socket.get(), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 3; ++i) {
            FileDescriptor filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            ::connect(filler.get(), reinterpret_cast<sockaddr *>(&address), sizeof(address));
            m_fillers.push_back(std::move(filler));
        }
        // Lets the handshakes of the fillers complete, so the queue is full before anyone else connects.
        ::usleep(100000);
    }
    int port() const { return m_port; }

private:
    int m_port = 0;
    FileDescriptor m_socket;
    std::vector<FileDescriptor> m_fillers;
};

// A second server beside the fixture, with its keys, users and configuration except for `lines`, each replacing
// the fixture's lines of its keyword ("MaxSessions 1"). Stopped when dropped.
class DerivedSshd {
public:
    DerivedSshd(const SshdEnvironment &sshd, const QStringList &lines)
        : m_script(sshd.fixtureScript)
        , m_directory(m_folder.filePath(QStringLiteral("sshd")))
    {
        QProcess start;
        start.start(m_script, QStringList{QStringLiteral("derive"), m_directory, sshd.directory} + lines);
        if (!start.waitForFinished(60000) || start.exitCode() != 0)
            throw std::runtime_error("the derived sshd did not start: " + start.readAllStandardError().toStdString());
        QFile env(m_directory + QStringLiteral("/env"));
        if (!env.open(QIODevice::ReadOnly))
            throw std::runtime_error("the derived sshd wrote no env");
        for (const QByteArray &line : env.readAll().split('\n')) {
            if (line.startsWith("KORVANE_TEST_SSHD_PORT="))
                m_port = line.mid(qsizetype(qstrlen("KORVANE_TEST_SSHD_PORT="))).toInt();
        }
    }
    ~DerivedSshd()
    {
        QProcess stop;
        stop.start(m_script, {QStringLiteral("stop"), m_directory});
        stop.waitForFinished(30000);
    }
    int port() const { return m_port; }
    // The server's own log.
    QString logPath() const { return m_directory + QStringLiteral("/sshd.log"); }

private:
    QTemporaryDir m_folder;
    QString m_script;
    QString m_directory;
    int m_port = 0;
};

// The script beside the fixture's that serves SFTP but fails each close after writes (see sftp-close-fails).
inline QString closeFailingSftpServer(const SshdEnvironment &sshd)
{
    return QFileInfo(sshd.fixtureScript).path() + QStringLiteral("/sftp-close-fails");
}

// The script beside the fixture's that serves SFTP but swaps the answers to listing requests in pairs (see
// sftp-swaps-listing-answers).
inline QString listingAnswersSwappingSftpServer(const SshdEnvironment &sshd)
{
    return QFileInfo(sshd.fixtureScript).path() + QStringLiteral("/sftp-swaps-listing-answers");
}

// The script beside the fixture's that serves folders no file system holds (see sftp-made-up-trees).
inline QString madeUpTreesSftpServer(const SshdEnvironment &sshd)
{
    return QFileInfo(sshd.fixtureScript).path() + QStringLiteral("/sftp-made-up-trees");
}

// The script beside the fixture's that fails the first read or write of a file named "kaputt" and then ends the
// session (see sftp-fails-then-ends).
inline QString failingThenEndingSftpServer(const SshdEnvironment &sshd)
{
    return QFileInfo(sshd.fixtureScript).path() + QStringLiteral("/sftp-fails-then-ends");
}

// The command of the script beside the fixture's that serves SFTP without the posix-rename extension and refuses the
// renames and removals that the rules in `rulesPath` name (see sftp-without-posix-rename).
inline QString withoutPosixRenameSftpServer(const SshdEnvironment &sshd, const QString &rulesPath)
{
    return QFileInfo(sshd.fixtureScript).path() + QStringLiteral("/sftp-without-posix-rename ") + rulesPath;
}

// The command of the script beside the fixture's that holds the server's answers until the client pauses, and writes
// down the requests of each of its rounds in the folder `roundsFolder` (see sftp-holds-answers).
inline QString answerHoldingSftpServer(const SshdEnvironment &sshd, const QString &roundsFolder)
{
    return QFileInfo(sshd.fixtureScript).path() + QStringLiteral("/sftp-holds-answers ") + roundsFolder;
}

// A derived server whose SFTP goes through that filter with its answers held only briefly (the rounds do not count),
// its files in a folder of their own, and `lines` as DerivedSshd takes them.
class AnswerHoldingSshd {
public:
    explicit AnswerHoldingSshd(const SshdEnvironment &sshd, const QStringList &lines = {})
        : m_rules(m_folder.filePath(QStringLiteral("rules")))
        , m_server(sshd, QStringList{QStringLiteral("Subsystem sftp /usr/bin/python3 ") +
                                     answerHoldingSftpServer(sshd, m_rules) + QStringLiteral(" 0.002")} +
                             lines)
    {
        QDir().mkpath(m_rules);
    }
    int port() const { return m_server.port(); }
    // The folder of the filter's files ("refuse", "double", …).
    const QString &rules() const { return m_rules; }

private:
    QTemporaryDir m_folder;
    QString m_rules;
    DerivedSshd m_server;
};

// The sshd_config line of a derived server that keeps the shell starting its subsystem from the user's start-up files:
// bash reads ~/.bashrc for a command of sshd's while SHLVL is below 2, which may take seconds of every connect.
inline QString subsystemShellWithoutStartupFiles()
{
    return QStringLiteral("SetEnv SHLVL=1");
}

} // namespace SshTestPeers
