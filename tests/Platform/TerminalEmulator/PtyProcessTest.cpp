/*
 * Runs PtyProcess against small /bin/sh scripts and checks both what the child sees and what the
 * process reports. Child connects to both signals before any start, so dataReceived bytes collect
 * in output and each finished report lands in ends. waitForOutput and waitForEnd block until those
 * fields show the expected state. The tests cover exit codes and signals, output arriving before
 * the end, argv0 and environment, terminal size, queued large writes, refused restarts, failed
 * launches, termination with escalation, destruction and reaping.
 */
#include "Korvane/Platform/TerminalEmulator/PtyProcess.h"

#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A child process with everything it wrote and how it ended.
struct Child {
    PtyProcess process;
    QByteArray output;
    // One entry per finished emission; the exit cases expect std::nullopt when a signal ended the
    // child.
    std::vector<std::optional<int>> ends;

    Child()
    {
        QObject::connect(&process, &PtyProcess::dataReceived, [this](const QByteArray &data) { output += data; });
        QObject::connect(&process, &PtyProcess::finished, [this](std::optional<int> code) { ends.push_back(code); });
    }
    bool startShell(const QString &script, const std::optional<QStringList> &environment = std::nullopt)
    {
        // The arguments are program, arguments, argv0, environment (nullopt keeps the default
        // one), then 80 columns and 24 rows.
        return process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, QStringLiteral("sh"),
                             environment, 80, 24);
    }
    bool waitForOutput(const QByteArray &text)
    {
        return waitUntil([&] { return output.contains(text); });
    }
    bool waitForEnd()
    {
        return waitUntil([&] { return !ends.empty(); });
    }
};

// Whether a process with this id still exists and is not a zombie waiting for its parent.
bool isAlive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype afterName = text.lastIndexOf(')');
    // The state letter follows ") " after the command name, and lastIndexOf copes with a ')'
    // inside that name: "123 (sh) S" has ')' at 7, so mid(9, 1) is "S".
    return afterName > 0 && text.mid(afterName + 2, 1) != "Z";
}

struct ExitCase {
    const char *name;
    const char *script;
    std::optional<int> code;
};

class PtyExit : public testing::TestWithParam<ExitCase> {};

TEST_P(PtyExit, ReportsTheCodeOnce)
{
    Child child;
    ASSERT_TRUE(child.startShell(QString::fromLatin1(GetParam().script)));
    ASSERT_TRUE(child.waitForEnd());
    EXPECT_EQ(child.ends.front(), GetParam().code);
    EXPECT_FALSE(child.process.isRunning());
    // Lets any queued second finished emission arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(child.ends.size(), 1u);
}

const ExitCase exitCases[] = {
    {"Zero", "exit 0", 0},
    {"Three", "exit 3", 3},
    {"TwoHundredFiftyFive", "exit 255", 255},
    {"KilledBySignal", "kill -KILL $$", std::nullopt},
    {"TerminatedBySignal", "kill -TERM $$", std::nullopt},
};

// Each instance is named by its case, e.g. Codes/PtyExit.KilledBySignal.
INSTANTIATE_TEST_SUITE_P(Codes, PtyExit, testing::ValuesIn(exitCases),
                         [](const testing::TestParamInfo<ExitCase> &info) { return info.param.name; });

TEST(PtyProcess, OutputArrivesBeforeTheEnd)
{
    Child child;
    QByteArray outputAtEnd;
    // Captures the output at the moment finished fires, so all 300000 bytes must have been emitted
    // before it.
    QObject::connect(&child.process, &PtyProcess::finished, [&] { outputAtEnd = child.output; });
    ASSERT_TRUE(child.startShell(QStringLiteral("head -c 300000 /dev/zero | tr '\\0' y; exit 7")));
    ASSERT_TRUE(child.waitForEnd());
    EXPECT_EQ(child.ends.front(), 7);
    EXPECT_EQ(outputAtEnd.count('y'), 300000);
}

TEST(PtyProcess, PassesArgv0ArgumentsAndExactlyTheGivenEnvironment)
{
    Child child;
    ASSERT_TRUE(child.process.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("printf '<%s|%s|%s|%s>' \"$0\" \"$FOO\" \"$TERM\" \"${HOME-unset}\"")},
        QStringLiteral("korvane-sh"), QStringList{QStringLiteral("FOO=bar baz"), QStringLiteral("TERM=dumb")}, 80, 24));
    ASSERT_TRUE(child.waitForEnd());
    EXPECT_TRUE(child.output.contains("<korvane-sh|bar baz|dumb|unset>")) << child.output.toStdString();
}

TEST(PtyProcess, DefaultEnvironmentNamesTheTerminal)
{
    qputenv("KORVANE_PTY_TEST", "inherited");
    Child child;
    ASSERT_TRUE(child.startShell(QStringLiteral("printf '<%s|%s|%s>' \"$TERM\" \"$COLORTERM\" \"$KORVANE_PTY_TEST\"")));
    ASSERT_TRUE(child.waitForEnd());
    EXPECT_TRUE(child.output.contains("<xterm-256color|truecolor|inherited>")) << child.output.toStdString();
}

TEST(PtyProcess, ChildSeesItsTerminalAndTheNewSize)
{
    Child child;
    ASSERT_TRUE(child.startShell(QStringLiteral("tty; stty size; read line; stty size")));
    // stty size prints rows before columns, so the 80 x 24 start shows as "24 80".
    ASSERT_TRUE(child.waitForOutput("24 80"));
    EXPECT_TRUE(child.output.contains("/dev/pts/"));
    child.process.resize(100, 30);
    // The return ends `read line`, after which the shell prints the size again after the resize.
    child.process.send("\r");
    ASSERT_TRUE(child.waitForOutput("30 100"));
    ASSERT_TRUE(child.waitForEnd());
}

