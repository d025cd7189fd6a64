/*
 * Tests for the helper that writes a secret file and an askpass shell script for ssh. It covers
 * their folder, permissions and contents, how the script chooses which file to print, shell
 * escaping of paths, replacing a link planted at the secret path, and the age-based and full
 * purges. The folder is under `XDG_RUNTIME_DIR` unless `KORVANE_ASKPASS_DIR` overrides it, and it
 * falls back to `XDG_CACHE_HOME` when the runtime folder is not private. Tests that set the
 * override unset it before they end, so that later tests see the default folder.
 */
#include "Korvane/Terminal/Launch/AskpassFiles.h"

#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

namespace {

// `lstat` reports a link itself rather than its target. The mask keeps the permission, setuid,
// setgid and sticky bits and drops the file type. If `lstat` fails, the zeroed struct gives 0.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void setModified(const QString &path, qint64 secondsSinceEpoch)
{
    // Access and modification times are both set, because the purges look at the file's age.
    struct utimbuf times {
        secondsSinceEpoch, secondsSinceEpoch
    };
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Runs the script as ssh would: the prompt as its argument, optionally with the variable set.
QByteArray runScript(const QString &script, const QString &prompt, const QString &secretFileVariable = {},
                     int *exitCode = nullptr)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing any inherited value means the script takes its fallback path unless the caller
    // passes a path. A null string means unset, while an empty string would set the variable
    // empty.
    environment.remove(QStringLiteral("KORVANE_SECRET_FILE"));
    if (!secretFileVariable.isNull())
        environment.insert(QStringLiteral("KORVANE_SECRET_FILE"), secretFileVariable);
    process.setProcessEnvironment(environment);
    process.start(script, {prompt});
    // The exit code and output are read even if the script has not finished within ten seconds.
    process.waitForFinished(10000);
    if (exitCode)
        *exitCode = process.exitCode();
    return process.readAllStandardOutput();
}

const QString passwordAccount = QStringLiteral("profile.0F6A2C3E-1B2D-4C5E-8F90-A1B2C3D4E5F6.password");
const QString passphraseAccount = QStringLiteral("profile.0F6A2C3E-1B2D-4C5E-8F90-A1B2C3D4E5F6.passphrase");

} // namespace

TEST(AskpassFiles, WritesPrivateFilesWithExactBytesInTheRuntimeFolder)
{
    // The non-ASCII letter checks that the secret is written as exact UTF-8 bytes, not in some
    // other encoding.
    const AskpassFiles::Paths paths = AskpassFiles::write(QStringLiteral("pa ss wört"), passwordAccount);
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Korvane/askpass");
    EXPECT_EQ(AskpassFiles::directory(), folder);
    EXPECT_EQ(paths.secretPath, folder + QLatin1Char('/') + passwordAccount + QStringLiteral(".secret"));
    EXPECT_EQ(paths.scriptPath, folder + QLatin1Char('/') + passwordAccount + QStringLiteral(".sh"));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(paths.secretPath), 0600u);
    EXPECT_EQ(modeOf(paths.scriptPath), 0700u);
    EXPECT_EQ(contents(paths.secretPath), QStringLiteral("pa ss wört").toUtf8());
    const QByteArray expectedScript = "#!/bin/bash\n"
                                      "# Korvane askpass helper\n"
                                      "if [ -n \"$KORVANE_SECRET_FILE\" ] && [ -r \"$KORVANE_SECRET_FILE\" ]; then\n"
                                      "  cat \"$KORVANE_SECRET_FILE\"\n"
                                      "else\n"
                                      "  cat \"" +
                                      paths.secretPath.toUtf8() + "\"\nfi";
    EXPECT_EQ(contents(paths.scriptPath), expectedScript);
    // Nothing else is left behind in the folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 2);
}

TEST(AskpassFiles, ScriptPrintsTheSecretWithAndWithoutItsVariable)
{
    const AskpassFiles::Paths paths = AskpassFiles::write(QStringLiteral("a b c"), passwordAccount);
    EXPECT_EQ(runScript(paths.scriptPath, QStringLiteral("anna@host's password: ")), QByteArray("a b c"));
    // The other file is placed in the same private folder so that the script can read it.
    const QString other = QFileInfo(paths.secretPath).absolutePath() + QStringLiteral("/other");
    QFile otherFile(other);
    ASSERT_TRUE(otherFile.open(QIODevice::WriteOnly));
    otherFile.write("from variable");
    otherFile.close();
    EXPECT_EQ(runScript(paths.scriptPath, QStringLiteral("Password: "), other), QByteArray("from variable"));
    // An unreadable variable falls back to the written file.
    EXPECT_EQ(runScript(paths.scriptPath, QStringLiteral("Password: "), QStringLiteral("/nonexistent")),
              QByteArray("a b c"));
}

