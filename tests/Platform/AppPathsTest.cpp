/*
 * Checks how AppPaths derives folders from the environment. The data folder follows XDG_DATA_HOME;
 * KORVANE_DATA_DIR overrides it with its trailing slash dropped; a relative XDG_DATA_HOME falls
 * back to ~/.local/share. The ssh tools default to /usr/bin, and the keyscan path can be
 * overridden. The askpass folder sits in XDG_RUNTIME_DIR only while that folder has mode 0700, and
 * otherwise moves to XDG_CACHE_HOME. The steps change process environment variables, so their
 * order matters.
 */
#include "Korvane/Platform/AppPaths.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(AppPaths, FoldersFollowTheXdgVariablesAndOverrides)
{
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    EXPECT_EQ(AppPaths::dataDirectory(), dataHome + QStringLiteral("/Korvane"));
    qputenv("KORVANE_DATA_DIR", "/tmp/korvane-elsewhere/");
    EXPECT_EQ(AppPaths::dataDirectory(), QStringLiteral("/tmp/korvane-elsewhere"));
    qunsetenv("KORVANE_DATA_DIR");
    // A relative XDG_DATA_HOME is not used; the home fallback applies instead.
    qputenv("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(AppPaths::dataDirectory(), QDir::homePath() + QStringLiteral("/.local/share/Korvane"));

    EXPECT_EQ(AppPaths::sshExecutable(), QStringLiteral("/usr/bin/ssh"));
    EXPECT_EQ(AppPaths::sshKeyscanExecutable(), QStringLiteral("/usr/bin/ssh-keyscan"));
    qputenv("KORVANE_SSH_KEYSCAN", "/opt/fake-keyscan");
    EXPECT_EQ(AppPaths::sshKeyscanExecutable(), QStringLiteral("/opt/fake-keyscan"));
}

TEST(AppPaths, AskpassFolderUsesTheRuntimeFolderOnlyWhenItIsPrivate)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    EXPECT_EQ(AppPaths::askpassDirectory(), runtime + QStringLiteral("/Korvane/askpass"));

    ::chmod(QFile::encodeName(runtime).constData(), 0755);
    // After the chmod to 0755 others can read the runtime folder, so the cache folder is chosen.
    EXPECT_EQ(AppPaths::askpassDirectory(),
              qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Korvane/askpass"));
    ::chmod(QFile::encodeName(runtime).constData(), 0700);

    // Without the variable the cache folder is used as well; the variable is then set back for
    // later tests.
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(AppPaths::askpassDirectory(),
              qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Korvane/askpass"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
}