TEST(PtyProcess, LargeSendIsQueuedAndArrivesWhole)
{
    QTemporaryDir directory;
    const QString target = directory.filePath(QStringLiteral("received"));
    Child child;
    ASSERT_TRUE(
        child.startShell(QStringLiteral("stty raw -echo; echo ready; head -c 1000000 > '%1'; echo done").arg(target)));
    ASSERT_TRUE(child.waitForOutput("ready"));
    QByteArray payload;
    for (int i = 0; payload.size() < 1000000; ++i)
        payload += QByteArray::number(i) + ' ';
    // The payload is "0 1 2 ..." cut to exactly the 1000000 bytes that head reads.
    payload.truncate(1000000);
    child.process.send(payload);
    ASSERT_TRUE(child.waitForOutput("done"));
    QFile received(target);
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_TRUE(received.readAll() == payload);
}

TEST(PtyProcess, StartIsIgnoredWhileAChildRuns)
{
    Child child;
    ASSERT_TRUE(child.startShell(QStringLiteral("read line")));
    // A start while the first shell is still running returns false and leaves that shell alone.
    EXPECT_FALSE(child.startShell(QStringLiteral("exit 0")));
    child.process.send("\r");
    ASSERT_TRUE(child.waitForEnd());
    EXPECT_EQ(child.ends.front(), 0);
    EXPECT_TRUE(child.startShell(QStringLiteral("exit 4")));
    // The same object starts again after the first end, giving a second entry in ends.
    ASSERT_TRUE(waitUntil([&] { return child.ends.size() == 2; }));
    EXPECT_EQ(child.ends.back(), 4);
}

TEST(PtyProcess, ProgramThatCannotRunEndsWith127)
{
    Child child;
    ASSERT_TRUE(
        child.process.start(QStringLiteral("/nonexistent/ssh"), {}, QStringLiteral("ssh"), std::nullopt, 80, 24));
    ASSERT_TRUE(child.waitForEnd());
    EXPECT_EQ(child.ends.front(), 127);
    EXPECT_TRUE(child.output.contains("Programm konnte nicht gestartet werden: /nonexistent/ssh"));
}

TEST(PtyProcess, TerminateEndsTheChildAndEscalates)
{
    Child polite;
    ASSERT_TRUE(polite.startShell(QStringLiteral("echo ready; sleep 30")));
    ASSERT_TRUE(polite.waitForOutput("ready"));
    polite.process.terminate();
    ASSERT_TRUE(polite.waitForEnd());
    EXPECT_EQ(polite.ends.front(), std::nullopt);

    Child stubborn;
    // The shell below ignores TERM, so only the escalation after this 100 ms grace period can end
    // it.
    stubborn.process.setTerminateGracePeriod(100ms);
    ASSERT_TRUE(stubborn.startShell(QStringLiteral("trap '' TERM; echo ready; sleep 30")));
    ASSERT_TRUE(stubborn.waitForOutput("ready"));
    stubborn.process.terminate();
    ASSERT_TRUE(stubborn.waitForEnd());
    EXPECT_EQ(stubborn.ends.front(), std::nullopt);
}

TEST(PtyProcess, DestructionLeavesNoOrphan)
{
    pid_t shell = -1;
    pid_t background = -1;
    {
        auto child = std::make_unique<Child>();
        child->process.setHangupGracePeriod(200ms);
        // Ignores the hang-up, and so does its background child: both must still go.
        ASSERT_TRUE(child->startShell(QStringLiteral("trap '' HUP TERM; sleep 300 & echo \"<$!>\"; wait")));
        ASSERT_TRUE(child->waitForOutput(">"));
        const QByteArray output = child->output;
        // For output "<4321>", '<' is at 0 and '>' at 5, so mid(1, 4) yields 4321.
        background = output.mid(output.indexOf('<') + 1, output.indexOf('>') - output.indexOf('<') - 1).toInt();
        shell = child->process.processId();
        ASSERT_GT(background, 0);
        EXPECT_TRUE(isAlive(background));
    }
    EXPECT_FALSE(isAlive(shell));
    errno = 0;
    // kill with signal 0 still succeeds for a zombie, so -1 here means the shell was reaped as
    // well as ended.
    EXPECT_EQ(::kill(shell, 0), -1) << "the child was reaped";
    EXPECT_TRUE(waitUntil([&] { return !isAlive(background); }, 5000));

    // A shell that does not ignore signals must go on destruction well within five seconds.
    QElapsedTimer quick;
    quick.start();
    {
        Child child;
        ASSERT_TRUE(child.startShell(QStringLiteral("echo ready; sleep 300")));
        ASSERT_TRUE(child.waitForOutput("ready"));
        shell = child.process.processId();
    }
    EXPECT_FALSE(isAlive(shell));
    EXPECT_LT(quick.elapsed(), 5000);
}

TEST(PtyProcess, ReapsOnlyItsOwnChild)
{
    // An unrelated child exiting with 9; PtyProcess must not collect its status while reaping its
    // own.
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0)
        ::_exit(9);
    Child child;
    ASSERT_TRUE(child.startShell(QStringLiteral("sleep 0.2; exit 0")));
    ASSERT_TRUE(child.waitForEnd());
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other) << "another part of the program still gets its child's status";
    EXPECT_EQ(WEXITSTATUS(status), 9);
}

} // namespace