TEST(AskpassFiles, PassphraseScriptAnswersOnlyTheKeyPrompt)
{
    // An account ending in `.passphrase` gives a script that answers only key passphrase prompts.
    const AskpassFiles::Paths paths = AskpassFiles::write(QStringLiteral("key secret"), passphraseAccount);
    int exitCode = -1;
    EXPECT_EQ(
        runScript(paths.scriptPath, QStringLiteral("Enter passphrase for key '/home/a/.ssh/id_rsa': "), {}, &exitCode),
        QByteArray("key secret"));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(runScript(paths.scriptPath, QStringLiteral("anna@host's password: "), {}, &exitCode), QByteArray());
    // Any other prompt gets no output and a nonzero exit code, so ssh does not receive the
    // passphrase as a password.
    EXPECT_NE(exitCode, 0);
}

TEST(AskpassFiles, SecretPathIsEscapedForTheShellAndSlashesBecomeUnderscores)
{
    EXPECT_EQ(AskpassFiles::baseName(QStringLiteral("a/b/c")), QStringLiteral("a_b_c"));
    const QString tricky = QStringLiteral("/tmp/x \"$(touch pwned)\"`id`\\y");
    // Index 5 is the sixth line, the fallback `cat`. Backslash, double quote, dollar sign and
    // backtick, the characters bash still treats as special inside double quotes, each get a
    // backslash, so the path is read literally.
    EXPECT_EQ(AskpassFiles::scriptText(tricky, false).split('\n').at(5),
              QByteArray("  cat \"/tmp/x \\\"\\$(touch pwned)\\\"\\`id\\`\\\\y\""));

    // A folder with a space, a dollar sign and quotes checks that the written script still finds
    // the secret file.
    qputenv("KORVANE_ASKPASS_DIR", QFile::encodeName(QDir::homePath() + QStringLiteral("/odd $dir \"q\"")));
    const AskpassFiles::Paths paths = AskpassFiles::write(QStringLiteral("s"), QStringLiteral("x/y.password"));
    EXPECT_TRUE(paths.secretPath.endsWith(QStringLiteral("/x_y.password.secret")));
    EXPECT_EQ(runScript(paths.scriptPath, QStringLiteral("Password: ")), QByteArray("s"));
    qunsetenv("KORVANE_ASKPASS_DIR");
}

TEST(AskpassFiles, PlantedLinkIsReplacedNotFollowed)
{
    const QString folder = AskpassFiles::directory();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString victim = QDir::homePath() + QStringLiteral("/victim");
    QFile victimFile(victim);
    ASSERT_TRUE(victimFile.open(QIODevice::WriteOnly));
    victimFile.write("untouched");
    victimFile.close();
    const QString secretPath = folder + QLatin1Char('/') + passwordAccount + QStringLiteral(".secret");
    // The link is created at the exact path the next write will use for the secret.
    ASSERT_TRUE(QFile::link(victim, secretPath));

    AskpassFiles::write(QStringLiteral("secret"), passwordAccount);
    EXPECT_EQ(contents(victim), QByteArray("untouched"));
    EXPECT_FALSE(QFileInfo(secretPath).isSymLink());
    EXPECT_EQ(contents(secretPath), QByteArray("secret"));
}

