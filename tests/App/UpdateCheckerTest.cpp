// The update check against a real HTTPS server on loopback, and the rules it reads a feed by.
#include "Korvane/App/UpdateChecker.h"

#include "FeedServer.h"
#include "Korvane/App/AppTexts.h"
#include "Korvane/App/UpdateFeed.h"
#include "support/WaitUntil.h"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <optional>

using Kind = UpdateCheckResult::Kind;
using namespace std::chrono_literals;

// Lets gtest print a Kind by name in failed EXPECT_EQ messages instead of its raw value. An
// enumerator without a case here would print nothing.
inline void PrintTo(Kind kind, std::ostream *os)
{
    switch (kind) {
    case Kind::noFeed:
        *os << "noFeed";
        return;
    case Kind::upToDate:
        *os << "upToDate";
        return;
    case Kind::available:
        *os << "available";
        return;
    case Kind::failed:
        *os << "failed";
        return;
    }
}

namespace {

// The version every checker in these tests claims to run. Announced versions equal to it or older
// must come back as upToDate, carrying this version.
const QString runningVersion = QStringLiteral("0.4.2");
const QString downloadPage = QStringLiteral("https://downloads.example.org/korvane");

// Connects before calling check, so a result emitted during check itself is caught too. The
// checker is the context object, so the lambda goes with it. An empty optional means no finished
// came within 60 s, and every finished check must no longer report isChecking.
std::optional<UpdateCheckResult> runCheck(UpdateChecker &checker)
{
    std::optional<UpdateCheckResult> result;
    QObject::connect(&checker, &UpdateChecker::finished, &checker,
                     [&](const UpdateCheckResult &outcome) { result = outcome; });
    checker.check();
    waitUntil([&] { return result.has_value(); }, 60000);
    EXPECT_FALSE(checker.isChecking());
    return result;
}

// Hands the checker the test server's authority as an extra CA. Without it the server's
// certificate is refused, as the test for untrusted certificates shows.
UpdateChecker::Options trusting(const FeedServer &server, const QUrl &feed)
{
    UpdateChecker::Options options;
    options.feedURL = feed;
    options.currentVersion = runningVersion;
    options.extraCertificateAuthorities = server.authority();
    return options;
}

// Valid JSON of exactly `size` bytes announcing a newer version.
QByteArray paddedFeed(qsizetype size)
{
    // The base feed has an empty padding string; its last two bytes are the closing quote and
    // brace.
    QByteArray feed = "{\"version\": \"9.0\", \"url\": \"" + downloadPage.toUtf8() + "\", \"padding\": \"\"}";
    // Inserts the missing bytes inside the padding quotes, so the result is still valid JSON and
    // exactly `size` bytes long. For a base of L bytes and size 65536, it inserts 65536 - L 'x'
    // bytes. `size` must be at least L.
    feed.insert(feed.size() - 2, QByteArray(size - feed.size(), 'x'));
    return feed;
}

} // namespace

