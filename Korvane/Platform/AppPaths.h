#pragma once

#include <QString>

// Where Korvane keeps its files and finds its tools. Every location can be moved through the environment so
// that tests and packagers can run it elsewhere.
namespace AppPaths {

inline constexpr const char *bundleIdentifier = "org.vantrel.Korvane";
inline constexpr const char *credentialsService = "org.vantrel.Korvane.credentials";

// $KORVANE_DATA_DIR, else $XDG_DATA_HOME/Korvane, else ~/.local/share/Korvane.
QString dataDirectory();
// $KORVANE_ASKPASS_DIR, else $XDG_RUNTIME_DIR/Korvane/askpass when the runtime folder is usable,
// else $XDG_CACHE_HOME/Korvane/askpass (default ~/.cache/Korvane/askpass).
QString askpassDirectory();
// $KORVANE_SSH, else /usr/bin/ssh.
QString sshExecutable();
// $KORVANE_SSH_KEYSCAN, else /usr/bin/ssh-keyscan.
QString sshKeyscanExecutable();

// True when `path` is a real folder (not a link) owned by the current user and closed to group and others.
bool isPrivateDirectory(const QString &path);

} // namespace AppPaths
