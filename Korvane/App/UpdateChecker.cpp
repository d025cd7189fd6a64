/*
 * Fetches an update feed over https with a size cap, a deadline and cancellation, and turns the
 * reply into one UpdateCheckResult. check starts a single request and wires the reply's signals.
 * checkDeclaredSize, readBody and the deadline may record a failure through fail, which aborts the
 * reply, so replyFinished is the one place that clears state and emits finished. While m_reply is
 * set a check is running and further check calls are ignored; a cancelled check emits nothing.
 */
#include "Korvane/App/UpdateChecker.h"

#include "Korvane/App/AppTexts.h"
#include "Korvane/App/UpdateFeed.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#ifndef KORVANE_UPDATE_FEED_URL
// Builds that define no feed address get an empty URL.
#define KORVANE_UPDATE_FEED_URL ""
#endif
#ifndef KORVANE_VERSION
#define KORVANE_VERSION "0"
#endif

UpdateChecker::Options UpdateChecker::buildOptions()
{
    Options options;
    options.feedURL = QUrl(QStringLiteral(KORVANE_UPDATE_FEED_URL));
    options.currentVersion = QStringLiteral(KORVANE_VERSION);
    return options;
}

UpdateChecker::UpdateChecker(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_network(new QNetworkAccessManager(this))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { fail(AppTexts::updateServerTimedOut()); });
}

UpdateChecker::~UpdateChecker()
{
    if (m_reply) {
        // Disconnecting first keeps the abort's finished signal from calling into the object being
        // destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void UpdateChecker::check()
{
    if (m_reply)
        return;
    // With no built-in feed the check finishes at once without touching the network.
    if (!hasFeed()) {
        Q_EMIT finished(UpdateCheckResult::noFeed());
        return;
    }
    // An invalid or non-https address fails at once, before any request exists.
    if (!m_options.feedURL.isValid() || m_options.feedURL.scheme() != QStringLiteral("https")) {
        Q_EMIT finished(UpdateCheckResult::failed(AppTexts::updateFeedNotHttps()));
        return;
    }

    QNetworkRequest request(m_options.feedURL);
    // Refuses a redirect from https to http; redirects between https addresses are followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    // Extra authorities are added to the default ones rather than replacing them.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!m_options.extraCertificateAuthorities.isEmpty())
        tls.addCaCertificates(m_options.extraCertificateAuthorities);
    request.setSslConfiguration(tls);

    // Per-check state is reset here, since an earlier check may have left a body, a failure or the
    // cancel flag behind.
    m_body.clear();
    m_failure.reset();
    m_cancelled = false;
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &UpdateChecker::checkDeclaredSize);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateChecker::readBody);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateChecker::replyFinished);
    // The deadline covers the whole check; on timeout fail aborts the reply.
    m_deadline.start(m_options.timeout);
}

void UpdateChecker::cancel()
{
    if (!m_reply)
        return;
    // m_cancelled makes replyFinished drop the result, while the abort still leads to that slot so
    // the reply is cleaned up.
    m_cancelled = true;
    m_reply->abort();
}

void UpdateChecker::checkDeclaredSize()
{
    if (!m_reply)
        return;
    // A redirect's own body is never read, so only the answer that is read counts.
    if (m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return;
    const QVariant declared = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // A declared length over the cap fails before any of the body arrives.
    if (declared.isValid() && declared.toLongLong() > maximumFeedSize)
        fail(AppTexts::updateFeedTooLarge());
}

void UpdateChecker::readBody()
{
    if (!m_reply)
        return;
    // The declared length may be absent or false: the bytes that arrive are what counts.
    m_body += m_reply->read(maximumFeedSize + 1 - m_body.size());
    if (m_body.size() > maximumFeedSize)
        fail(AppTexts::updateFeedTooLarge());
}

void UpdateChecker::fail(const QString &reason)
{
    // Only the first reason is kept; a later one, such as the timeout after a size failure, is
    // ignored.
    if (!m_reply || m_failure)
        return;
    m_failure = reason;
    // Emits finished before it returns.
    m_reply->abort();
}

void UpdateChecker::replyFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    m_deadline.stop();
    // m_reply is cleared before finished is emitted, so a slot connected to finished can start a
    // new check.
    m_reply = nullptr;
    reply->disconnect(this);
    // deleteLater, because this runs inside the reply's own finished signal.
    reply->deleteLater();
    if (m_cancelled)
        return;
    const UpdateCheckResult result = resultOf(reply);
    m_body.clear();
    Q_EMIT finished(result);
}

UpdateCheckResult UpdateChecker::resultOf(QNetworkReply *reply) const
{
    // A recorded failure comes before the reply's error, which after fail's abort reflects only
    // the abort.
    if (m_failure)
        return UpdateCheckResult::failed(*m_failure);
    if (reply->error() == QNetworkReply::InsecureRedirectError)
        return UpdateCheckResult::failed(AppTexts::updateInsecureRedirect());
    if (reply->error() != QNetworkReply::NoError)
        return UpdateCheckResult::failed(reply->errorString());

    QByteArray body = m_body;
    // Bytes still buffered in the reply when it finishes are added under the same cap.
    body += reply->read(maximumFeedSize + 1 - body.size());
    if (body.size() > maximumFeedSize)
        return UpdateCheckResult::failed(AppTexts::updateFeedTooLarge());

    const std::variant<UpdateFeed, QString> parsed = UpdateFeed::parse(body);
    if (const QString *reason = std::get_if<QString>(&parsed))
        return UpdateCheckResult::failed(*reason);
    const UpdateFeed &feed = std::get<UpdateFeed>(parsed);
    // Only a strictly newer feed version counts as available; an equal or older one reports the
    // running version as up to date.
    if (UpdateFeed::compareVersions(feed.version, m_options.currentVersion) > 0)
        return UpdateCheckResult::available(feed.version, feed.pageURL);
    return UpdateCheckResult::upToDate(m_options.currentVersion);
}
