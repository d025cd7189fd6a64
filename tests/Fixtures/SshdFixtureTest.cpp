/*
 * Checks the private test sshd with OpenSSH's own tools rather than with the application's code.
 * ssh-keyscan must report exactly three host key types, and each fingerprint computed from the
 * scanned key must match what ssh-keygen prints for the matching host key file. Logins by Ed25519
 * key and by password each have to run a remote command and exit with 0. run starts every tool
 * with no stdin and a 30-second limit, and sshOptions keeps host-key prompts and the known-hosts
 * file out of the way.
 */
#include "support/SshdEnvironment.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Stdin is the null device, so ssh can never sit waiting on typed input. On failure or timeout the
// exit code is whatever QProcess reports and the output may be empty, so callers check both. Only
// stdout is returned, decoded as UTF-8.
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr,
            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    process.waitForFinished(30000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QStringList sshOptions(const SshdEnvironment &sshd)
{
    // With no strict checking and /dev/null as the known-hosts file, the fixture's host keys are
    // neither asked about nor recorded. LogLevel=ERROR keeps warnings out of the output the tests
    // compare.
    return {QStringLiteral("-p"), QString::number(sshd.port),
            QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
            QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"),
            QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR")};
}

} // namespace

TEST(SshdFixture, KeyscanPrintsTheThreeHostKeysWithTheirFingerprints)
{
    KORVANE_REQUIRE_SSHD(sshd);
    const QString output =
        run(QStringLiteral("/usr/bin/ssh-keyscan"),
            {QStringLiteral("-T"), QStringLiteral("5"), QStringLiteral("-p"), QString::number(sshd.port), sshd.host});
    QMap<QString, QString> fingerprintByType;
    // Each keyscan line reads "host type base64-key". The key blob's SHA-256 is encoded in base64
    // with the '=' padding removed, which gives OpenSSH's "SHA256:..." form: a 32-byte digest
    // yields 44 base64 characters ending in one '=', so 43 remain. Comment lines would fail the
    // field-count check.
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '));
        ASSERT_GE(fields.size(), 3) << line.toStdString();
        const QByteArray blob = QByteArray::fromBase64(fields.at(2).toLatin1());
        const QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toBase64();
        fingerprintByType.insert(fields.at(1),
                                 QStringLiteral("SHA256:") + QString::fromLatin1(digest).remove(QLatin1Char('=')));
    }
    // Keyed by type, so a repeated type would collapse into one entry and fail this count.
    ASSERT_EQ(fingerprintByType.size(), 3);

    const QList<std::pair<QString, QString>> keys = {{QStringLiteral("ssh-ed25519"), sshd.hostKeyEd25519},
                                                     {QStringLiteral("ecdsa-sha2-nistp256"), sshd.hostKeyEcdsa},
                                                     {QStringLiteral("ssh-rsa"), sshd.hostKeyRsa}};
    for (const auto &[type, file] : keys) {
        // ssh-keygen -lf prints the bit count, then the fingerprint, then the comment and type, so
        // field 1 is the fingerprint.
        const QStringList fields =
            run(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-lf"), file}).split(QLatin1Char(' '));
        ASSERT_GE(fields.size(), 2);
        EXPECT_EQ(fingerprintByType.value(type), fields.at(1)) << type.toStdString();
    }
}

TEST(SshdFixture, KeyAndPasswordLoginsWork)
{
    KORVANE_REQUIRE_SSHD(sshd);
    int exitCode = -1;
    QStringList keyArguments = sshOptions(sshd);
    // BatchMode=yes makes a rejected key fail at once instead of falling back to a prompt.
    keyArguments << QStringLiteral("-o") << QStringLiteral("BatchMode=yes") << QStringLiteral("-i")
                 << sshd.clientKeyEd25519 << sshd.keyUser + QLatin1Char('@') + sshd.host
                 << QStringLiteral("echo key-ok");
    EXPECT_EQ(run(QStringLiteral("/usr/bin/ssh"), keyArguments, &exitCode).trimmed(), QStringLiteral("key-ok"));
    EXPECT_EQ(exitCode, 0);

    QTemporaryDir folder;
    const QString askpass = folder.filePath(QStringLiteral("askpass"));
    QFile script(askpass);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script prints the password from an environment variable, so the password itself is never
    // written into the file.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$FIXTURE_PASSWORD\"\n");
    script.close();
    // Owner-only permissions; the execute bit is what lets ssh run it as its askpass program.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSH_ASKPASS"), askpass);
    // With "force", ssh uses the askpass program even without a display or a terminal.
    environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    environment.insert(QStringLiteral("FIXTURE_PASSWORD"), sshd.password);
    QStringList passwordArguments = sshOptions(sshd);
    // Turning public keys off makes the password the only way in; "id -un" prints the name of the
    // user that logged in.
    passwordArguments << QStringLiteral("-o") << QStringLiteral("PubkeyAuthentication=no")
                      << sshd.passwordUser + QLatin1Char('@') + sshd.host << QStringLiteral("id -un");
    EXPECT_EQ(run(QStringLiteral("/usr/bin/ssh"), passwordArguments, &exitCode, environment).trimmed(),
              sshd.passwordUser);
    EXPECT_EQ(exitCode, 0);
}
