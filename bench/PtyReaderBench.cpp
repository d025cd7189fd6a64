// The pseudo-terminal's own limit: a reader that does nothing with the bytes. Runs a command in a new
// pseudo-terminal of 100 x 30 and reads its output into a buffer that is thrown away, until the command ends.
//   pty-reader-bench COMMAND ARGS...
#include <cerrno>
#include <cstdio>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pty-reader-bench COMMAND ARGS...\n");
        return 2;
    }
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0)
        return 1;
    if (pid == 0) {
        ::execvp(argv[1], argv + 1);
        ::_exit(127);
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t count = ::read(master, buffer.data(), buffer.size());
        if (count > 0)
            continue;
        if (count < 0 && errno == EINTR)
            continue;
        break; // EIO: the child's side is closed
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