// Parts compare as numbers, not text: "0.10" beats "0.9". A missing part counts as zero, so "1.2"
// equals "1.2.0", and "1.02" equals "1.2". The thirty-digit row shows that parts beyond any
// integer width still compare correctly.
TEST(UpdateFeed, VersionsAreDottedNumbersComparedAsNumbers)
{
    struct Case {
        const char *left;
        const char *right;
        std::strong_ordering order;
    };
    const Case cases[] = {
        {"0.5.0", "0.4.2", std::strong_ordering::greater},
        {"0.10", "0.9", std::strong_ordering::greater},
        {"0.4.10", "0.4.9", std::strong_ordering::greater},
        {"1.2", "1.2.0", std::strong_ordering::equal},
        {"1.02", "1.2", std::strong_ordering::equal},
        {"1", "1.0.0.1", std::strong_ordering::less},
        {"10", "9.99.99", std::strong_ordering::greater},
        {"0.4.1", "0.4.2", std::strong_ordering::less},
        {"123456789012345678901234567890", "123456789012345678901234567889", std::strong_ordering::greater},
    };
    for (const Case &c : cases) {
        const QString left = QString::fromLatin1(c.left);
        const QString right = QString::fromLatin1(c.right);
        EXPECT_TRUE(UpdateFeed::compareVersions(left, right) == c.order) << c.left << " vs " << c.right;
        // `0 <=> c.order` flips the expected order, so greater becomes less and equal stays equal.
        // Each pair is thereby checked in both directions.
        EXPECT_TRUE(UpdateFeed::compareVersions(right, left) == 0 <=> c.order) << c.right << " vs " << c.left;
    }

    for (const char *valid : {"1", "0.10.2", "2024.1.0"})
        EXPECT_TRUE(UpdateFeed::isValidVersion(QString::fromUtf8(valid))) << valid;
    // Only ASCII digits separated by single dots are valid. Empty parts, prefixes and suffixes,
    // surrounding whitespace, commas and non-ASCII digits are all refused.
    for (const char *invalid : {"", "1.", ".1", "1..2", "v1.2", "1.2-beta", "1.2 ", " 1.2", "1,2", "١.٢", "1.2\n"})
        EXPECT_FALSE(UpdateFeed::isValidVersion(QString::fromUtf8(invalid))) << invalid;
}

