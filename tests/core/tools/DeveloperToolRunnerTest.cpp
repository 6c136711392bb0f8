/*
 * Runs small shell scripts through the tool runner and checks what comes back: exit status, merged
 * output, typed errors and the environment handed to the tool. Each script is written into the
 * test's own folder, and the runner's output files land in a subfolder that has to be empty once a
 * run is over. Tests of the plain run call runProcess directly; those of the login shell's
 * environment, time-outs and stopping build a runner and await its tasks. The tests of ending a
 * tool also look at its process group, since a tool may leave helpers behind. A last test covers
 * splitting a text into lines.
 */
#include "core/text/SplitLines.h"
#include "core/tools/DeveloperToolRunner.h"
#include "platform/process/ProcessGroup.h"
#include "support/AwaitTask.h"
#include "support/FakeExecutable.h"
#include "platform/process/CapturedProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using testsupport::await;
using testsupport::writeFakeExecutable;

namespace {

// Every test gets its own temporary folder, and TMPDIR points into it, so the runner's output
// files can be counted without seeing other tests' files.
struct RunnerFixture : ::testing::Test {
    // Declared first because the path of tempFolder is taken from it. previousTemp is read while
    // the fixture is being built, before SetUp changes the variable.
    QTemporaryDir dir;
    QString previousTemp = qEnvironmentVariable("TMPDIR");
    QString tempFolder = dir.filePath(QStringLiteral("tmp"));

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(tempFolder);
        qputenv("TMPDIR", tempFolder.toUtf8());
    }
    void TearDown() override
    {
        // An unset and an empty TMPDIR read the same here, so both end up unset.
        if (previousTemp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previousTemp.toUtf8());
    }

    QString tool(const QString& name, const QByteArray& body) { return writeFakeExecutable(dir.path(), name, body); }
    // Hidden files are listed too, so an output file with a leading dot would not go unnoticed.
    QStringList leftoverOutputFiles() const { return QDir(tempFolder).entryList(QDir::Files | QDir::Hidden); }

    static DeveloperToolCommand command(const QString& path, QStringList arguments = {})
    {
        DeveloperToolCommand command;
        command.executablePath = path;
        command.arguments = std::move(arguments);
        return command;
    }
};

TEST_F(RunnerFixture, BothStreamsInterleavedStatusReturnedAndFileRemoved)
{
    // The quoted $1 prints "a b" only if the argument arrives as one word; split at the space, the
    // line would read "one a". The lines alternate between the two streams, so the expected text
    // also fixes their order.
    const QString path = tool(QStringLiteral("talk"), "echo \"one $1\"; echo two >&2; echo three; exit 3");
    const DeveloperToolResult result = DeveloperToolRunner::runProcess(command(path, {QStringLiteral("a b")}));
    EXPECT_EQ(result.terminationStatus, 3);
    EXPECT_EQ(result.output, QStringLiteral("one a b\ntwo\nthree\n"));
    EXPECT_FALSE(result.didTruncateOutput);
    EXPECT_TRUE(leftoverOutputFiles().isEmpty()) << leftoverOutputFiles().join(u',').toStdString();
}

TEST_F(RunnerFixture, SignalNumberIsTheStatusWhenASignalEndsTheTool)
{
    // $$ is the script's own shell. The sleep keeps the script from running off its end before the
    // signal lands.
    const QString path = tool(QStringLiteral("die"), "echo before; kill -TERM $$; sleep 5");
    const DeveloperToolResult result = DeveloperToolRunner::runProcess(command(path));
    // The bare signal number, not the 128 plus number that a shell reports for such an end.
    EXPECT_EQ(result.terminationStatus, SIGTERM);
    EXPECT_EQ(result.output, QStringLiteral("before\n"));
}

TEST_F(RunnerFixture, StandardInputIsClosedAndWorkingDirectoryApplies)
{
    // read fails at once when there is no input, which leads to "eof"; an inherited open input
    // could make the script wait.
    const QString path = tool(QStringLiteral("reader"), "if read line; then echo \"read $line\"; else echo eof; fi; pwd");
    DeveloperToolCommand run = command(path);
    run.currentDirectoryPath = dir.path();
    const DeveloperToolResult result = DeveloperToolRunner::runProcess(run);
    // The temporary folder's path may contain links, so the resolved path is compared with what
    // pwd prints.
    EXPECT_EQ(result.output, QStringLiteral("eof\n") + QDir(dir.path()).canonicalPath() + QStringLiteral("\n"));
}

