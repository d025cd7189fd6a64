#pragma once

#include <QString>
#include <optional>

// The private sshd that CTest starts for the tests that ask for it, as its variables describe it.
struct SshdEnvironment {
    QString directory;
    QString host;
    int port = 0;
    QString hostKeyEd25519;
    QString hostKeyEcdsa;
    QString hostKeyRsa;
    QString keyUser;
    QString clientKeyEd25519;
    QString clientKeyRsa;
    QString clientKeyRsaEncrypted;
    QString clientKeyPassphrase;
    // ECDSA client keys on the three curves, unencrypted, in OpenSSH's format.
    QString clientKeyEcdsa256;
    QString clientKeyEcdsa384;
    QString clientKeyEcdsa521;
    QString passwordUser;
    QString password;
    QString passwordUserHome;
    // A user with the password and the client keys whose login shell is fish (not a POSIX shell).
    QString fishUser;
    QString fishUserHome;
    // The fixture's script, for servers derived from it.
    QString fixtureScript;

    static std::optional<SshdEnvironment> fromEnvironment()
    {
        SshdEnvironment env;
        env.port = qEnvironmentVariableIntValue("KORVANE_TEST_SSHD_PORT");
        if (env.port <= 0)
            return std::nullopt;
        env.directory = qEnvironmentVariable("KORVANE_TEST_SSHD_DIR");
        env.host = qEnvironmentVariable("KORVANE_TEST_SSHD_HOST");
        env.hostKeyEd25519 = qEnvironmentVariable("KORVANE_TEST_SSHD_HOST_KEY_ED25519");
        env.hostKeyEcdsa = qEnvironmentVariable("KORVANE_TEST_SSHD_HOST_KEY_ECDSA");
        env.hostKeyRsa = qEnvironmentVariable("KORVANE_TEST_SSHD_HOST_KEY_RSA");
        env.keyUser = qEnvironmentVariable("KORVANE_TEST_SSHD_KEY_USER");
        env.clientKeyEd25519 = qEnvironmentVariable("KORVANE_TEST_SSHD_CLIENT_KEY_ED25519");
        env.clientKeyRsa = qEnvironmentVariable("KORVANE_TEST_SSHD_CLIENT_KEY_RSA");
        env.clientKeyRsaEncrypted = qEnvironmentVariable("KORVANE_TEST_SSHD_CLIENT_KEY_RSA_ENCRYPTED");
        env.clientKeyPassphrase = qEnvironmentVariable("KORVANE_TEST_SSHD_CLIENT_KEY_PASSPHRASE");
        env.clientKeyEcdsa256 = qEnvironmentVariable("KORVANE_TEST_SSHD_CLIENT_KEY_ECDSA_256");
        env.clientKeyEcdsa384 = qEnvironmentVariable("KORVANE_TEST_SSHD_CLIENT_KEY_ECDSA_384");
        env.clientKeyEcdsa521 = qEnvironmentVariable("KORVANE_TEST_SSHD_CLIENT_KEY_ECDSA_521");
        env.passwordUser = qEnvironmentVariable("KORVANE_TEST_SSHD_PASSWORD_USER");
        env.password = qEnvironmentVariable("KORVANE_TEST_SSHD_PASSWORD");
        env.passwordUserHome = qEnvironmentVariable("KORVANE_TEST_SSHD_PASSWORD_USER_HOME");
        env.fishUser = qEnvironmentVariable("KORVANE_TEST_SSHD_FISH_USER");
        env.fishUserHome = qEnvironmentVariable("KORVANE_TEST_SSHD_FISH_USER_HOME");
        env.fixtureScript = qEnvironmentVariable("KORVANE_TEST_SSHD_FIXTURE");
        return env;
    }
};

// Fails the current test when the fixture is missing, so a broken set-up never looks like a pass.
#define KORVANE_REQUIRE_SSHD(variable)                                                                                 \
    const std::optional<SshdEnvironment> variable##Optional = SshdEnvironment::fromEnvironment();                      \
    ASSERT_TRUE(variable##Optional.has_value()) << "the sshd fixture is not running";                                  \
    const SshdEnvironment &variable = *variable##Optional
