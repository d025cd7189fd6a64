/*
 * Stores a password through libsecret under a schema with "service" and "account" attributes, then
 * runs secret-tool lookup as a separate process with the same two attributes and expects the very
 * same text back, non-ASCII letters included. The test passes only when the secret reaches a
 * running keyring that other processes can read, not just this process's own libsecret state.
 */
#include <QProcess>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace {

const SecretSchema *fixtureSchema()
{
    // Static, so the returned pointer stays valid across calls. SECRET_SCHEMA_DONT_MATCH_NAME lets
    // lookups match on attributes alone, which the secret-tool lookup below depends on because it
    // names no schema. The attribute list ends with a null-named entry.
    static const SecretSchema schema = {"org.vantrel.Korvane.FixtureTest",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

} // namespace

TEST(KeyringFixture, SecretWrittenHereReadsBackInAnotherProcess)
{
    GError *error = nullptr;
    // Stored in the default collection with the label "fixture.account". The variadic attribute
    // pairs must end with nullptr, and they must match the schema's names.
    const gboolean stored =
        secret_password_store_sync(fixtureSchema(), SECRET_COLLECTION_DEFAULT, "fixture.account", "geheim äöü", nullptr,
                                   &error, "service", "fixture.service", "account", "fixture.account", nullptr);
    ASSERT_TRUE(stored) << (error ? error->message : "");

    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("fixture.service"),
                  QStringLiteral("account"), QStringLiteral("fixture.account")});
    // Ten seconds at most; a lookup that hangs fails here and is not left to block the test.
    ASSERT_TRUE(lookup.waitForFinished(10000));
    EXPECT_EQ(lookup.exitCode(), 0) << lookup.readAllStandardError().toStdString();
    // The comparison is exact, so any extra character in the tool's output, such as a line end,
    // fails it.
    EXPECT_EQ(QString::fromUtf8(lookup.readAllStandardOutput()), QStringLiteral("geheim äöü"));
}