TEST_F(RunnerFixture, OutputKeepsOnlyTheLastFourMebibytes)
{
    struct Case {
        const char* name;
        qint64 headBytes; // written as 'a'
        qint64 tailBytes; // written as 'x', then "END"
        qint64 expectedA;
        bool truncated;
    };
    // The limit is 4 * 1024 * 1024 = 4,194,304 bytes and "END" takes 3 of them. Row one is 1000 +
    // 4,193,301 + 3, exactly the limit. Row two has one byte more and loses one 'a'. Row three
    // writes 5,000,000 bytes, so the first 805,696 go and 1,000,000 - 805,696 = 194,304 letters
    // 'a' remain.
    const Case cases[] = {
        {"exactly the limit stays whole", 1000, 4'194'304 - 1003, 1000, false},
        {"one byte over drops the first byte", 1000, 4'194'305 - 1003, 999, true},
        {"five million bytes keep the tail", 1'000'000, 5'000'000 - 1'000'003, 194'304, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Different letters at head and tail make the count of 'a' show how much was cut, and that
        // it was cut from the front.
        const QString path = tool(QStringLiteral("big"),
                                  QByteArray("head -c ") + QByteArray::number(c.headBytes)
                                      + " /dev/zero | tr '\\0' a; head -c " + QByteArray::number(c.tailBytes)
                                      + " /dev/zero | tr '\\0' x; printf END");
        const DeveloperToolResult result = DeveloperToolRunner::runProcess(command(path));
        EXPECT_EQ(result.terminationStatus, 0);
        EXPECT_EQ(result.didTruncateOutput, c.truncated);
        // The output is plain ASCII, so its characters can be counted as bytes.
        EXPECT_EQ(result.output.size(), std::min<qint64>(c.headBytes + c.tailBytes + 3, 4'194'304));
        EXPECT_EQ(result.output.count(QLatin1Char('a')), c.expectedA);
        EXPECT_TRUE(result.output.endsWith(QStringLiteral("xEND")));
    }
    EXPECT_TRUE(leftoverOutputFiles().isEmpty());
}

TEST_F(RunnerFixture, InvalidUtf8IsReplaced)
{
    // The cut lands on the second byte of "é" (C3 A9), leaving a lone continuation byte.
    const QString cut = tool(QStringLiteral("cut"), "printf '\\303\\251'; head -c 4194303 /dev/zero | tr '\\0' x");
    // The tool writes 2 + 4,194,303 bytes, one over the limit, so just C3 is dropped. The
    // remaining A9 becomes one U+FFFD, and the text has as many characters as the limit has bytes.
    const DeveloperToolResult cutResult = DeveloperToolRunner::runProcess(command(cut));
    EXPECT_TRUE(cutResult.didTruncateOutput);
    EXPECT_EQ(cutResult.output.size(), 4'194'304);
    EXPECT_EQ(cutResult.output.front(), QChar(0xFFFD));
    EXPECT_EQ(cutResult.output.at(1), QLatin1Char('x'));

    // \377 is the byte FF, which occurs nowhere in UTF-8. It costs one replacement character, and
    // the text after it is still decoded normally.
    const QString bad = tool(QStringLiteral("bad"), "printf 'ok\\377ok \\303\\251'");
    EXPECT_EQ(DeveloperToolRunner::runProcess(command(bad)).output, QStringLiteral("ok\uFFFDok \u00E9"));
}

TEST_F(RunnerFixture, ToolsThatCannotRunAreTypedErrorsAndLeaveNoFile)
{
    const QString notExecutable = dir.filePath(QStringLiteral("plain"));
    {
        QFile file(notExecutable);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho hi\n");
    }
    const QString garbage = dir.filePath(QStringLiteral("garbage"));
    {
        // The inner block closes the file before a run is tried: Linux refuses to execute a file
        // that is still open for writing, which would be a failure for another reason.
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64, '\x01'));
        // With the execute bit set, the file passes for an executable and the error only comes
        // when the system tries to start it. The bytes form neither a script line nor a program
        // header.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    struct Case {
        const char* name;
        QString path;
        DeveloperToolRunnerError::Kind kind;
    };
    const Case cases[] = {
        {"missing path", dir.filePath(QStringLiteral("nowhere/tool")), DeveloperToolRunnerError::Kind::ExecutableUnavailable},
        {"not executable", notExecutable, DeveloperToolRunnerError::Kind::ExecutableUnavailable},
        {"a folder", dir.path(), DeveloperToolRunnerError::Kind::ExecutableUnavailable},
        {"not a program", garbage, DeveloperToolRunnerError::Kind::LaunchFailed},
    };
    // This shell does not exist, so the runner has no login environment to take over and falls
    // back to the test's own.
    DeveloperToolRunner runner({dir.filePath(QStringLiteral("no-shell")), std::chrono::seconds(5)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            await(runner.run(command(c.path)));
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "no error";
        } catch (const DeveloperToolRunnerError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            // A description is expected for a failed launch and has to stay empty for the other
            // kind.
            EXPECT_EQ(error.launchDescription().isEmpty(), c.kind != DeveloperToolRunnerError::Kind::LaunchFailed);
        }
        EXPECT_TRUE(leftoverOutputFiles().isEmpty());
    }
}

