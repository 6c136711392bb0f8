#pragma once

#include "api/git/AgentGitRouteContext.h"
#include "transport/http/AgentHTTPRequest.h"
#include "transport/http/AgentHTTPResponse.h"

#include <QCoroTask>
#include <QString>

#include <optional>

// The phone's window on a project's git working tree: every request whose path begins with
// "/api/v2/projects/" and contains "/git/", whatever the method.
//
//   GET  diff         the short status parsed into changes, and the diff against HEAD
//   GET  remotes      GET branches
//   GET  push-status  query "remote" (default "origin") and "branch" (default: checked out)
//   POST revert-file  {"path"}: the file back to HEAD in the index and the working tree
//   POST send-diff    {"sessionId"}: asks the session to review the current diff
//
// Checks in this order: the bearer credential (401), the project (404 "Project not found."),
// the method and operation (404 "Git route not found."). A git error answers 400 "GIT_ERROR"
// with its description; anything else 500. Runs on the main thread and suspends while git
// runs, so other requests are served meanwhile. Every reply is a JSON reply carrying the
// request id. Never throws.
class AgentGitRoutes {
public:
    explicit AgentGitRoutes(AgentGitRouteContext& context) : m_context(context) {}

    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request, QString requestID);

    // What send-diff puts before the diff.
    static inline const QString reviewPrompt = QStringLiteral(
        "Please analyze the current Git worktree diff and summarize file changes, risks, and recommended next "
        "steps.\n\n");

private:
    std::optional<CodexProject> project(const QString& idText);
    QCoro::Task<AgentHTTPResponse> answer(AgentHTTPRequest request, QString requestID);
    // `sessionText`: the body's "sessionId".
    QCoro::Task<AgentHTTPResponse> sendDiff(CodexProject project, std::optional<QString> sessionText, QString requestID);

    AgentGitRouteContext& m_context;
};
