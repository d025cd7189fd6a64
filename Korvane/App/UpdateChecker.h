#pragma once

#include "Korvane/App/UpdateCheckResult.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

// Asks the update feed whether a newer Korvane exists: one HTTPS GET with the server's certificate checked, no
// redirect to plain http, at most `maximumFeedSize` bytes and one deadline for the whole request. It only reads
// the feed; downloading is left to the user's browser. Lives on the GUI thread.
class UpdateChecker : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 maximumFeedSize = 64 * 1024;
    static constexpr std::chrono::milliseconds defaultTimeout{15000};

    struct Options {
        // Empty when Korvane is built without a feed.
        QUrl feedURL;
        QString currentVersion;
        std::chrono::milliseconds timeout = defaultTimeout;
        // Trusted besides the system's certificate authorities; for tests that run a server of their own.
        QList<QSslCertificate> extraCertificateAuthorities;
    };

    // The feed set at build time (KORVANE_UPDATE_FEED_URL) and the version of this build.
    static Options buildOptions();

    explicit UpdateChecker(Options options, QObject *parent = nullptr);
    ~UpdateChecker() override;

    const Options &options() const { return m_options; }
    bool hasFeed() const { return !m_options.feedURL.isEmpty(); }
    bool isChecking() const { return m_reply != nullptr; }

    // Starts a check whose outcome `finished` reports; ignored while one runs. Without a feed, or with a feed
    // address that is not https, `finished` is emitted before this returns.
    void check();
    // Ends a running check; it reports nothing.
    void cancel();

Q_SIGNALS:
    void finished(const UpdateCheckResult &result);

private:
    void checkDeclaredSize();
    void readBody();
    void fail(const QString &reason);
    void replyFinished();
    UpdateCheckResult resultOf(QNetworkReply *reply) const;

    Options m_options;
    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    QTimer m_deadline;
    QByteArray m_body;
    // Set when the check was ended on our side (too large, too slow, cancelled) before the reply finished.
    std::optional<QString> m_failure;
    bool m_cancelled = false;
};