TEST_F(RunnerFixture, LoginShellEnvironmentIsParsedMergedAndProbedOnce)
{
    // Two variables of the test process: the login shell prints the first one with another value
    // and does not mention the second, which shows both sides of the merge.
    qputenv("OSTREL_TEST_FROM_AGENT", "agent");
    qputenv("OSTREL_TEST_AGENT_ONLY", "kept");
    const QString probes = dir.filePath(QStringLiteral("probes"));
    // Plays the login shell. It exits with 9 unless called with "-lic env", adds a line to the
    // probes file at each call, and mixes variables with the kind of text that startup files
    // print.
    const QString shell = tool(QStringLiteral("fake-shell"),
                               "[ \"$1\" = -lic ] && [ \"$2\" = env ] || exit 9\n"
                               "echo probe >> '" + probes.toUtf8() + "'\n"
                               "echo 'Welcome back'\n"
                               "echo 'export FOO=bar'\n"
                               "echo 'FOO_EQ=a=b'\n"
                               "echo 'EMPTY='\n"
                               "echo 'PATH='\n"
                               "printf 'MULTI=first\\nsecond line = x\\n'\n"
                               "printf '\\303\\211T\\303\\211=summer\\n'\n"
                               "echo 'REPEATED=one'; echo 'REPEATED=two'\n"
                               "echo 'OSTREL_TEST_FROM_AGENT=login'\n"
                               "echo 'SHELL=/bin/elsewhere'\n");
    DeveloperToolRunner runner({shell, std::chrono::seconds(10)});

    const QProcessEnvironment environment = await(runner.shellEnvironment());
    // A name with a space is no variable, so the line is dropped whole and not read as FOO.
    EXPECT_FALSE(environment.contains(QStringLiteral("export FOO")));
    EXPECT_FALSE(environment.contains(QStringLiteral("FOO")));
    // The line is split at its first equals sign; the second one belongs to the value.
    EXPECT_EQ(environment.value(QStringLiteral("FOO_EQ")), QStringLiteral("a=b"));
    EXPECT_TRUE(environment.contains(QStringLiteral("EMPTY")));
    EXPECT_EQ(environment.value(QStringLiteral("EMPTY")), QString());
    // Unlike EMPTY, which stays present with an empty value, an empty PATH is replaced by the
    // default search path.
    EXPECT_EQ(environment.value(QStringLiteral("PATH")), DeveloperToolRunner::defaultSearchPath);
    // The second line of the value cannot be told from other output. Its text before the equals
    // sign has spaces, so it is dropped and the first line remains.
    EXPECT_EQ(environment.value(QStringLiteral("MULTI")), QStringLiteral("first"));
    EXPECT_EQ(environment.value(QStringLiteral("\u00C9T\u00C9")), QStringLiteral("summer"));
    // When a name is printed twice, the later line wins.
    EXPECT_EQ(environment.value(QStringLiteral("REPEATED")), QStringLiteral("two"));
    EXPECT_EQ(environment.value(QStringLiteral("OSTREL_TEST_FROM_AGENT")), QStringLiteral("login"));
    EXPECT_EQ(environment.value(QStringLiteral("OSTREL_TEST_AGENT_ONLY")), QStringLiteral("kept"));
    // The shell the runner was given wins over the SHELL that the probe printed.
    EXPECT_EQ(environment.value(QStringLiteral("SHELL")), shell);

    // The command's variables win over the login shell's, for that command only.
    const QString echo = tool(QStringLiteral("print-env"), "echo \"$OSTREL_TEST_FROM_AGENT|$FOO_EQ|$PATH|$SHELL\"");
    DeveloperToolCommand withPath = command(echo);
    // The environment is optional and has to be given a value before the inserts below can reach
    // into it.
    withPath.environment = QProcessEnvironment();
    withPath.environment->insert(QStringLiteral("PATH"), QStringLiteral("/custom/bin"));
    withPath.environment->insert(QStringLiteral("OSTREL_TEST_FROM_AGENT"), QStringLiteral("command"));
    EXPECT_EQ(await(runner.run(withPath)).output, QStringLiteral("command|a=b|/custom/bin|") + shell + u'\n');
    // The same tool without variables of its own sees the login shell's values again, so nothing
    // from the run before has stuck to the runner.
    EXPECT_EQ(await(runner.run(command(echo))).output,
              QStringLiteral("login|a=b|") + DeveloperToolRunner::defaultSearchPath + u'|' + shell + u'\n');

    QFile probeLog(probes);
    ASSERT_TRUE(probeLog.open(QIODevice::ReadOnly));
    // One line after three uses, the direct request and two runs: the runner asks the shell once
    // and keeps the answer.
    EXPECT_EQ(probeLog.readAll(), QByteArray("probe\n"));
    // The variables belong to the whole test process and would otherwise reach tests that run
    // later.
    qunsetenv("OSTREL_TEST_FROM_AGENT");
    qunsetenv("OSTREL_TEST_AGENT_ONLY");
}

