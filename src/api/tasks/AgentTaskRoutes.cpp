/*
 * Starts, reports on and cancels task runs, hands a failed run's summary to a Codex session, and
 * lists and edits the task definitions of a project. Routes that only concern an existing run
 * begin with lookUpRun, which yields either the run or the finished refusal. Routes that store a
 * definition measure the body first, lay it over a definition with applyBody, ask definitionsFull
 * about the result and only then upsert it. Logs and lists are read through coroutines and written
 * out as JSON on a pool thread, so services and call data have to outlive those waits.
 */
#include "api/tasks/AgentTaskRoutes.h"

#include "api/front/AgentAPIApplication.h"
#include "api/front/AgentLocalRequest.h"
#include "api/messages/AgentTaskErrorSummaryResponse.h"
#include "api/replies/AgentJSONReply.h"
#include "api/replies/StoredTextBounds.h"
#include "core/json/JSONObjectReader.h"
#include "api/routes/AgentRoutePrefixes.h"
#include "codex/service/AgentWorkspaceService.h"
#include "core/json/UUIDText.h"
#include "core/text/GraphemeText.h"
#include "platform/store/ModelStoreError.h"
#include "projectops/tasks/AgentTaskService.h"
#include "projectops/tasks/values/AgentTaskRunView.h"

#include <QCoroFuture>
#include <QJsonArray>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>

namespace {

const QString runNotFound = QStringLiteral("Task run not found.");
// Given for a failed credential or an absent service as well as for an unknown task or project, so
// the reply does not tell which it was. The session text below is used in the same way.
const QString taskOrProjectNotFound = QStringLiteral("Task or project not found.");
const QString taskSessionNotFound = QStringLiteral("Session not found for task project.");
const QString invalidDefinition = QStringLiteral("Task definition is invalid.");

AgentHTTPResponse notFound(const QString& message, const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::notFound(), message, requestID);
}

AgentHTTPResponse badDefinition(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::badRequest(), invalidDefinition, requestID);
}

// Borrowed from the application's services, and null when there is no task service. cancelTaskRun
// may use it untested only because lookUpRun has already found a run through it.
AgentTaskService* taskService(AgentAPIApplication& application)
{
    return application.services().taskService.get();
}

// The catalogue's active project with this id. A catalogue that cannot be read throws: the
// route answers that as the Agent's failure, never as a project the phone named wrongly.
std::optional<CodexProject> catalogueProject(AgentAPIApplication& application, const QString& idText)
{
    // An absent workspace service and an id that is not a UUID both give the same empty result,
    // without the store being read.
    const std::shared_ptr<AgentWorkspaceService>& workspace = application.services().workspaceService;
    const std::optional<QUuid> id = uuidFromText(idText);
    if (!workspace || !id)
        return std::nullopt;
    return workspace->workspaceRepository().fetchProject(*id);
}

} // namespace

// The run a run route names, when the caller may see it. Named rather than file-local: the log
// routes' coroutines hold one across their awaits, and GCC reports a coroutine frame that holds a
// file-local type.
namespace taskroutes {
// One of the two is set and the other empty: callers return the refusal when there is one and may
// otherwise dereference run without testing it. A new path in lookUpRun must keep to that.
struct RunLookup {
    std::optional<AgentTaskRun> run;
    std::optional<AgentHTTPResponse> refusal;
};
}
using taskroutes::RunLookup;

namespace {

// Authenticates before looking, so a caller without a valid credential gets the same 401 whether
// or not the run exists.
RunLookup lookUpRun(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.authenticate(call.request))
        return {std::nullopt, errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage,
                                         call.requestID)};
    AgentTaskService* tasks = taskService(application);
    // An absent task service reads as an absent run and so ends in the 404 below.
    std::optional<AgentTaskRun> run = tasks ? tasks->taskRun(call.id) : std::nullopt;
    if (!run)
        return {std::nullopt, notFound(runNotFound, call.requestID)};
    return {std::move(run), std::nullopt};
}

