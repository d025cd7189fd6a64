// A stand-in for /usr/bin/ssh inside the terminal tests. It puts its terminal in raw mode, prints a greeting, appends
// every byte it reads to the file named by --record, and reacts to commands ending in a carriage return:
// "exit N" ends with code N, "kill" ends by SIGKILL, "alt" enters the alternate screen with mouse reports on.
// ssh's escape sequence (return, tilde, full stop) ends it with the code given by --escape-exit, or is ignored
// with --escape-exit ignore. --pid FILE writes its process id; every start appends a line to --starts FILE.
#include "Korvane/Platform/DescriptorIO.h"
#include "Korvane/Platform/FileDescriptor.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

void writeAll(int fd, const std::string &text)
{
    DescriptorIO::writeFull(fd, text.data(), text.size());
}

void appendTo(const char *path, const std::string &text)
{
    if (!path)
        return;
    const FileDescriptor file(::open(path, O_WRONLY | O_CREAT | O_APPEND, 0600));
    if (file.isOpen())
        writeAll(file.get(), text);
}

} // namespace

int main(int argc, char **argv)
{
    const char *record = nullptr;
    const char *starts = nullptr;
    const char *pidFile = nullptr;
    std::string escapeExit = "255";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--record") == 0)
            record = argv[i + 1];
        else if (std::strcmp(argv[i], "--starts") == 0)
            starts = argv[i + 1];
        else if (std::strcmp(argv[i], "--pid") == 0)
            pidFile = argv[i + 1];
        else if (std::strcmp(argv[i], "--escape-exit") == 0)
            escapeExit = argv[i + 1];
    }
    appendTo(starts, "start\n");
    if (pidFile)
        appendTo(pidFile, std::to_string(::getpid()));

    termios mode{};
    if (::tcgetattr(STDIN_FILENO, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
    writeAll(STDOUT_FILENO, "fake-ssh ready\r\n");

    std::string input;
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0)
            return 0;
        const std::string chunk(buffer, size_t(count));
        appendTo(record, chunk);
        input += chunk;
        if (escapeExit != "ignore" && input.find("\r~.") != std::string::npos)
            return std::atoi(escapeExit.c_str());
        for (const char c : chunk) {
            if (c != '\r') {
                line.push_back(c);
                continue;
            }
            if (line.rfind("exit ", 0) == 0)
                return std::atoi(line.c_str() + 5);
            if (line == "kill")
                ::raise(SIGKILL);
            if (line == "alt")
                writeAll(STDOUT_FILENO, "\x1b[?1049h\x1b[?1000h\x1b[?1006hfull screen\r\n");
            line.clear();
        }
    }
}