TEST_F(RunnerFixture, FailedProbeFallsBackToTheAgentEnvironment)
{
    qputenv("OSTREL_TEST_AGENT_ONLY", "kept");
    const QByteArray previousPath = qgetenv("PATH");
    struct Case {
        const char* name;
        QString shell;
        QByteArray agentPath;
        QString expectedPath;
    };
    // The first shell prints FOO=bar and then fails, so its output has to be thrown away despite
    // looking valid. The second row also empties PATH, to reach the default behind the fallback.
    const Case cases[] = {
        {"shell exits non-zero", tool(QStringLiteral("failing-shell"), "echo FOO=bar; exit 1"), "/agent/bin",
         QStringLiteral("/agent/bin")},
        {"shell missing, agent PATH empty", dir.filePath(QStringLiteral("no-such-shell")), "",
         DeveloperToolRunner::defaultSearchPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("PATH", c.agentPath);
        // Each row needs a new runner, since one runner probes once, and PATH has to be set before
        // it does.
        DeveloperToolRunner runner({c.shell, std::chrono::seconds(10)});
        const QProcessEnvironment environment = await(runner.shellEnvironment());
        EXPECT_FALSE(environment.contains(QStringLiteral("FOO")));
        EXPECT_EQ(environment.value(QStringLiteral("OSTREL_TEST_AGENT_ONLY")), QStringLiteral("kept"));
        EXPECT_EQ(environment.value(QStringLiteral("PATH")), c.expectedPath);
        EXPECT_EQ(environment.value(QStringLiteral("SHELL")), c.shell);
    }
    qputenv("PATH", previousPath);
    qunsetenv("OSTREL_TEST_AGENT_ONLY");
}

TEST_F(RunnerFixture, ProbeThatNeverEndsTimesOutAndTakesItsChildrenAlong)
{
    const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
    // The shell prints a variable, starts a child, notes the child's process id from $! and then
    // waits for it. That is far longer than the two seconds allowed, so the probe ends by its
    // time-out.
    const QString shell = tool(QStringLiteral("hanging-shell"),
                               "echo FOO=bar\nsleep 120 &\necho $! > '" + pidFile.toUtf8() + "'\nwait");
    DeveloperToolRunner runner({shell, std::chrono::seconds(2)});
    const QProcessEnvironment environment = await(runner.shellEnvironment());
    // What was printed before the time-out is not used, not even complete lines.
    EXPECT_FALSE(environment.contains(QStringLiteral("FOO")));
    EXPECT_EQ(environment.value(QStringLiteral("SHELL")), shell);
    EXPECT_TRUE(leftoverOutputFiles().isEmpty());

    // On a machine too busy to start the child within the time-out there is nothing more to see.
    QFile pid(pidFile);
    if (!pid.open(QIODevice::ReadOnly) || pid.size() == 0)
        return;
    // The state letter follows the command name in brackets, as in "123 (sleep) Z", hence the
    // search for ") Z " below.
    const QString status = QStringLiteral("/proc/%1/stat").arg(QString::fromUtf8(pid.readAll().trimmed()));
    // Gone, or a zombie waiting for whoever reaps orphans.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        QFile stat(status);
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    }));
}

