/*
 * Posts JSON commands to the command route of a whole application and checks both the reply and
 * its effects on the task service, the git repository and its bare origin. SetUp builds the
 * repository, the shell profile, the catalogue, the task service and the paired phone; post then
 * sends a request and adds the HTTP status to the reply. A 200 only means that a run has started,
 * so a test passes the reply to finished before it looks at what git or a tool did. The
 * application and the tests share one task service, which is how stored tasks and runs are read
 * without another request.
 */
#include "projectops/tasks/AgentTaskService.h"
#include "support/APITestAgent.h"
#include "support/AwaitTask.h"
#include "support/FakeExecutable.h"
#include "support/TemporaryGitRepository.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using testsupport::TemporaryGitRepository;
using testsupport::waitUntil;

namespace {

// The command route over a whole application with a real task service: the project is a git
// repository with a bare origin and one changed file, the catalogue also lists a second project,
// and the tasks run in a login shell whose profile puts a folder of fake tools first on PATH.
struct CommandRoute : ::testing::Test {
    // Declared first and so destroyed last, after the application and the task service whose runs
    // work in this folder.
    TemporaryGitRepository repository{TemporaryGitRepository::Options{.bareOrigin = true}};
    QTemporaryDir tools;
    APITestAgent agent;
    // Null until SetUp creates it, which a failed assertion there can prevent.
    std::shared_ptr<AgentTaskService> tasks;
    std::shared_ptr<AgentAPIApplication> application;
    QString token;
    CodexProject project;
    CodexProject other;
    CodexSession session;

    void SetUp() override
    {
        ASSERT_TRUE(repository.isValid()) << repository.error().toStdString();
        repository.isolateProcess();
        QDir().mkpath(repository.homePath());
        QDir().mkpath(repository.outsidePath());
        QFile profile(repository.homePath() + "/.profile");
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        // The old PATH stays behind the tools folder, so git is still found, while a fake written
        // there later wins over an installed tool of the same name. The path is quoted because the
        // shell parses this line.
        profile.write("PATH=" + testsupport::shellQuoted(tools.path()).toUtf8() + ":$PATH; export PATH\n");
        profile.close();
        // Git refuses a commit when nothing has changed; this edit gives the commit test something
        // to commit.
        repository.writeFile("README.md", "changed\n");

        const QDateTime now = QDateTime::currentDateTimeUtc();
        project = CodexProject{QUuid::createUuid(), QUuid::createUuid(), repository.path(), "app", true, now, now};
        other = CodexProject{QUuid::createUuid(), QUuid::createUuid(), repository.outsidePath(), "other", true, now, now};
        agent.workspaceRepository->saveProject(project);
        agent.workspaceRepository->saveProject(other);
        session.id = QUuid::createUuid();
        // The session belongs to the first project, so a request that names only the session must
        // end up there.
        session.projectID = project.id;
        session.title = "Session";
        session.lastActivityAt = now;
        session.createdAt = now;
        agent.workspaceRepository->saveSession(session);

        tasks = std::make_shared<AgentTaskService>(agent.folder.filePath("task-state.json"));
        tasks->setShellPath("/bin/sh");
        // A copy in which only the task service is replaced: the application below still sees the
        // projects, session and device saved through the agent.
        AgentAPIServices services = agent.services;
        services.taskService = tasks;
        application = std::make_shared<AgentAPIApplication>(AgentConfiguration::uiTest(), nullptr, services);
        token = agent.seedDevice("dev_phone").accessToken;
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when an assertion in SetUp failed, so the service may not
        // exist yet. Cancelling matters when a test stopped early and left a run going in folders
        // about to be removed.
        if (tasks)
            tasks->cancelAllRuns();
    }

    QString projectText(const CodexProject& p = {}) const
    {
        // A default project has a null id and stands for the fixture's own: projectText() gives
        // the first project's id, projectText(other) the second's. Task ids and replies use the
        // same form without braces.
        return (p.id.isNull() ? project.id : p.id).toString(QUuid::WithoutBraces);
    }

