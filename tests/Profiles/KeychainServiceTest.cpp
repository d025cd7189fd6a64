/*
 * Tests KeychainService, which keeps string secrets per account name under a service name in the
 * Secret Service, and KeychainError, whose factory values carry a German user text and a debug
 * name. Account names come from passwordAccount and passphraseAccount on a profile UUID.
 * setSecret, secret and deleteSecret run against the live session keyring, and
 * SecretServiceHelpers inspects stored items, plants raw bytes, locks the default collection or
 * removes the session bus. Failures arrive as thrown KeychainError values, which keychainErrorOf
 * catches so they can be compared by equality.
 */
#include "Korvane/Profiles/KeychainService.h"

#include "Korvane/Profiles/KeychainError.h"
#include "support/SecretServiceHelpers.h"

#include <QProcess>
#include <gmock/gmock.h>

using SecretServiceHelpers::items;

// Lets gtest print a KeychainError in failure messages by its debugDescription text, such as
// unhandledStatus(-25293).
void PrintTo(const KeychainError &error, std::ostream *os)
{
    *os << error.debugDescription().toStdString();
}

namespace {

// The account name that passwordAccount yields for the UUID parsed in the first test; it is shared
// by every test below.
const QString account = QStringLiteral("profile.0E8A3C4D-1B2F-4A5E-9C7D-112233445566.password");

// Runs operation and returns the KeychainError it throws, so EXPECT_EQ can compare it with a
// factory value. If nothing is thrown, it throws std::runtime_error, which gtest reports as a
// failure. Any other exception type passes through unchanged.
template<typename Operation> KeychainError keychainErrorOf(Operation operation)
{
    try {
        operation();
    } catch (const KeychainError &error) {
        return error;
    }
    throw std::runtime_error("no KeychainError was thrown");
}

} // namespace

TEST(KeychainService, AccountNamesUseTheUpperCaseUuid)
{
    // The UUID is parsed from lower-case text, yet the account names carry it in upper case
    // between the "profile." prefix and the ".password" or ".passphrase" suffix.
    const QUuid id = QUuid::fromString(QStringLiteral("0e8a3c4d-1b2f-4a5e-9c7d-112233445566"));
    EXPECT_EQ(KeychainService::passwordAccount(id),
              QStringLiteral("profile.0E8A3C4D-1B2F-4A5E-9C7D-112233445566.password"));
    EXPECT_EQ(KeychainService::passphraseAccount(id),
              QStringLiteral("profile.0E8A3C4D-1B2F-4A5E-9C7D-112233445566.passphrase"));
    EXPECT_EQ(KeychainService().service(), QStringLiteral("org.vantrel.Korvane.credentials"));
}

TEST(KeychainService, ErrorTexts)
{
    // unhandledStatus keeps its numeric status, which appears in both the user text and the debug
    // name; what() returns the same text as errorDescription.
    EXPECT_EQ(KeychainError::unhandledStatus(-25293).errorDescription(),
              QStringLiteral("Schlüsselbund-Fehler -25293."));
    EXPECT_EQ(KeychainError::unhandledStatus(-25293).debugDescription(), QStringLiteral("unhandledStatus(-25293)"));
    EXPECT_EQ(KeychainError::invalidSecret().errorDescription(),
              QStringLiteral("Das Geheimnis konnte nicht kodiert werden."));
    EXPECT_EQ(KeychainError::unexpectedData().errorDescription(),
              QStringLiteral("Der Schlüsselbund hat unerwartete Daten zurückgegeben."));
    EXPECT_EQ(KeychainError::locked().debugDescription(), QStringLiteral("locked"));
    EXPECT_EQ(KeychainError::serviceUnavailable().debugDescription(), QStringLiteral("serviceUnavailable"));
    EXPECT_STREQ(KeychainError::unexpectedData().what(), "Der Schlüsselbund hat unerwartete Daten zurückgegeben.");
}

TEST(KeychainService, AnAccountNeverWrittenHasNoSecret)
{
    // An item that was never written reads as std::nullopt, not as an error or an empty string.
    EXPECT_EQ(KeychainService().secret(account), std::nullopt);
}

// Writing twice to one account must replace the item rather than add a second one, and the item is
// labelled with the account name. The value must also be found by the secret-tool lookup command
// through the service and account attributes, and non-ASCII text and the emoji must survive as
// UTF-8.
TEST(KeychainService, WritesOneItemThatOtherProgramsFindAndOverwritesIt)
{
    const KeychainService keychain;
    keychain.setSecret(QStringLiteral("erstes Geheimnis"), account);
    keychain.setSecret(QStringLiteral("zweites Geheimnis äöü 🔑"), account);

    EXPECT_EQ(keychain.secret(account), QStringLiteral("zweites Geheimnis äöü 🔑"));
    const QList<SecretServiceHelpers::ItemInfo> stored = items(keychain.service(), account);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().label, account);

    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"),
                                                 keychain.service(), QStringLiteral("account"), account});
    // Gives the external lookup ten seconds; if it hangs, only this assertion fails.
    ASSERT_TRUE(lookup.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(lookup.readAllStandardOutput()), QStringLiteral("zweites Geheimnis äöü 🔑"));
}

// An empty QString is still stored as an item, so secret returns an engaged optional holding an
// empty string, and callers can tell an empty secret from none.
TEST(KeychainService, AnEmptySecretIsStoredNotAbsent)
{
    const KeychainService keychain;
    keychain.setSecret(QString(), account);
    EXPECT_EQ(keychain.secret(account), QString());
    EXPECT_TRUE(keychain.secret(account).has_value());
}

