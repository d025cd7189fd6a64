#pragma once

// A local HTTPS server for the update check: a self-signed certificate made for 127.0.0.1 when the server starts
// (trusted only by checkers that are handed `authority()`), and tests/support/https-feed-server serving the feed
// files a test puts in its folder.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

class FeedServer {
public:
    FeedServer()
    {
        m_folder.mkpath(QStringLiteral("feeds"));
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), path("key.pem"),
                       QStringLiteral("-out"), path("cert.pem")});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            ADD_FAILURE() << "openssl could not make the certificate";
            return;
        }

        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(KORVANE_FEED_SERVER), path("cert.pem"), path("key.pem"), path("feeds")});
        while (!m_server.canReadLine() && m_server.waitForReadyRead(30000)) {
        }
        m_port = m_server.readLine().trimmed().toInt();
        if (m_port == 0)
            ADD_FAILURE() << "the feed server did not start";
    }

    ~FeedServer()
    {
        m_server.kill();
        m_server.waitForFinished();
    }

    void put(const QString &name, const QByteArray &content) const
    {
        QFile file(path("feeds/" + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // The feed `name` at https://127.0.0.1:PORT/files/NAME, or another path of the server.
    QUrl url(const QString &pathAndQuery) const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:") + QString::number(m_port) + pathAndQuery);
    }
    QUrl feed(const QString &name) const { return url(QStringLiteral("/files/") + name); }

    QList<QSslCertificate> authority() const { return QSslCertificate::fromPath(path("cert.pem")); }
    int port() const { return m_port; }

private:
    QString path(const QString &name) const { return m_folder.filePath(name); }

    QTemporaryDir m_temporary;
    QDir m_folder{m_temporary.path()};
    QProcess m_server;
    int m_port = 0;
};

// A feed document as the server's files hold it.
inline QByteArray feedJSON(const QString &version, const QString &url)
{
    return QStringLiteral("{\"version\": \"%1\", \"url\": \"%2\"}").arg(version, url).toUtf8();
}
