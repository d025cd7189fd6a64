#pragma once

// Another process that holds an exclusive flock() on a file, as a Korvane stopped (SIGSTOP, a debugger) while it
// changes its note would, until release() or its end. flock(1) of util-linux holds it while a `cat` reads its
// standard input: closing that input lets it go.
#include <QProcess>
#include <QString>

class FileLockHolder {
public:
    explicit FileLockHolder(const QString &path)
    {
        m_process.start(QStringLiteral("flock"), {QStringLiteral("--exclusive"), path, QStringLiteral("sh"),
                                                  QStringLiteral("-c"), QStringLiteral("echo held; exec cat")});
    }
    ~FileLockHolder() { release(); }
    FileLockHolder(const FileLockHolder &) = delete;
    FileLockHolder &operator=(const FileLockHolder &) = delete;

    // Whether the lock is held: flock(1) runs its command only once it has the lock.
    bool holds()
    {
        while (!m_output.contains("held\n")) {
            if (m_process.state() == QProcess::NotRunning || !m_process.waitForReadyRead(10000))
                return false;
            m_output += m_process.readAllStandardOutput();
        }
        return true;
    }

    void release()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

private:
    QProcess m_process;
    QByteArray m_output;
};