// A leading byte-order mark, a tab and a newline must be neither stripped nor normalized on the
// way in or out.
TEST(KeychainService, ABomAndControlCharactersSurviveUnchanged)
{
    const KeychainService keychain;
    const QString secret = QStringLiteral("\uFEFFa\tb\nc");
    keychain.setSecret(secret, account);
    EXPECT_EQ(keychain.secret(account), secret);
}

// After deletion the item is gone from the keyring itself, and deleting an account that has no
// item is a no-op rather than an error.
TEST(KeychainService, DeleteRemovesTheItemAndAMissingItemIsNoError)
{
    const KeychainService keychain;
    keychain.setSecret(QStringLiteral("geheim"), account);
    keychain.deleteSecret(account);
    EXPECT_EQ(keychain.secret(account), std::nullopt);
    EXPECT_TRUE(items(keychain.service(), account).isEmpty());
    EXPECT_NO_THROW(keychain.deleteSecret(account));
}

// Items are matched by service as well as account: another service with the same account name
// neither reads nor deletes this service's item.
TEST(KeychainService, ServicesDoNotSeeEachOthersItems)
{
    const KeychainService mine;
    const KeychainService other(QStringLiteral("org.example.other"));
    mine.setSecret(QStringLiteral("meins"), account);
    EXPECT_EQ(other.secret(account), std::nullopt);
    other.deleteSecret(account);
    EXPECT_EQ(mine.secret(account), QStringLiteral("meins"));
}

TEST(KeychainService, BytesThatAreNotUtf8AreUnexpectedData)
{
    const KeychainService keychain;
    // Plants bytes that are not valid UTF-8; the length of 9 counts the two leading bytes, the
    // space and "geheim". Reading them must throw unexpectedData rather than return a lossy
    // string.
    SecretServiceHelpers::storeBytes(keychain.service(), account, QByteArray("\xff\xfe geheim", 9));
    EXPECT_EQ(keychainErrorOf([&] { keychain.secret(account); }), KeychainError::unexpectedData());
}

TEST(KeychainService, ASecretWithoutUtf8FormIsRefusedAndNothingIsStored)
{
    const KeychainService keychain;
    // A lone high surrogate 0xD800 has no UTF-8 form. setSecret must refuse it with invalidSecret
    // before writing, so no item exists afterwards.
    const QString unpaired = QStringLiteral("ab") + QChar(0xD800);
    EXPECT_EQ(keychainErrorOf([&] { keychain.setSecret(unpaired, account); }), KeychainError::invalidSecret());
    EXPECT_TRUE(items(keychain.service(), account).isEmpty());
}

// With the default collection locked, every operation throws locked. This holds both for an
// account that has an item and for one that has none, so a locked keyring is never read as a
// missing secret. The existing item stays and is marked locked, and no item is created for the
// other account.
TEST(KeychainService, ALockedKeyringIsAnErrorNeverAMissingSecret)
{
    const KeychainService keychain;
    const QString otherAccount = QStringLiteral("profile.0E8A3C4D-1B2F-4A5E-9C7D-112233445566.passphrase");
    keychain.setSecret(QStringLiteral("geheim"), account);
    SecretServiceHelpers::lockDefaultCollection();

    EXPECT_EQ(keychainErrorOf([&] { keychain.secret(account); }), KeychainError::locked());
    EXPECT_EQ(keychainErrorOf([&] { keychain.secret(otherAccount); }), KeychainError::locked());
    EXPECT_EQ(keychainErrorOf([&] { keychain.setSecret(QStringLiteral("neu"), account); }), KeychainError::locked());
    EXPECT_EQ(keychainErrorOf([&] { keychain.setSecret(QStringLiteral("neu"), otherAccount); }),
              KeychainError::locked());
    EXPECT_EQ(keychainErrorOf([&] { keychain.deleteSecret(account); }), KeychainError::locked());
    EXPECT_EQ(keychainErrorOf([&] { keychain.deleteSecret(otherAccount); }), KeychainError::locked());

    const QList<SecretServiceHelpers::ItemInfo> stored = items(keychain.service(), account);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored.first().locked);
    EXPECT_TRUE(items(keychain.service(), otherAccount).isEmpty());
    EXPECT_EQ(KeychainError::locked().errorDescription(),
              QStringLiteral("Der Schlüsselbund ist gesperrt. Entsperre ihn und versuche es erneut."));
}

TEST(KeychainService, WithoutASecretServiceEveryOperationFails)
{
    // With the session bus gone, no Secret Service can be reached, and each of the three
    // operations throws serviceUnavailable.
    SecretServiceHelpers::removeSessionBus();
    const KeychainService keychain;
    EXPECT_EQ(keychainErrorOf([&] { keychain.secret(account); }), KeychainError::serviceUnavailable());
    EXPECT_EQ(keychainErrorOf([&] { keychain.setSecret(QStringLiteral("geheim"), account); }),
              KeychainError::serviceUnavailable());
    EXPECT_EQ(keychainErrorOf([&] { keychain.deleteSecret(account); }), KeychainError::serviceUnavailable());
    EXPECT_EQ(KeychainError::serviceUnavailable().errorDescription(),
              QStringLiteral("Der Schlüsselbund-Dienst (Secret Service) ist nicht erreichbar."));
}