TEST_F(RunnerFixture, ToolsOfOneRunnerRunAtTheSameTime)
{
    // The first tool loops until this file exists and the second one creates it. Were the runner
    // to take its tools one after the other, the second would never start and neither would end.
    const QString flag = dir.filePath(QStringLiteral("go"));
    const QString waiter = tool(QStringLiteral("waiter"),
                                "while [ ! -f '" + flag.toUtf8() + "' ]; do sleep 0.05; done; echo waited");
    const QString starter = tool(QStringLiteral("starter"), "touch '" + flag.toUtf8() + "'; echo started");
    DeveloperToolRunner runner({dir.filePath(QStringLiteral("no-shell")), std::chrono::seconds(5)});
    // A QCoro task begins to run when it is created, not when it is awaited, so both tools are
    // under way before the first await.
    QCoro::Task<DeveloperToolResult> first = runner.run(command(waiter));
    QCoro::Task<DeveloperToolResult> second = runner.run(command(starter));
    EXPECT_EQ(await(std::move(second)).output, QStringLiteral("started\n"));
    EXPECT_EQ(await(std::move(first)).output, QStringLiteral("waited\n"));
}

// A tool that never ends, with a helper of its own, both deaf to the termination signal so that
// only the kill after the grace period ends them; the leader writes its process id (the group's
// number) once both run.
QByteArray hangingToolBody(const QString& pidFile)
{
    // An ignored signal stays ignored in the processes a shell starts, so the trap has to come
    // before the sleep to cover the helper as well. The wait keeps the leader alive.
    return "trap '' TERM\nsleep 300 &\necho $$ > '" + pidFile.toUtf8() + "'\nwait";
}

// Gives 0 while the file is absent or still empty, so callers have to wait for a number above 0
// before using it as a group.
qint64 groupFromPidFile(const QString& pidFile)
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