// Values of a definition body: a value of another JSON type counts as absent, and so does a
// list or map with one element of another type.
std::optional<QStringList> stringList(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& element : value.toArray()) {
        // One wrong element discards the whole list: ["a", 1] is absent and leaves the
        // definition's list alone, whereas [] is present and replaces it with an empty one.
        if (!element.isString())
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

std::optional<QMap<QString, QString>> stringMap(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    QMap<QString, QString> map;
    const QJsonObject object = value.toObject();
    for (auto entry = object.constBegin(); entry != object.constEnd(); ++entry) {
        // Same rule as for lists: {"A": "x", "B": 2} is absent as a whole, so a definition never
        // receives half of a map.
        if (!entry.value().isString())
            return std::nullopt;
        map.insert(entry.key(), entry.value().toString());
    }
    return map;
}

// Only JSON booleans count. The number 1 and the string "true" are absent and leave the
// definition's flag as it is.
std::optional<bool> flag(const QJsonValue& value)
{
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

// The 413 refusal when a text the body supplies, as the definition would keep it, is over its
// bound.
std::optional<AgentHTTPResponse> oversizedDefinition(const QJsonObject& body, const QString& requestID)
{
    // Uses the same trimming reader as applyBody, so surrounding blanks do not count against the
    // bound and a blank text is not measured at all.
    const auto text = [&body](const char* key) { return trimmedNonEmptyString(body.value(QLatin1StringView(key))); };
    if (std::optional<AgentHTTPResponse> refusal = oversizedTextReply({{"name", text("name"), storedNameByteLimit},
                                                                       {"type", text("type"), storedNameByteLimit},
                                                                       {"riskLevel", text("riskLevel"), storedNameByteLimit},
                                                                       {"command", text("command"), storedPathByteLimit},
                                                                       {"cwd", text("cwd"), storedPathByteLimit}},
                                                                      requestID))
        return refusal;
    // Stays absent when the body has no usable env, and is an empty list when env is an empty
    // object.
    std::optional<QStringList> envEntries;
    if (const std::optional<QMap<QString, QString>> env = stringMap(body.value(QStringLiteral("env")))) {
        envEntries.emplace();
        // Each variable is measured as its key and value joined: "PATH" with "/bin" is one item of
        // 8 bytes.
        for (auto entry = env->constBegin(); entry != env->constEnd(); ++entry)
            envEntries->append(entry.key() + entry.value());
    }
    using namespace AgentTaskRoutes;
    // Three bounds apply to each list: the number of items, the size of one item and the size of
    // them all. Artifact globs take the path bound for one item, while args and env take the
    // definition's own.
    return oversizedListReply(
        {{"args", stringList(body.value(QStringLiteral("args"))), definitionListItemCount, definitionItemByteLimit,
          definitionListByteLimit},
         {"env", envEntries, definitionListItemCount, definitionItemByteLimit, definitionListByteLimit},
         {"artifactGlobs", stringList(body.value(QStringLiteral("artifactGlobs"))), definitionListItemCount,
          storedPathByteLimit, definitionListByteLimit}},
        requestID);
}

// Every field the body supplies replaces the definition's; the time-out is at least 1.
void applyBody(const QJsonObject& body, AgentTaskDefinition& task)
{
    // A blank text counts as absent, so a body can replace one of these fields but not empty it: a
    // "cwd" of two spaces leaves the present folder in place.
    const auto text = [&body](const char* key, QString& field) {
        if (const std::optional<QString> value = trimmedNonEmptyString(body.value(QLatin1StringView(key))))
            field = *value;
    };
    text("name", task.name);
    text("command", task.command);
    text("type", task.type);
    text("cwd", task.cwd);
    text("riskLevel", task.riskLevel);
    if (const auto args = stringList(body.value(QStringLiteral("args"))))
        task.args = *args;
    if (const auto env = stringMap(body.value(QStringLiteral("env"))))
        task.env = *env;
    if (const auto globs = stringList(body.value(QStringLiteral("artifactGlobs"))))
        task.artifactGlobs = *globs;
    if (const auto timeout = jsonInteger(body.value(QStringLiteral("timeoutSeconds"))))
        task.timeoutSeconds = *timeout;
    if (const auto allow = flag(body.value(QStringLiteral("allowMobileRun"))))
        task.allowMobileRun = *allow;
    if (const auto confirm = flag(body.value(QStringLiteral("requiresConfirmation"))))
        task.requiresConfirmation = *confirm;
    if (const auto enabled = flag(body.value(QStringLiteral("enabled"))))
        task.enabled = *enabled;
    // Runs whether or not the body named a time-out, so 0 and -5 both become 1, and so does a
    // value below 1 that the definition already had.
    task.timeoutSeconds = std::max<qint64>(task.timeoutSeconds, 1);
}

// The run's lines as "[stream] text", one per line, cut to their last characters.
QString logTail(const QList<AgentTaskLogLine>& lines)
{
    // Only the last lines are written out: as many as hold the tail, never the whole log. A line
    // feed always ends a grapheme, so the tail of those lines is the tail of the whole text.
    const qsizetype limit = AgentTaskRoutes::errorSummaryLogLimit;
    // Counted in UTF-16 units, whereas the limit counts graphemes. One grapheme may take several
    // units, so this first guess can prove too small and is enlarged below.
    qsizetype wanted = limit + 1;
    for (;;) {
        QStringList written;
        qsizetype size = 0;
        qsizetype first = lines.size();
        // Walks back from the last line and stops as soon as enough is gathered. Prepending keeps
        // the lines in log order, and an empty log leaves first at 0 with an empty text.
        while (first > 0 && size < wanted) {
            const AgentTaskLogLine& line = lines[--first];
            written.prepend(QLatin1Char('[') + line.stream + QStringLiteral("] ") + line.text);
            // The extra one stands for the line feed: stream "stdout" with text "ok" is written
            // "[stdout] ok", which is 11 units and adds 12.
            size += written.constFirst().size() + 1;
        }
        const QString text = written.join(QLatin1Char('\n'));
        const QString tail = lastGraphemes(text, limit);
        // A tail shorter than the text is whole; otherwise the lines may hold fewer graphemes
        // than the limit and earlier lines are needed, unless there are none.
        if (first == 0 || tail.size() < text.size())
            return tail;
        // The next pass starts again from the last line with twice the size. The loop must end, at
        // the latest when a pass takes in the first line and first is 0.
        wanted *= 2;
    }
}

// What lies between "/api/v2/projects/" and "/tasks", cut by their lengths.
QString projectIDText(const QString& path)
{
    // For "/api/v2/projects/abc/tasks" the prefix takes 17 characters and the suffix 6, which
    // leaves 3 of the 26, "abc". Only lengths are used and no text is compared, so the path must
    // already have been matched by its route.
    const qsizetype prefix = AgentRoutePrefix::projects.size();
    const qsizetype suffix = QStringLiteral("/tasks").size();
    return path.size() < prefix + suffix ? QString() : path.mid(prefix, path.size() - prefix - suffix);
}

} // namespace

namespace AgentTaskRoutes {

// Only asks and words the refusal; nothing is stored or reserved. Callers therefore pass the
// finished definition and upsert it with no suspension in between, or the answer could be out of
// date.
std::optional<AgentHTTPResponse> definitionsFull(const AgentTaskService& tasks, const AgentTaskDefinition& task,
                                                 const QString& requestID)
{
    switch (tasks.fit(task)) {
    case AgentTaskService::DefinitionFit::fits:
        return std::nullopt;
    case AgentTaskService::DefinitionFit::tooMany:
        return errorReply(AgentAPIErrorCode::payloadTooLarge(),
                          QStringLiteral("Too many task definitions (at most %1 for all projects).")
                              .arg(tasks.definitionLimit()),
                          requestID);
    // Leaves the switch for the return below it, so the function ends in a reply on each path
    // without needing a default case, and a compiler can still warn about an enumerator that is
    // not handled.
    case AgentTaskService::DefinitionFit::tooManyBytes:
        break;
    }
    return errorReply(AgentAPIErrorCode::payloadTooLarge(),
                      QStringLiteral("The task definition does not fit (the definitions of all projects hold at most %1 bytes).")
                          .arg(tasks.definitionByteLimit()),
                      requestID);
}

// Nothing is started until the credential, services, task, project, mobile permission and
// confirmation have all passed, in that order. What cannot be found is a 404, and what is found
// but not permitted is a denial with its reason.
AgentHTTPResponse startTaskRun(AgentAPIApplication& application, const AgentRouteCall& call)
{
    AgentTaskService* tasks = taskService(application);
    if (!application.authenticate(call.request) || !application.services().workspaceService || !tasks)
        return notFound(taskOrProjectNotFound, call.requestID);
    const std::optional<AgentTaskDefinition> task = tasks->task(call.id);
    if (!task)
        return notFound(taskOrProjectNotFound, call.requestID);
    // The project comes from the stored definition and not from the request, so a phone cannot run
    // a task against a different project.
    const std::optional<CodexProject> project = catalogueProject(application, task->projectId);
    if (!project)
        return notFound(taskOrProjectNotFound, call.requestID);

    // A missing or malformed body counts as empty, so a task that needs no confirmation can be
    // started without one.
    const QJsonObject body = jsonObject(call.request).value_or(QJsonObject());
    if (!task->allowMobileRun)
        return errorReply(AgentAPIErrorCode::taskDenied(), QStringLiteral("Task is not allowed to run from mobile."),
                          call.requestID);
    // Only the JSON value true confirms. The comparison includes the type, so "true", 1 and a
    // missing key are all refused.
    if (task->requiresConfirmation && body.value(QStringLiteral("confirmRisk")) != QJsonValue(true))
        return errorReply(AgentAPIErrorCode::taskDenied(), QStringLiteral("Task requires confirmation."),
                          call.requestID);
    const std::optional<QString> sessionID = trimmedNonEmptyString(body.value(QStringLiteral("sessionId")));

    // The order of the handlers matters: the store's error is thrown on before the broader
    // handlers could answer it as a failed task.
    try {
        const AgentTaskRun run = tasks->run(*task, *project, sessionID);
        return dataReply(AgentTaskRunView::from(run).toJSON(), call.requestID);
    } catch (const ModelStoreError&) {
        // The Agent's failure, answered as every route's is.
        throw;
    } catch (const AgentError& error) {
        return errorReply(AgentAPIErrorCode::taskFailed(), error.message(), call.requestID);
    } catch (const std::exception& error) {
        return errorReply(AgentAPIErrorCode::taskFailed(), QString::fromUtf8(error.what()), call.requestID);
    }
}

AgentHTTPResponse taskRunStatus(AgentAPIApplication& application, const AgentRouteCall& call)
{
    const RunLookup found = lookUpRun(application, call);
    if (found.refusal)
        return *found.refusal;
    return dataReply(AgentTaskRunView::from(*found.run).toJSON(), call.requestID);
}

QCoro::Task<AgentHTTPResponse> taskRunLogs(AgentAPIApplication& application, AgentRouteCall call)
{
    const RunLookup found = lookUpRun(application, call);
    if (found.refusal)
        co_return *found.refusal;
    // A finished run's lines are read from the store off the main thread, and written out there.
    const std::shared_ptr<AgentTaskService> tasks = application.services().taskService;
    // The shared pointer keeps the service alive through the wait. It is not null here, since
    // lookUpRun could not have found a run without a service.
    const QList<AgentTaskLogLine> lines = co_await tasks->readLogLines(call.id);
    // The lines are shared with the writer, not moved: the coroutine's frame still holds its own.
    // Named, not a temporary of the co_await (see listReplyOffMainThread).
    QFuture<AgentHTTPResponse> writing = listReplyOffMainThread(
        application.poolWork(), application.poolRequester(call.request), QStringLiteral("logs"), lines, [](const AgentTaskLogLine& line) { return line.toJSON(); }, call.requestID);
    co_return co_await writing;
}

QCoro::Task<AgentHTTPResponse> taskRunErrorSummary(AgentAPIApplication& application, AgentRouteCall call)
{
    const RunLookup found = lookUpRun(application, call);
    if (found.refusal)
        co_return *found.refusal;
    // Taken as the query carries it: an empty value is passed on empty.
    const QString language = call.request.query.value(QStringLiteral("language"), QStringLiteral("en"));
    const std::shared_ptr<AgentTaskService> tasks = application.services().taskService;
    const std::optional<AgentErrorSummary> summary = co_await tasks->readErrorSummary(call.id, language);
    // An empty result after the wait gets the same 404 as a run that lookUpRun does not find.
    if (!summary)
        co_return notFound(runNotFound, call.requestID);
    co_return dataReply(summary->toJSON(), call.requestID);
}

// Run, body and session are settled before the first wait, and each failure among them gets the
// one session refusal. After the waits the run is read afresh, and the message is built and sent
// without suspending again.
QCoro::Task<AgentHTTPResponse> sendTaskRunErrorSummary(AgentAPIApplication& application, AgentRouteCall call)
{
    // Both services are held as shared pointers because they are used again after the waits below.
    const std::shared_ptr<AgentWorkspaceService> workspace = application.services().workspaceService;
    const std::shared_ptr<AgentTaskService> tasks = application.services().taskService;
    if (!application.authenticate(call.request) || !workspace || !tasks)
        co_return notFound(taskSessionNotFound, call.requestID);
    const std::optional<AgentTaskRun> run = tasks->taskRun(call.id);
    const std::optional<QJsonObject> body = jsonObject(call.request);
    if (!run || !body)
        co_return notFound(taskSessionNotFound, call.requestID);
    const std::optional<QString> sessionText = trimmedNonEmptyString(body->value(QStringLiteral("sessionId")));
    const std::optional<QUuid> sessionID = sessionText ? uuidFromText(*sessionText) : std::nullopt;
    if (!sessionID)
        co_return notFound(taskSessionNotFound, call.requestID);
    // A session the store cannot read throws on: the Agent's failure, not a wrong session.
    const std::optional<CodexSession> session = workspace->session(*sessionID);
    // Keeps a run's output from going to a session of another project. Project ids are compared as
    // text, in the form without braces that createProjectTask also writes.
    if (!session || session->projectID.toString(QUuid::WithoutBraces) != run->projectId)
        co_return notFound(taskSessionNotFound, call.requestID);

    // A blank language falls back to "en" here, unlike in taskRunErrorSummary, where an empty
    // query value is passed on.
    const QString language =
        trimmedNonEmptyString(body->value(QStringLiteral("language"))).value_or(QStringLiteral("en"));
    // The run's lines and the session's Codex history are both read off the main thread; the
    // send then finds the history already in.
    const QList<AgentTaskLogLine> lines = co_await tasks->readLogLines(call.id);
    try {
        co_await workspace->syncHistoryOffMainThread(*sessionID);
    } catch (const std::exception&) {
        // Met again, and answered, by the send.
    }
    // The run may have changed or vanished during the two waits. The earlier copy served the
    // checks, and the summary is made from this one.
    const std::optional<AgentTaskRun> current = tasks->taskRun(call.id);
    if (!current)
        co_return notFound(runNotFound, call.requestID);
    const AgentErrorSummary summary = AgentTaskService::summarize(*current, lines, language);
    const QString paragraphBreak = QStringLiteral("\n\n");
    // Only the log part is cut, to its last errorSummaryLogLimit graphemes; the prompt and the
    // three parts of the summary go in whole.
    const QString message = errorSummaryPrompt + paragraphBreak + summary.keyError + paragraphBreak
        + summary.explanation + paragraphBreak + summary.suggestion + paragraphBreak + logTail(lines);
    try {
        workspace->sendMessage(*sessionID, message, std::nullopt, std::nullopt);
    } catch (const std::exception&) {
        co_return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, call.requestID);
    }
    // The session id goes back in the phone's own spelling, apart from surrounding blanks that
    // were trimmed.
    co_return dataReply(AgentTaskErrorSummaryResponse{*sessionText, true, summary}.toJSON(), call.requestID);
}

AgentHTTPResponse cancelTaskRun(AgentAPIApplication& application, const AgentRouteCall& call)
{
    const RunLookup found = lookUpRun(application, call);
    if (found.refusal)
        return *found.refusal;
    // When the service cancels nothing, the reply is still a 200, with "cancelled": false and the
    // status that was read just before this call.
    const bool cancelled = taskService(application)->cancelRun(call.id);
    return dataReply(QJsonObject{{QStringLiteral("taskRunId"), call.id},
                                 {QStringLiteral("cancelled"), cancelled},
                                 {QStringLiteral("status"), cancelled ? QStringLiteral("cancelled") : found.run->status}},
                     call.requestID);
}

QCoro::Task<AgentHTTPResponse> listProjectTasks(AgentAPIApplication& application, AgentRouteCall call)
{
    AgentTaskService* tasks = taskService(application);
    if (!application.authenticate(call.request) || !tasks)
        co_return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    // A malformed or unknown project id gets the same 401 as a failed credential, so the reply
    // does not reveal whether the project exists.
    const std::optional<CodexProject> project = catalogueProject(application, projectIDText(call.request.path));
    if (!project)
        co_return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    QCoro::Task<QList<AgentTaskDefinition>> reading = tasks->readTasks(*project);
    const QList<AgentTaskDefinition> listed = co_await std::move(reading);
    // A project's definitions may come to megabytes: they are written out on a pool thread.
    // Named, not a temporary of the co_await (see listReplyOffMainThread).
    QFuture<AgentHTTPResponse> writing = listReplyOffMainThread(
        application.poolWork(), application.poolRequester(call.request), QStringLiteral("tasks"), listed, [](const AgentTaskDefinition& task) { return task.toJSON(); }, call.requestID);
    co_return co_await writing;
}

QCoro::Task<AgentHTTPResponse> createProjectTask(AgentAPIApplication& application, AgentRouteCall call)
{
    if (!application.authenticate(call.request))
        co_return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    const std::shared_ptr<AgentTaskService> tasks = application.services().taskService;
    // From here on an absent service or project is answered as an invalid definition; only the
    // failed credential above is a 401.
    const std::optional<CodexProject> project = tasks ? catalogueProject(application, projectIDText(call.request.path)) : std::nullopt;
    if (!project)
        co_return badDefinition(call.requestID);
    const std::optional<QJsonObject> body = jsonObject(call.request);
    // Name and command are the only fields a new definition must bring, since the defaults below
    // cover the rest.
    if (!body || !trimmedNonEmptyString(body->value(QStringLiteral("name")))
        || !trimmedNonEmptyString(body->value(QStringLiteral("command"))))
        co_return badDefinition(call.requestID);
    if (std::optional<AgentHTTPResponse> refusal = oversizedDefinition(*body, call.requestID))
        co_return std::move(*refusal);

    // The project's defaults exist before the new definition, and count with it; its folder is
    // inspected off the main thread. Nothing suspends after this, so the counts hold for the
    // upsert.
    QCoro::Task<QList<AgentTaskDefinition>> reading = tasks->readTasks(*project);
    co_await std::move(reading);
    // Tested before the new definition is added, hence >=: with one place left the creation passes
    // and fills the limit, and the next one is refused.
    if (tasks->storedTaskCount(*project) >= AgentTaskRoutes::maxDefinitionsPerProject)
        co_return errorReply(AgentAPIErrorCode::payloadTooLarge(),
                             QStringLiteral("Too many task definitions (at most %1 for one project).")
                                 .arg(AgentTaskRoutes::maxDefinitionsPerProject),
                             call.requestID);
    AgentTaskDefinition task;
    // The id is made here, and applyBody writes neither taskId nor projectId, so a body cannot
    // overwrite another definition or move its own to another project.
    task.taskId = QStringLiteral("task_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    task.projectId = project->id.toString(QUuid::WithoutBraces);
    task.type = QStringLiteral("custom");
    task.cwd = QStringLiteral(".");
    // These values last only where the body gives no usable one. Without further word a new task
    // runs for at most 900 seconds, may not be started from mobile and asks for confirmation.
    task.timeoutSeconds = 900;
    task.allowMobileRun = false;
    task.requiresConfirmation = true;
    task.riskLevel = QStringLiteral("medium");
    task.enabled = true;
    applyBody(*body, task);
    if (std::optional<AgentHTTPResponse> refusal = AgentTaskRoutes::definitionsFull(*tasks, task, call.requestID))
        co_return std::move(*refusal);
    tasks->upsertTask(task);
    co_return dataReply(task.toJSON(), call.requestID);
}

// Needs both a valid credential and a local request. Both are tested before the task is looked up,
// so a remote caller gets the same refusal whether or not the task exists.
AgentHTTPResponse editProjectTask(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.authenticate(call.request))
        return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    if (!isLocalRequest(call.request))
        return errorReply(AgentAPIErrorCode::forbidden(),
                          QStringLiteral("Tasks can only be edited from the desktop side."), call.requestID);
    AgentTaskService* tasks = taskService(application);
    // This is a copy, and edits reach the service only through upsertTask at the end, so a refusal
    // on the way leaves the stored definition unchanged.
    std::optional<AgentTaskDefinition> task = tasks ? tasks->task(call.secondID) : std::nullopt;
    if (!task)
        return notFound(QStringLiteral("Task not found."), call.requestID);
    // Handled before the body is looked at, so a deletion needs none.
    if (call.request.method == QStringLiteral("DELETE")) {
        tasks->deleteTask(call.secondID);
        return dataReply(QJsonObject{{QStringLiteral("taskId"), call.secondID}, {QStringLiteral("deleted"), true}},
                         call.requestID);
    }
    if (call.request.method != QStringLiteral("PUT"))
        return badDefinition(call.requestID);
    const std::optional<QJsonObject> body = jsonObject(call.request);
    if (!body)
        return badDefinition(call.requestID);
    if (std::optional<AgentHTTPResponse> refusal = oversizedDefinition(*body, call.requestID))
        return std::move(*refusal);
    // Laid over the stored definition, so a PUT changes just the fields it supplies and the others
    // keep their values.
    applyBody(*body, *task);
    // Asked about the merged definition, because the earlier size check saw only what the body
    // supplied.
    if (std::optional<AgentHTTPResponse> refusal = AgentTaskRoutes::definitionsFull(*tasks, *task, call.requestID))
        return std::move(*refusal);
    tasks->upsertTask(*task);
    return dataReply(task->toJSON(), call.requestID);
}

// Makes the same test as the start of startTaskRun, with the same reply, but needs no body.
// Whether the task exists is left to the route, which repeats this test.
std::optional<AgentHTTPResponse> startRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.authenticate(call.request) || !application.services().workspaceService || !taskService(application))
        return notFound(taskOrProjectNotFound, call.requestID);
    return std::nullopt;
}

// Covers the credential and the two services only; the run, the session and the body are judged by
// sendTaskRunErrorSummary.
std::optional<AgentHTTPResponse> sendRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.authenticate(call.request) || !application.services().workspaceService
        || !application.services().taskService)
        return notFound(taskSessionNotFound, call.requestID);
    return std::nullopt;
}

} // namespace AgentTaskRoutes