// Reasons are checked in order of their cause. Anything that is not a JSON object (truncated, an
// array, empty, HTML) is "not JSON". A missing, numeric or suffixed version is "without version".
// A missing url, a non-https scheme, an empty host or angle brackets in the page make "not https".
// Extra keys such as "notes" are ignored.
TEST(UpdateFeed, OnlyAVersionAndAnHttpsPageMakeAFeed)
{
    struct Case {
        const char *json;
        QString reason; // empty: a feed
    };
    const Case cases[] = {
        {R"({"version": "1.2.0", "url": "https://example.org/download"})", {}},
        {R"({"version": "1.2.0", "url": "https://example.org/download", "notes": "neu"})", {}},
        {R"({"version": "1.2.0", "url": "https://example.org/download")", AppTexts::updateFeedNotJSON()},
        {R"(["1.2.0", "https://example.org/download"])", AppTexts::updateFeedNotJSON()},
        {"", AppTexts::updateFeedNotJSON()},
        {"<html>Wartung</html>", AppTexts::updateFeedNotJSON()},
        {R"({"url": "https://example.org/download"})", AppTexts::updateFeedWithoutVersion()},
        {R"({"version": 1.2, "url": "https://example.org/download"})", AppTexts::updateFeedWithoutVersion()},
        {R"({"version": "1.2.0-rc1", "url": "https://example.org/download"})", AppTexts::updateFeedWithoutVersion()},
        {R"({"version": "1.2.0"})", AppTexts::updatePageNotHttps()},
        {R"({"version": "1.2.0", "url": "http://example.org/download"})", AppTexts::updatePageNotHttps()},
        {R"j({"version": "1.2.0", "url": "javascript:alert(1)"})j", AppTexts::updatePageNotHttps()},
        {R"({"version": "1.2.0", "url": "file:///etc/passwd"})", AppTexts::updatePageNotHttps()},
        {R"({"version": "1.2.0", "url": "https:///download"})", AppTexts::updatePageNotHttps()},
        {R"({"version": "1.2.0", "url": "https://example.org/<b>neu</b>"})", AppTexts::updatePageNotHttps()},
    };
    for (const Case &c : cases) {
        const auto parsed = UpdateFeed::parse(QByteArray(c.json));
        // An empty reason marks a row that must parse into a feed carrying the same version and
        // page.
        if (c.reason.isEmpty()) {
            ASSERT_TRUE(std::holds_alternative<UpdateFeed>(parsed)) << c.json;
            EXPECT_EQ(std::get<UpdateFeed>(parsed).version, QStringLiteral("1.2.0"));
            EXPECT_EQ(std::get<UpdateFeed>(parsed).pageURL, QUrl(QStringLiteral("https://example.org/download")));
        } else {
            ASSERT_TRUE(std::holds_alternative<QString>(parsed)) << c.json;
            EXPECT_EQ(std::get<QString>(parsed), c.reason) << c.json;
        }
    }
}

// "0.10.0" is textually smaller than "0.4.2" but numerically newer, so a text comparison would
// fail here.
TEST(UpdateChecker, ANewerVersionIsAvailableWithItsPage)
{
    FeedServer server;
    server.put(QStringLiteral("feed.json"), feedJSON(QStringLiteral("0.10.0"), downloadPage));
    UpdateChecker checker(trusting(server, server.feed(QStringLiteral("feed.json"))));
    const auto result = runCheck(checker);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Kind::available) << result->failureReason.toStdString();
    EXPECT_EQ(result->version, QStringLiteral("0.10.0"));
    EXPECT_EQ(result->pageURL, QUrl(downloadPage));
}

TEST(UpdateChecker, TheSameOrAnOlderVersionIsUpToDate)
{
    FeedServer server;
    for (const char *announced : {"0.4.2", "0.4.2.0", "0.4.1", "0.3.99"}) {
        server.put(QStringLiteral("feed.json"), feedJSON(QString::fromLatin1(announced), downloadPage));
        UpdateChecker checker(trusting(server, server.feed(QStringLiteral("feed.json"))));
        const auto result = runCheck(checker);
        ASSERT_TRUE(result) << announced;
        EXPECT_EQ(result->kind, Kind::upToDate) << announced << ": " << result->failureReason.toStdString();
        EXPECT_EQ(result->version, runningVersion) << announced;
    }
}

TEST(UpdateChecker, FollowsARedirectToAnotherHttpsAddress)
{
    FeedServer server;
    server.put(QStringLiteral("feed.json"), feedJSON(QStringLiteral("1.0"), downloadPage));
    // The redirect target is percent-encoded because it is passed as a query value.
    const QUrl redirect =
        server.url(QStringLiteral("/redirect?to=") +
                   QString::fromLatin1(QUrl::toPercentEncoding(server.feed(QStringLiteral("feed.json")).toString())));
    UpdateChecker checker(trusting(server, redirect));
    const auto result = runCheck(checker);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Kind::available) << result->failureReason.toStdString();
}

// Per the case names, the size limit holds whether or not the answer declares its size. A feed of
// exactly maximumFeedSize is still accepted, so the limit is inclusive. The 8 MiB case must fail
// for its size, not by running into the timeout.
TEST(UpdateChecker, FeedsAndAnswersThatMustNotBeTrustedFail)
{
    FeedServer server;
    server.put(QStringLiteral("http-page.json"),
               feedJSON(QStringLiteral("1.0"), QStringLiteral("http://example.org/")));
    server.put(QStringLiteral("not-json.json"), "<html><body>Wartung</body></html>");
    server.put(QStringLiteral("too-large.json"), paddedFeed(UpdateChecker::maximumFeedSize + 1));
    server.put(QStringLiteral("largest.json"), paddedFeed(UpdateChecker::maximumFeedSize));
    server.put(QStringLiteral("huge.json"), paddedFeed(8 * 1024 * 1024));
    // An http address on the server's own port. It is used both as a redirect target and as a feed
    // address, to tell the two refusals apart.
    const QString plainFeed =
        QStringLiteral("http://127.0.0.1:") + QString::number(server.port()) + QStringLiteral("/files/http-page.json");

    struct Case {
        const char *name;
        QUrl feed;
        QString reason; // empty: the check succeeds
    };
    // Each row gets a fresh checker; a row with an empty reason must end as available.
    const Case cases[] = {
        {"the page is not https", server.feed(QStringLiteral("http-page.json")), AppTexts::updatePageNotHttps()},
        {"invalid JSON", server.feed(QStringLiteral("not-json.json")), AppTexts::updateFeedNotJSON()},
        {"one byte over 64 KiB, declared", server.feed(QStringLiteral("too-large.json")),
         AppTexts::updateFeedTooLarge()},
        {"one byte over 64 KiB, undeclared", server.url(QStringLiteral("/stream/too-large.json")),
         AppTexts::updateFeedTooLarge()},
        {"8 MiB, undeclared", server.url(QStringLiteral("/stream/huge.json")), AppTexts::updateFeedTooLarge()},
        {"exactly 64 KiB", server.url(QStringLiteral("/stream/largest.json")), {}},
        {"a redirect to http", server.url(QStringLiteral("/redirect?to=") + plainFeed),
         AppTexts::updateInsecureRedirect()},
        {"a feed address that is not https", QUrl(plainFeed), AppTexts::updateFeedNotHttps()},
    };
    for (const Case &c : cases) {
        UpdateChecker checker(trusting(server, c.feed));
        const auto result = runCheck(checker);
        ASSERT_TRUE(result) << c.name;
        if (c.reason.isEmpty()) {
            EXPECT_EQ(result->kind, Kind::available) << c.name << ": " << result->failureReason.toStdString();
        } else {
            EXPECT_EQ(result->kind, Kind::failed) << c.name;
            EXPECT_EQ(result->failureReason, c.reason) << c.name;
        }
    }
}

// Neither failure pins a text: the test's name says the reason comes from Qt, so only its presence
// is checked.
TEST(UpdateChecker, ServerErrorsAndUntrustedCertificatesFailWithQtsReason)
{
    FeedServer server;
    server.put(QStringLiteral("feed.json"), feedJSON(QStringLiteral("1.0"), downloadPage));

    UpdateChecker missing(trusting(server, server.feed(QStringLiteral("missing.json"))));
    auto result = runCheck(missing);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Kind::failed);
    EXPECT_FALSE(result->failureReason.isEmpty());

    // Without the test's authority the self-signed certificate must not be accepted.
    UpdateChecker::Options options = trusting(server, server.feed(QStringLiteral("feed.json")));
    // Dropping the extra authorities leaves only the system's, which do not include the
    // self-signed test certificate.
    options.extraCertificateAuthorities.clear();
    UpdateChecker untrusting(options);
    result = runCheck(untrusting);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Kind::failed);
    EXPECT_FALSE(result->failureReason.isEmpty());
}

// /silent never answers, so only the 300 ms timeout can end this check, and it must report its own
// timeout text.
TEST(UpdateChecker, AServerThatNeverAnswersFailsAtTheDeadline)
{
    FeedServer server;
    UpdateChecker::Options options = trusting(server, server.url(QStringLiteral("/silent")));
    options.timeout = 300ms;
    UpdateChecker checker(options);
    const auto result = runCheck(checker);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, Kind::failed);
    EXPECT_EQ(result->failureReason, AppTexts::updateServerTimedOut());
}

// Without a feedURL, finished fires synchronously within check: the spy holds one result without
// any event loop running.
TEST(UpdateChecker, WithoutAFeedItAnswersAtOnceAndAsksNoServer)
{
    UpdateChecker::Options options;
    options.currentVersion = runningVersion;
    UpdateChecker checker(options);
    EXPECT_FALSE(checker.hasFeed());
    QSignalSpy finished(&checker, &UpdateChecker::finished);
    checker.check();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.at(0).at(0).value<UpdateCheckResult>().kind, Kind::noFeed);
    EXPECT_FALSE(checker.isChecking());
}

// A silent server keeps the check running, so the second check meets one already in progress.
TEST(UpdateChecker, ACancelledCheckReportsNothing)
{
    FeedServer server;
    server.put(QStringLiteral("feed.json"), feedJSON(QStringLiteral("1.0"), downloadPage));
    UpdateChecker checker(trusting(server, server.url(QStringLiteral("/silent"))));
    QSignalSpy finished(&checker, &UpdateChecker::finished);
    checker.check();
    ASSERT_TRUE(checker.isChecking());
    checker.check(); // ignored while one runs
    checker.cancel();
    EXPECT_FALSE(checker.isChecking());
    // Gives any queued finished a chance to be delivered before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.size(), 0);
}