TEST_F(RunnerFixture, ToolsEndWithTheirWholeGroupAtTheTimeOutAndAtAStop)
{
    struct Case {
        const char* name;
        bool stop;
        DeveloperToolRunnerError::Kind expected;
    };
    const Case cases[] = {
        {"time-out", false, DeveloperToolRunnerError::Kind::TimedOut},
        {"stop", true, DeveloperToolRunnerError::Kind::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own file: the stop row waits for a number to appear, and one left by
        // the time-out row would end that wait too early.
        const QString pidFile = dir.filePath(QStringLiteral("%1.pid").arg(c.stop));
        const QString hanging = tool(QStringLiteral("hanging-%1").arg(c.stop), hangingToolBody(pidFile));
        // The five seconds given here bound the probe of the login shell; the tool's own time-out
        // is set separately.
        DeveloperToolRunner::Options options{dir.filePath(QStringLiteral("no-shell")), std::chrono::seconds(5)};
        // The stop case must not reach its time-out first.
        options.toolTimeout = c.stop ? std::chrono::milliseconds(std::chrono::minutes(10)) : std::chrono::milliseconds(300);
        // Both processes ignore the termination signal, so each row waits out this grace period
        // before the kill.
        options.terminationGrace = std::chrono::milliseconds(200);
        DeveloperToolRunner runner(options);
        QCoro::Task<DeveloperToolResult> running = runner.run(command(hanging));
        if (c.stop) {
            // Stopping before this point could meet a tool that has not started yet, and the check
            // for surviving helpers would then prove nothing.
            ASSERT_TRUE(testsupport::waitUntil([&] { return groupFromPidFile(pidFile) > 0; }));
            runner.stop();
        }
        try {
            await(std::move(running));
            ADD_FAILURE() << "the tool ended by itself";
        } catch (const DeveloperToolRunnerError& error) {
            EXPECT_EQ(error.kind(), c.expected);
        }
        const qint64 group = groupFromPidFile(pidFile);
        ASSERT_GT(group, 0);
        // Asked as soon as the run has ended and without polling, so the runner may not report the
        // end while a member of the group is still alive.
        EXPECT_FALSE(ProcessGroup::hasLiveMembers(group)) << "the tool's helper outlived it";
        EXPECT_TRUE(leftoverOutputFiles().isEmpty()) << leftoverOutputFiles().join(u',').toStdString();
        // A stop is final for its runner: a later run has to fail with the same kind of error.
        if (c.stop) {
            try {
                await(runner.run(command(hanging)));
                ADD_FAILURE() << "a stopped runner started a tool";
            } catch (const DeveloperToolRunnerError& error) {
                EXPECT_EQ(error.kind(), DeveloperToolRunnerError::Kind::Stopped);
            }
        }
    }
}

TEST_F(RunnerFixture, ToolsStillRunningWhenTheProcessEndsAreEndedWithTheirFiles)
{
    const QString pidFile = dir.filePath(QStringLiteral("exit.pid"));
    const QString hanging = tool(QStringLiteral("hanging"), hangingToolBody(pidFile));
    DeveloperToolRunner runner({dir.filePath(QStringLiteral("no-shell")), std::chrono::seconds(5)});
    // The count covers the whole process, so the test compares it with its own starting value
    // instead of with 1.
    const std::size_t runningBefore = runningCapturedProcessCount();
    QCoro::Task<DeveloperToolResult> running = runner.run(command(hanging));
    // The tool may write its pid before its runner has counted it among the children to end.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return groupFromPidFile(pidFile) > 0 && runningCapturedProcessCount() == runningBefore + 1; }));
    // Shows that the output file exists while the tool runs; otherwise finding the folder empty
    // later would say nothing about removal.
    ASSERT_EQ(leftoverOutputFiles().size(), 1);

    // What the process's normal end runs by itself.
    endAllCapturedProcesses(std::chrono::milliseconds(200));
    // Checked before the task is awaited, so the processes and the file have to be gone through
    // the call above alone, without help from the run.
    EXPECT_FALSE(ProcessGroup::hasLiveMembers(groupFromPidFile(pidFile)));
    EXPECT_TRUE(leftoverOutputFiles().isEmpty()) << leftoverOutputFiles().join(u',').toStdString();
    // The run itself sees its tool end and ends too, with what the tool wrote or, when the file
    // went first, with the runner's error.
    try {
        // Waited for so that the task is over before the runner and the folder are destroyed.
        // Either outcome is accepted, but an exception of another type would still fail the test.
        await(std::move(running));
    } catch (const DeveloperToolRunnerError&) {
    }
}

TEST(SplitLinesTest, BreaksAtEveryNewlineCharacterAndDropsEmptyPieces)
{
    struct Case {
        const char* name;
        QString text;
        QStringList lines;
    };
    // Each newline character breaks by itself, so CR LF yields an empty piece between its two
    // halves, and dropping empty pieces makes it count as one break. "a\r\n\nb" thus gives "a" and
    // "b". Spaces and tabs are not breaks, and a piece made only of them is kept.
    const Case cases[] = {
        {"CR LF, LF, line separator", QStringLiteral("a\r\n\nb\u2028c\n"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {"vertical tab, form feed, next line, paragraph separator", QStringLiteral("a\vb\fc\u0085d\u2029e"),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")}},
        {"lone carriage returns", QStringLiteral("\ra\r\rb"), {QStringLiteral("a"), QStringLiteral("b")}},
        {"spaces are kept", QStringLiteral(" a \n\t"), {QStringLiteral(" a "), QStringLiteral("\t")}},
        {"empty text", QString(), {}},
        {"only breaks", QStringLiteral("\n\r\n\u2028"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitLines(c.text), c.lines);
    }
}

} // namespace
