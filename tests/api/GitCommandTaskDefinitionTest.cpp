/*
 * Checks how a git command's name and JSON body become a shell task or a refusal. One table sends
 * single names to validatedGitReference, the other sends whole commands to
 * gitCommandTaskDefinition and compares the exact line or error message, with one fixed project
 * and one list of remotes behind its rows. Lines that are built also go through the shell's
 * parser, which runs nothing, so no repository is needed. A last test pins the task's other
 * fields, its id, and the commands that yield no task at all.
 */
#include "api/commands/GitCommandTaskDefinition.h"
#include "api/messages/AgentCommandError.h"
#include "core/text/ShellWords.h"

#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The id is fixed because the last test spells it out inside the expected task id and project id;
// change it here and those strings must follow.
const CodexProject project{QUuid::fromString(QStringLiteral("6f1c2a0b-8d3e-4c55-9a77-1b2c3d4e5f60")), QUuid(), "/tmp/p",
                           "p", true, QDateTime(), QDateTime()};

// The remotes the repository has configured, which a push may name.
const QStringList configuredRemotes{"origin", "up"};

// Counts copies of the text, not characters or code points: the two-code-point accented letter
// taken 180 times is 360 code points long. With zero times the result is empty.
QString repeated(const QString& text, int times)
{
    QString result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// What the shell makes of a line without running it: true when it parses.
bool shellParses(const QString& line)
{
    QProcess shell;
    // The -n option makes sh read the line without executing it, so a hostile row such as the one
    // with $(touch owned) leaves nothing behind.
    shell.start("sh", {"-n", "-c", line});
    // waitForFinished is also false when sh can't be started or outlasts the default wait, so that
    // counts as not parsing. The exit status is tested before the exit code because the code means
    // nothing after a crash.
    return shell.waitForFinished() && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
}

struct NameCase {
    // Becomes the last part of the test's name in gtest, so it must be unique within its table and
    // hold only letters, digits and underscores.
    const char* name;
    QString reference;
    bool accepted;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as the
// struct; without it a failing row would be shown as raw bytes.
void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.name;
}

class GitReferenceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(GitReferenceNames, AreAcceptedOrRefusedWithTheirKind)
{
    if (GetParam().accepted) {
        // An accepted name comes back unchanged, neither trimmed nor normalized.
        EXPECT_EQ(validatedGitReference(GetParam().reference, "branch"), GetParam().reference);
        return;
    }
    try {
        // The second argument is the word that ends up in the message: "base" gives "Invalid Git
        // base.", where the accepted rows pass "branch".
        validatedGitReference(GetParam().reference, "base");
        // Reached only when nothing was thrown. An exception of another type passes the catch
        // below and is reported by gtest as a failure too.
        FAIL() << "accepted";
    } catch (const AgentCommandError& error) {
        EXPECT_EQ(error.kind(), AgentCommandError::Kind::invalidReference);
        EXPECT_EQ(error.message(), "Invalid Git base.");
    }
}

// "é" written as "e" and a combining acute accent: two code points, one character.
const QString accented = QStringLiteral("e\u0301");

// The length rows show that the limit counts characters as a reader sees them: 180 accented
// letters pass with 360 code points, while 181 of them, or 181 plain letters, are refused. In the
// last row the accent combines with the dash into one character, which is refused although a plain
// dash inside a name passes.
INSTANTIATE_TEST_SUITE_P(
    Table, GitReferenceNames,
    ::testing::Values(NameCase{"Plain", "main", true},
                      NameCase{"SlashDot", "release/1.2-fix", true},
                      // What git itself refuses as a name: a push would read ":x" as deleting x.
                      NameCase{"LeadingColon", ":feature", false},
                      NameCase{"Colon", "a:b", false},
                      NameCase{"PieceStartingWithDot", "release/.hidden", false},
                      NameCase{"LockPiece", "topic.lock/x", false},
                      NameCase{"TrailingDot", "topic.", false},
                      NameCase{"TrailingSlash", "topic/", false},
                      NameCase{"LeadingSlash", "/topic", false},
                      NameCase{"DoubledSlash", "a//b", false},
                      NameCase{"Head", "HEAD", false},
                      NameCase{"Accented180", repeated(accented, 180), true},
                      NameCase{"Accented181", repeated(accented, 181), false},
                      NameCase{"Ascii181", repeated("a", 181), false},
                      NameCase{"OtherScripts", QStringLiteral("功能/修复-функция_٣"), true},
                      NameCase{"Empty", "", false},
                      NameCase{"LeadingDash", "-f", false},
                      NameCase{"DashInside", "feature-x", true},
                      NameCase{"TwoDots", "feature/x..y", false},
                      NameCase{"Reflog", "topic@{1}", false},
                      NameCase{"At", "topic@1", false},
                      NameCase{"Blank", "a b", false},
                      NameCase{"Quote", "a'b", false},
                      NameCase{"Semicolon", "main;id", false},
                      NameCase{"LineFeed", "main\nx", false},
                      NameCase{"DashWithAccent", "a-\u0301", false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

struct CommandCase {
    const char* name;
    QString command;
    QJsonObject body;
    // The command line, or the error's message.
    QString expected;
    // Left out by rows that build a line; when true, the expected text is read as the error's
    // message.
    bool fails = false;
};

void PrintTo(const CommandCase& c, std::ostream* out)
{
    *out << c.name;
}

class GitCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(GitCommands, BuildTheirLineOrRefuse)
{
    const CommandCase& c = GetParam();
    if (c.fails) {
        try {
            gitCommandTaskDefinition(c.command, c.body, project, configuredRemotes);
            FAIL() << "built";
        } catch (const AgentCommandError& error) {
            // Only the message is compared here, not the error's kind, so the wording in the table
            // is what tells a bad remote from a bad branch or a missing field.
            EXPECT_EQ(error.message(), c.expected);
        }
        return;
    }
    const std::optional<AgentTaskDefinition> task = gitCommandTaskDefinition(c.command, c.body, project, configuredRemotes);
    // Empty means the command is not a git task, which is different from a refusal. The assertions
    // here and on the size end the test before the task is dereferenced or its arguments indexed.
    ASSERT_TRUE(task);
    ASSERT_EQ(task->args.size(), 2);
    EXPECT_EQ(task->args[0], "-lc");
    EXPECT_EQ(task->args[1], c.expected);
    // The line parses alone, and as the task service hands it to the shell.
    EXPECT_TRUE(shellParses(task->args[1]));
    // The line is itself one argument here and is quoted a second time. This parse covers only
    // that outer quoting, since the inner line is then plain text to the shell, so both checks are
    // needed.
    EXPECT_TRUE(shellParses(shellCommandLine(QStringList{task->command} + task->args)));
}

// Values are put in single quotes, where line feeds, $( ) and backticks stay text; a quote inside
// closes the string, adds an escaped quote and reopens it, so it's becomes 'it'\''s'. Rows with
// two bad fields fix the order of checks: a push names the remote before the branch, and a pull
// request names the missing title before the remote. Only a JSON true makes a draft, and --fill
// stands in when no body is given.
INSTANTIATE_TEST_SUITE_P(
    Table, GitCommands,
    ::testing::Values(
        CommandCase{"CommitInCapitals", "GIT-COMMIT", {{"message", "it's done"}},
                    R"(git add --all && git commit -m 'it'\''s done')"},
        CommandCase{"CommitTrimmedMessage", "git-commit", {{"message", "  fix\n"}}, "git add --all && git commit -m 'fix'"},
        CommandCase{"CommitHostileMessage", "git-commit", {{"message", "a \"b\"\n$(touch owned) `id`"}},
                    "git add --all && git commit -m 'a \"b\"\n$(touch owned) `id`'"},
        CommandCase{"CommitBlankMessage", "git-commit", {{"message", "   "}}, "Command field is required: message.", true},
        CommandCase{"CommitMessageNotText", "git-commit", {{"message", 5}}, "Command field is required: message.", true},
        CommandCase{"PushDefaults", "git-push", {}, "git push 'origin'"},
        CommandCase{"PushBranch", "git-push", {{"branch", "main"}}, "git push 'origin' 'main'"},
        CommandCase{"PushForceBranch", "git-push", {{"branch", "-f"}}, "Invalid Git branch.", true},
        CommandCase{"PushRemoteWithDots", "git-push", {{"remote", "up..stream"}}, "Invalid Git remote.", true},
        CommandCase{"PushRemoteCheckedFirst", "git-push", {{"remote", "-x"}, {"branch", "-f"}}, "Invalid Git remote.", true},
        CommandCase{"PushConfiguredRemote", "git-push", {{"remote", "up"}}, "git push 'up'"},
        CommandCase{"PushUnconfiguredRemote", "git-push", {{"remote", "backup"}}, "Invalid Git remote.", true},
        CommandCase{"PushToAPath", "git-push", {{"remote", "/tmp/elsewhere"}}, "Invalid Git remote.", true},
        CommandCase{"PushToAUrl", "git-push", {{"remote", "https://h.test/x.git"}}, "Invalid Git remote.", true},
        CommandCase{"PushDeletingABranch", "git-push", {{"branch", ":feature"}}, "Invalid Git branch.", true},
        CommandCase{"PullRequestUnconfiguredRemote", "git-create-pull-request", {{"title", "Fix"}, {"remote", "backup"}},
                    "Invalid Git remote.", true},
        CommandCase{"CreateBranch", "git-create-branch", {{"branch", "feature/x"}}, "git checkout -b 'feature/x'"},
        CommandCase{"CreateBranchMissing", "git-create-branch", {}, "Invalid Git branch.", true},
        CommandCase{"SetRemote", "git-set-remote", {{"name", "origin"}, {"url", "https://h.test/a b'c.git"}},
                    R"(git remote set-url 'origin' 'https://h.test/a b'\''c.git' || git remote add 'origin' 'https://h.test/a b'\''c.git')"},
        CommandCase{"SetRemoteUrlWithLineFeed", "git-set-remote", {{"name", "origin"}, {"url", "https://h.test\nx"}},
                    "Command field is required: url.", true},
        CommandCase{"SetRemoteUrlWithNUL", "git-set-remote", {{"name", "origin"}, {"url", QString("https://h.test") + QChar(0)}},
                    "Command field is required: url.", true},
        CommandCase{"SetRemoteNameChecked", "git-set-remote", {{"url", "https://h.test"}}, "Invalid Git remote.", true},
        CommandCase{"PullRequestTitleOnly", "git-create-pull-request", {{"title", "Fix"}},
                    "git push -u 'origin' HEAD && gh pr create --title 'Fix' --fill"},
        CommandCase{"PullRequestAll", "git-create-pull-request",
                    {{"title", "Fix"}, {"body", "Why: it's'"}, {"base", "main"}, {"draft", true}, {"remote", "up"}},
                    R"(git push -u 'up' HEAD && gh pr create --title 'Fix' --body 'Why: it'\''s'\''' --base 'main' --draft)"},
        CommandCase{"PullRequestDraftAsText", "git-create-pull-request", {{"title", "Fix"}, {"draft", "true"}},
                    "git push -u 'origin' HEAD && gh pr create --title 'Fix' --fill"},
        CommandCase{"PullRequestNoTitle", "git-create-pull-request", {{"remote", "-x"}}, "Command field is required: title.", true},
        CommandCase{"PullRequestBadBase", "git-create-pull-request", {{"title", "Fix"}, {"base", "a..b"}}, "Invalid Git base.",
                    true}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST(GitCommandTask, TheDefinitionIsFixedButForItsLineAndTheIdFollowsCommandAndProject)
{
    // An empty body is enough for a push, as the remote falls back to origin, which is in the
    // configured list. The mixed case shows that the command's name is matched whatever its case.
    const AgentTaskDefinition push = *gitCommandTaskDefinition("Git-Push", {}, project, configuredRemotes);
    // Made of "task_git_", the command in lower case with its dashes as underscores, and the
    // project's id: Git-Push gives git_push, hence the doubled "git".
    EXPECT_EQ(push.taskId, "task_git_git_push_6f1c2a0b-8d3e-4c55-9a77-1b2c3d4e5f60");
    EXPECT_EQ(push.projectId, "6f1c2a0b-8d3e-4c55-9a77-1b2c3d4e5f60");
    EXPECT_EQ(push.name, "Git Push");
    EXPECT_EQ(push.type, "custom");
    EXPECT_EQ(push.command, "sh");
    EXPECT_EQ(push.cwd, ".");
    EXPECT_TRUE(push.env.isEmpty());
    EXPECT_TRUE(push.artifactGlobs.isEmpty());
    EXPECT_EQ(push.timeoutSeconds, 600);
    EXPECT_TRUE(push.allowMobileRun);
    EXPECT_TRUE(push.enabled);
    EXPECT_FALSE(push.requiresConfirmation);
    EXPECT_EQ(push.riskLevel, "medium");

    struct Kind {
        const char* command;
        QJsonObject body;
        const char* name;
        const char* risk;
    };
    // Each body holds just the fields its command can't do without. The remote "o" is not among
    // the configured ones, yet setting it is accepted, since that command may add a new remote; a
    // push to such a name is refused.
    for (const Kind& kind : {Kind{"git-commit", {{"message", "m"}}, "Git Commit", "low"},
                             Kind{"git-create-branch", {{"branch", "b"}}, "Git Create Branch", "low"},
                             Kind{"git-set-remote", {{"name", "o"}, {"url", "u"}}, "Git Set Remote", "low"},
                             Kind{"git-create-pull-request", {{"title", "t"}}, "Git Create Pull Request", "medium"}}) {
        const AgentTaskDefinition task = *gitCommandTaskDefinition(kind.command, kind.body, project, configuredRemotes);
        EXPECT_EQ(task.name, kind.name);
        EXPECT_EQ(task.riskLevel, kind.risk);
        EXPECT_TRUE(task.requiresConfirmation) << kind.command;
        // The replacement changes every dash of the command, so git-create-pull-request becomes
        // git_create_pull_request, while the dashes in the project's id stay.
        EXPECT_EQ(task.taskId, "task_git_" + QString(kind.command).replace('-', '_') + "_" + push.projectId);
    }

    // Built again the same; for another project another id.
    EXPECT_EQ(*gitCommandTaskDefinition("git-push", {}, project, configuredRemotes), push);
    // A copy that differs in its id alone, so a different task id can come only from that.
    CodexProject other = project;
    other.id = QUuid::createUuid();
    EXPECT_NE(gitCommandTaskDefinition("git-push", {}, other, configuredRemotes)->taskId, push.taskId);

    // Other commands are not git tasks, and are not refused either.
    for (const char* command : {"git-status", "git", "push", "install-to-phone", " git-push"})
        EXPECT_FALSE(gitCommandTaskDefinition(command, {{"message", "m"}}, project, configuredRemotes)) << command;
}

} // namespace