    QJsonObject post(const QJsonObject& body, bool credential = true)
    {
        return post(QJsonDocument(body).toJson(QJsonDocument::Compact), credential);
    }
    // Takes raw bytes so that a test can also send a body that is not a JSON object, such as
    // "[1]".
    QJsonObject post(const QByteArray& body, bool credential = true)
    {
        AgentHTTPRequest request;
        request.method = "POST";
        request.path = "/api/v2/commands";
        request.body = body;
        request.remoteAddress = "192.168.1.30:50000";
        if (credential)
            request.headers.insert("authorization", "Bearer " + token);
        const AgentHTTPResponse response = testsupport::await(application->route(request));
        QJsonObject reply = QJsonDocument::fromJson(response.body).object();
        // The HTTP status goes in at the top level, apart from the run's own status under data and
        // run. A reply that is no JSON object comes back holding this member alone.
        reply.insert("status", qint64(response.statusCode));
        return reply;
    }

    // The run's status once it has finished.
    QString finished(const QJsonObject& reply)
    {
        // Needs a reply that started a run. A refusal has no run id, so the wait would last its
        // full 60 seconds, fail, and give back an empty string.
        const QString runID = reply["data"]["run"]["taskRunId"].toString();
        EXPECT_TRUE(waitUntil([&] { return tasks->taskRun(runID) && tasks->taskRun(runID)->status != "running"; }, 60000));
        return tasks->taskRun(runID) ? tasks->taskRun(runID)->status : QString();
    }
    QString log(const QJsonObject& reply)
    {
        QString text;
        for (const AgentTaskLogLine& line : tasks->logLines(reply["data"]["run"]["taskRunId"].toString()))
            text += line.text;
        return text;
    }
    qsizetype storedWithID(const QString& taskID) const
    {
        // Counts instead of stopping at the first match, so that a task stored twice under one id
        // shows as 2. Looks only at the first project's tasks.
        qsizetype count = 0;
        for (const AgentTaskDefinition& task : tasks->storedTasks(project))
            count += task.taskId == taskID;
        return count;
    }
};

TEST_F(CommandRoute, ACommitMessageReachesGitExactlyAndNothingInItRuns)
{
    // Each part breaks a different way of quoting: the apostrophe ends a single-quoted word, while
    // the substitutions and ${HOME} would expand inside double quotes. The newline must not end
    // the command either.
    const QString message = "it's \"done\"\nsecond line $(touch owned) `touch owned2` ${HOME}";
    const QJsonObject reply =
        post({{"command", "GIT-COMMIT"}, {"projectId", projectText()}, {"message", message}, {"confirmRisk", true}});
    ASSERT_EQ(reply["status"].toInt(), 200) << QJsonDocument(reply).toJson().toStdString();
    const QJsonObject data = reply["data"].toObject();
    // The command is matched whatever its case but returned as it was sent; the task id below is
    // built from the lower-case form.
    EXPECT_EQ(data["command"].toString(), "GIT-COMMIT");
    EXPECT_TRUE(data["commandId"].toString().startsWith("cmd_"));
    EXPECT_EQ(data["projectId"].toString(), projectText());
    EXPECT_FALSE(data.contains("sessionId"));
    // The id depends only on the command and the project, so git-commit always becomes git_commit
    // followed by the project's id, and a repeated command finds the same task.
    EXPECT_EQ(data["task"]["taskId"].toString(), "task_git_git_commit_" + projectText());
    EXPECT_EQ(data["run"]["status"].toString(), "running");

    ASSERT_EQ(finished(reply), "succeeded") << log(reply).toStdString();
    // Git stores the message with one newline at its end and log adds another after the entry,
    // hence two.
    EXPECT_EQ(repository.git({"log", "-1", "--format=%B"}), message + "\n\n");
    for (const char* name : {"owned", "owned2"}) {
        // Had a substitution run, its file would lie in the shell's folder or in that of the test
        // process, so both are searched.
        EXPECT_FALSE(QFile::exists(repository.path() + "/" + name)) << name;
        EXPECT_FALSE(QFile::exists(QDir::current().filePath(name))) << name;
    }
}

TEST_F(CommandRoute, APushRunsWithoutConfirmationAndReplacesItsStoredTask)
{
    const QJsonObject body{{"command", "git-push"}, {"projectId", projectText()}, {"branch", "main"}};
    const QJsonObject first = post(body);
    ASSERT_EQ(first["status"].toInt(), 200) << QJsonDocument(first).toJson().toStdString();
    ASSERT_EQ(finished(first), "succeeded") << log(first).toStdString();
    // Reads main in the bare origin and HEAD in the working repository; equal hashes mean the
    // origin's branch stands at the local commit.
    EXPECT_EQ(repository.git({"rev-parse", "main"}, repository.originPath()), repository.git({"rev-parse", "HEAD"}));

    const QJsonObject second = post(body);
    ASSERT_EQ(second["status"].toInt(), 200);
    // Waits only so that the run is over; this push has nothing new to send and its outcome is not
    // checked.
    finished(second);
    EXPECT_EQ(storedWithID("task_git_git_push_" + projectText()), 1);
}

TEST_F(CommandRoute, AnUnconfirmedCommitIsRefusedButItsTaskStaysStored)
{
    // Only the JSON value true confirms: a missing field, false and the string "true" are all
    // refused. Undefined stands here for leaving the field out.
    for (const QJsonValue& confirm : {QJsonValue(QJsonValue::Undefined), QJsonValue(false), QJsonValue("true")}) {
        QJsonObject body{{"command", "git-commit"}, {"projectId", projectText()}, {"message", "m"}};
        if (!confirm.isUndefined())
            body.insert("confirmRisk", confirm);
        const QJsonObject reply = post(body);
        EXPECT_EQ(reply["status"].toInt(), 403);
        EXPECT_EQ(reply["error"]["code"].toString(), "TASK_DENIED");
        EXPECT_EQ(reply["error"]["message"].toString(), "Task requires confirmation.");
    }
    // The task is stored before the confirmation is checked, and the three refused requests share
    // one id, so one task remains and no run.
    EXPECT_EQ(storedWithID("task_git_git_commit_" + projectText()), 1);
    EXPECT_TRUE(tasks->taskRuns().isEmpty());
}

TEST_F(CommandRoute, APullRequestPushesThenHandsTitleAndBodyToGhUnchanged)
{
    const QString record = tools.filePath("gh-arguments");
    // The fake gh writes each argument followed by a NUL byte, the one character an argument
    // cannot contain. Separating by lines would split the two-line body into two words.
    testsupport::writeFakeExecutable(tools.path(), "gh",
                                     "for word in \"$@\"; do printf '%s\\0' \"$word\"; done > "
                                         + testsupport::shellQuoted(record).toUtf8());
    const QString title = "Fix: it's \"quoted\" $(touch owned)";
    const QString text = "Line one\nLine `two` & ;";
    const QJsonObject reply = post({{"command", "git-create-pull-request"}, {"projectId", projectText()},
                                    {"title", title}, {"body", text}, {"base", "main"}, {"confirmRisk", true}});
    ASSERT_EQ(reply["status"].toInt(), 200) << QJsonDocument(reply).toJson().toStdString();
    ASSERT_EQ(finished(reply), "succeeded") << log(reply).toStdString();

    QFile arguments(record);
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    QStringList words = QString::fromUtf8(arguments.readAll()).split(QChar(u'\0'));
    // Every word ends in NUL, so the split leaves an empty piece at the end: "pr", NUL, "create",
    // NUL gives "pr", "create" and "".
    words.removeLast();
    EXPECT_EQ(words, (QStringList{"pr", "create", "--title", title, "--body", text, "--base", "main"}));
    EXPECT_FALSE(QFile::exists(repository.path() + "/owned"));
}

// A push names one of the repository's configured remotes by a name git accepts: a deleting
// refspec, a path or a URL in its place is refused before any task is stored or git pushes, and
// the bare remote keeps its branches.
TEST_F(CommandRoute, APushToAnythingButAConfiguredRemoteIsRefusedBeforeGitRuns)
{
    // Gives the origin a second branch, so that a push of ":feature" would have something to
    // delete. Without it the unchanged list at the end would prove nothing.
    repository.git({"push", "-q", "origin", "main", "main:feature"});
    const QString branchesBefore = repository.git({"branch", "--format=%(refname:short)"}, repository.originPath());
    ASSERT_TRUE(branchesBefore.contains("feature"));
    const QString outsideRemote = repository.outsidePath() + "/elsewhere.git";
    // A real bare repository, to which a push by path could succeed; it can stay empty only if the
    // remote is refused.
    repository.git({"init", "-q", "--bare", outsideRemote});

    struct Case {
        const char* name;
        const char* command;
        QJsonObject fields;
        const char* message;
    };
    // The bad field is the only obstacle in each case: a push needs no confirmation, and the pull
    // request brings its title and confirmation. "upstream" is a well-formed name that fails only
    // because no such remote is configured.
    const QList<Case> cases{
        {"DeletingBranch", "git-push", {{"branch", ":feature"}}, "Invalid Git branch."},
        {"RefspecBranch", "git-push", {{"branch", "a:b"}}, "Invalid Git branch."},
        {"RefspecRemote", "git-push", {{"remote", "origin:feature"}}, "Invalid Git remote."},
        {"PathAsRemote", "git-push", {{"remote", outsideRemote}}, "Invalid Git remote."},
        {"RelativePathAsRemote", "git-push", {{"remote", "../elsewhere"}}, "Invalid Git remote."},
        {"UrlAsRemote", "git-push", {{"remote", "file://" + outsideRemote}}, "Invalid Git remote."},
        {"UnconfiguredName", "git-push", {{"remote", "upstream"}}, "Invalid Git remote."},
        {"PullRequestToAPath", "git-create-pull-request", {{"title", "t"}, {"remote", outsideRemote}, {"confirmRisk", true}},
         "Invalid Git remote."},
    };
    for (const Case& c : cases) {
        QJsonObject body = c.fields;
        body.insert("command", c.command);
        body.insert("projectId", projectText());
        const QJsonObject reply = post(body);
        EXPECT_EQ(reply["status"].toInt(), 502) << c.name;
        EXPECT_EQ(reply["error"]["message"].toString(), c.message) << c.name;
    }
    EXPECT_TRUE(tasks->taskRuns().isEmpty());
    // Unlike an unconfirmed commit, which leaves its task behind, a bad branch or remote stops the
    // command before its push task is stored.
    EXPECT_EQ(storedWithID("task_git_git_push_" + projectText()), 0);
    EXPECT_EQ(repository.git({"branch", "--format=%(refname:short)"}, repository.originPath()), branchesBefore);
    EXPECT_EQ(repository.git({"branch", "--format=%(refname:short)"}, outsideRemote), QString());
}

// The refusals and the ways to name the project, in the order the route checks them.
TEST_F(CommandRoute, EachOutcomeInTheRoutesOrder)
{
    AgentTaskDefinition phoneTask;
    phoneTask.taskId = "t_echo";
    phoneTask.projectId = projectText();
    phoneTask.name = "echo";
    phoneTask.type = "custom";
    phoneTask.command = "echo";
    phoneTask.args = {"hi"};
    phoneTask.cwd = ".";
    phoneTask.timeoutSeconds = 60;
    phoneTask.allowMobileRun = true;
    phoneTask.riskLevel = "low";
    phoneTask.enabled = true;
    tasks->upsertTask(phoneTask);
    AgentTaskDefinition desktopOnly = phoneTask;
    desktopOnly.taskId = "t_desk";
    desktopOnly.name = "desk";
    desktopOnly.allowMobileRun = false;
    tasks->upsertTask(desktopOnly);
    // Keeps the name and command "echo" but belongs to the second project, so a match by command
    // must stay within the project asked for.
    AgentTaskDefinition elsewhere = phoneTask;
    elsewhere.taskId = "t_other";
    elsewhere.projectId = projectText(other);
    tasks->upsertTask(elsewhere);

    // Qt writes UUIDs in lower case, so the upper-case form shows that the session is found
    // whatever the case of its id.
    const QString sessionUpper = session.id.toString(QUuid::WithoutBraces).toUpper();
    const QString unknown = QUuid::createUuid().toString(QUuid::WithoutBraces);
    struct Case {
        const char* name;
        QByteArray body;
        bool credential;
        int status;
        const char* message; // or, for 200, the project the run belongs to ("p" or "o")
    };
    const auto json = [](const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); };
    // A project id that is given but unknown is final: the valid session beside it is not used
    // instead. With no project id, the session or the task supplies the project, so "anything"
    // with t_other runs in the second one. With a project id, another project's task is ignored
    // and the command must match by itself.
    const QList<Case> cases{
        {"NoCredential", json({{"command", "echo"}, {"projectId", projectText()}}), false, 400, "A task command is required."},
        {"NotAnObject", "[1]", true, 400, "A task command is required."},
        {"BlankCommand", json({{"command", " \n"}, {"projectId", projectText()}}), true, 400, "A task command is required."},
        {"NoProject", json({{"command", "echo"}}), true, 404, "Project context is required for this command."},
        {"UnknownProjectDespiteSession", json({{"command", "echo"}, {"projectId", unknown}, {"sessionId", sessionUpper}}),
         true, 404, "Project context is required for this command."},
        {"SessionNotAUUID", json({{"command", "echo"}, {"sessionId", "s1"}}), true, 404,
         "Project context is required for this command."},
        {"ProjectFromSession", json({{"command", "echo"}, {"sessionId", sessionUpper}}), true, 200, "p"},
        {"ProjectFromTask", json({{"command", "anything"}, {"taskId", "t_other"}}), true, 200, "o"},
        {"OtherProjectsTaskIgnored", json({{"command", "nothing-matches"}, {"projectId", projectText()}, {"taskId", "t_other"}}),
         true, 404, "No pre-authorized task matches this command."},
        {"GitBuilderError", json({{"command", "git-commit"}, {"projectId", projectText()}}), true, 502,
         "Command field is required: message."},
        {"UnknownGitCommand", json({{"command", "git-status"}, {"projectId", projectText()}}), true, 404,
         "No pre-authorized task matches this command."},
        {"NotForPhones", json({{"command", "desk"}, {"projectId", projectText()}}), true, 403,
         "The selected task is not allowed to run from mobile."},
    };
    for (const Case& c : cases) {
        const QJsonObject reply = post(c.body, c.credential);
        EXPECT_EQ(reply["status"].toInt(), c.status) << c.name;
        if (c.status != 200) {
            EXPECT_EQ(reply["error"]["message"].toString(), c.message) << c.name;
            EXPECT_TRUE(reply["data"].isNull()) << c.name;
            continue;
        }
        EXPECT_EQ(reply["data"]["projectId"].toString(), projectText(QString(c.message) == "p" ? project : other)) << c.name;
        // Ends this run before the next case posts; how it ended is not checked.
        finished(reply);
    }

    // The session id comes back, and is recorded, in lower case.
    const QJsonObject withSession = post(json({{"command", "echo"}, {"sessionId", sessionUpper}}));
    ASSERT_EQ(withSession["status"].toInt(), 200);
    EXPECT_EQ(withSession["data"]["sessionId"].toString(), sessionUpper.toLower());
    EXPECT_EQ(withSession["data"]["run"]["sessionId"].toString(), sessionUpper.toLower());
    finished(withSession);

    // Without a workspace service nothing is looked at.
    AgentAPIServices services = agent.services;
    services.taskService = tasks;
    // Resets the pointer in the copy only. The task service stays and the body would otherwise run
    // echo, so the 503 comes from the workspace service alone.
    services.workspaceService.reset();
    application = std::make_shared<AgentAPIApplication>(AgentConfiguration::uiTest(), nullptr, services);
    const QJsonObject unavailable = post(json({{"command", "echo"}, {"projectId", projectText()}}));
    EXPECT_EQ(unavailable["status"].toInt(), 503);
    EXPECT_EQ(unavailable["error"]["message"].toString(), "Workspace service is unavailable.");
}

} // namespace
