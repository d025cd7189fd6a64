#pragma once

// Ends the server side of this process's own connections to the private sshd, as if the server had crashed or the
// host had rebooted under them: the sshd processes that hold those connections are killed. Other test programs'
// connections to the same server stay untouched. Needs root (as the fixture does).
#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace SshdSessions {

struct TcpEntry {
    quint16 localPort = 0;
    quint16 remotePort = 0;
    QString inode;
};

// IPv4 sockets of the machine: "sl local_address rem_address st ... inode".
inline QList<TcpEntry> tcpEntries()
{
    QList<TcpEntry> entries;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return entries;
    table.readLine();
    while (!table.atEnd()) {
        const QStringList fields = QString::fromLatin1(table.readLine()).simplified().split(QLatin1Char(' '));
        if (fields.size() < 10)
            continue;
        TcpEntry entry;
        entry.localPort = fields.at(1).section(QLatin1Char(':'), 1).toUShort(nullptr, 16);
        entry.remotePort = fields.at(2).section(QLatin1Char(':'), 1).toUShort(nullptr, 16);
        entry.inode = fields.at(9);
        entries.append(entry);
    }
    return entries;
}

// The inodes of the sockets that process `pid` holds open.
inline QSet<QString> socketInodes(const QString &pid)
{
    QSet<QString> inodes;
    const QDir descriptors(QStringLiteral("/proc/") + pid + QStringLiteral("/fd"));
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        // The link's own text, "socket:[12345]" (QFile::symLinkTarget would make a path of it).
        char buffer[64] = {};
        const QByteArray path = QFile::encodeName(descriptors.filePath(name));
        const ssize_t length = ::readlink(path.constData(), buffer, sizeof(buffer) - 1);
        if (length <= 0)
            continue;
        const QString text = QString::fromLatin1(buffer, length);
        if (text.startsWith(QLatin1String("socket:[")))
            inodes.insert(text.mid(8, text.size() - 9));
    }
    return inodes;
}

// Kills the sshd processes of this process's connections to `serverPort`; returns how many it killed. A session's
// monitor hands the connection to a child of its own right after the login, so a process that holds the socket can
// appear after one look at /proc: the processes are looked for again until none holds it any more.
inline int killServerSide(quint16 serverPort)
{
    const QSet<QString> ours = socketInodes(QStringLiteral("self"));
    const QList<TcpEntry> entries = tcpEntries();
    QSet<quint16> clientPorts;
    for (const TcpEntry &entry : entries) {
        if (entry.remotePort == serverPort && ours.contains(entry.inode))
            clientPorts.insert(entry.localPort);
    }
    QSet<QString> serverInodes;
    for (const TcpEntry &entry : entries) {
        if (entry.localPort == serverPort && clientPorts.contains(entry.remotePort))
            serverInodes.insert(entry.inode);
    }
    if (serverInodes.isEmpty())
        return 0;
    QSet<QString> killed;
    const QString self = QString::number(::getpid());
    // Bounded: a session forks once at its login, not on and on.
    for (int look = 0; look < 100; ++look) {
        int found = 0;
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            pid.toInt(&numeric);
            if (!numeric || pid == self || !socketInodes(pid).intersects(serverInodes))
                continue;
            ++found;
            if (::kill(pid.toInt(), SIGKILL) == 0)
                killed.insert(pid);
        }
        if (found == 0)
            break;
    }
    return int(killed.size());
}

} // namespace SshdSessions