TEST(AskpassFiles, AgePurgeRemovesFilesAtThreeHundredSecondsAndSparesHiddenOnes)
{
    // A fixed "now" passed to `write` makes the file ages exact instead of depending on the clock.
    const qint64 now = 1'800'000'000;
    const QDateTime nowDate = QDateTime::fromSecsSinceEpoch(now, QTimeZone::utc());
    const QString folder = AskpassFiles::directory();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QList<std::pair<QString, qint64>> files = {{QStringLiteral("old.secret"), now - 300},
                                                     {QStringLiteral("young.secret"), now - 299},
                                                     {QStringLiteral(".hidden"), now - 10000}};
    for (const auto &[name, modified] : files) {
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        setModified(file.fileName(), modified);
    }

    // A file aged exactly 300 seconds is removed, one aged 299 seconds stays, and a hidden file
    // stays at any age.
    AskpassFiles::write(QStringLiteral("s"), passwordAccount, nowDate);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/old.secret")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/young.secret")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/.hidden")));

    // The full purge removes hidden files too but keeps the folder itself.
    AskpassFiles::purgeAll();
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A user's folder that the purges could reach: a file and a subfolder with a file.
QString makeUserFolder(const QString &path)
{
    writeFile(path + QStringLiteral("/notes.txt"), "notes");
    writeFile(path + QStringLiteral("/sub/thesis.tex"), "thesis");
    // A modification time far in the past makes these files stale to any age-based purge, so only
    // the link and ownership checks can protect them.
    setModified(path + QStringLiteral("/notes.txt"), 1'000'000'000);
    setModified(path + QStringLiteral("/sub/thesis.tex"), 1'000'000'000);
    return path;
}

void expectUserFolderIntact(const QString &path)
{
    EXPECT_EQ(contents(path + QStringLiteral("/notes.txt")), QByteArray("notes")) << path.toStdString();
    EXPECT_EQ(contents(path + QStringLiteral("/sub/thesis.tex")), QByteArray("thesis")) << path.toStdString();
}

void purgeBothWays()
{
    // A "now" of four billion seconds puts every file in the user's folder past the stale age.
    AskpassFiles::purgeStale(AskpassFiles::staleAgeSeconds,
                             QDateTime::fromSecsSinceEpoch(4'000'000'000, QTimeZone::utc()));
    AskpassFiles::purgeAll();
}

TEST(AskpassFiles, PurgesNeverEnterAFolderThroughALink)
{
    // The askpass folder itself is a link to the user's folder.
    const QString userFolder = makeUserFolder(QDir::homePath() + QStringLiteral("/thesis"));
    const QString linkedFolder = QDir::homePath() + QStringLiteral("/askpass-link");
    ASSERT_TRUE(QFile::link(userFolder, linkedFolder));
    qputenv("KORVANE_ASKPASS_DIR", QFile::encodeName(linkedFolder));
    LogCapture log;
    purgeBothWays();
    qunsetenv("KORVANE_ASKPASS_DIR");
    expectUserFolderIntact(userFolder);
    // Two lines are expected, one from each purge, because each refuses the linked folder.
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Askpass purge skipped: ")), 2);

    // Inside the real folder: a link to the user's folder, a link to a file and a subfolder. The links go, what
    // they point to and the subfolder stay.
    const QString folder = AskpassFiles::directory();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(userFolder, folder + QStringLiteral("/to-folder")));
    ASSERT_TRUE(QFile::link(userFolder + QStringLiteral("/notes.txt"), folder + QStringLiteral("/to-file")));
    const QString innerFolder = makeUserFolder(folder + QStringLiteral("/inner"));
    purgeBothWays();
    expectUserFolderIntact(userFolder);
    expectUserFolderIntact(innerFolder);
    // The links themselves are removed, while their targets and the real subfolder with its old
    // files stay.
    EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/to-folder")).isSymLink());
    EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/to-file")).isSymLink());
}

TEST(AskpassFiles, PurgesLeaveAFolderOfAnotherUserAlone)
{
    const QString folder = makeUserFolder(QDir::homePath() + QStringLiteral("/foreign"));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0) << "needs root";
    qputenv("KORVANE_ASKPASS_DIR", QFile::encodeName(folder));
    LogCapture log;
    purgeBothWays();
    qunsetenv("KORVANE_ASKPASS_DIR");
    expectUserFolderIntact(folder);
    // Each purge logs a skip for a folder owned by another user instead of deleting from it.
    EXPECT_EQ(log.countStartingWith(QStringLiteral("Askpass purge skipped: ")), 2);
}

TEST(AskpassFiles, MissingFolderIsNoErrorAndIsCreatedPrivateByTheNextWrite)
{
    const QString folder = AskpassFiles::directory();
    ASSERT_FALSE(QFileInfo::exists(folder));
    // Purging a folder that does not exist is expected to do nothing and not fail.
    AskpassFiles::purgeStale();
    AskpassFiles::purgeAll();
    AskpassFiles::write(QStringLiteral("s"), passwordAccount);
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(AskpassFiles, FallsBackToTheCacheFolderWhenTheRuntimeFolderIsNotPrivate)
{
    ::chmod(QFile::encodeName(qEnvironmentVariable("XDG_RUNTIME_DIR")).constData(), 0755);
    const AskpassFiles::Paths paths = AskpassFiles::write(QStringLiteral("s"), passwordAccount);
    EXPECT_TRUE(
        paths.secretPath.startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Korvane/askpass/")));
}
