#pragma once

#include <optional>
#include <sys/resource.h>

// The soft limit of open descriptors. The tunnels raise it for their many connections; every program Korvane starts
// (ssh, ssh-keyscan, xdg-open and the browser or mail program behind it) gets the limit back that Korvane started
// with, which is what those programs expect and what a select() loop among them can live with.
namespace DescriptorLimit {

struct Raised {
    rlim_t before = 0;
    rlim_t after = 0;
};

// Raises the process's soft RLIMIT_NOFILE to its hard limit, once. The limit of before is then set again in every
// child of fork() (a fork handler does it before the child runs anything, for the children of Qt's startDetached()
// and of our own forks); children started another way call restoreInChild(). Returns the two values when it raised
// the limit, none when it was at the hard limit already or could not be changed.
std::optional<Raised> raiseToHardLimit();

// Sets the soft limit of before raiseToHardLimit() in the calling process; does nothing when it was never raised.
// Async-signal-safe: for a child between its start and exec, as QProcess's child process modifier (QProcess starts
// its children without the fork handlers).
void restoreInChild() noexcept;

} // namespace DescriptorLimit
