#pragma once

#include "transport/http/AgentHTTPRequest.h"
#include "workspace/catalogue/CodexProject.h"
#include "workspace/catalogue/CodexSession.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class AgentGitService;

// What the git routes need of the API application, and nothing more: the bearer check, the
// catalogue's projects and sessions, the message send of the workspace service and the git
// service. Lives on the main thread, like the application that provides it.
class AgentGitRouteContext {
public:
    virtual ~AgentGitRouteContext() = default;

    // False when the application was built without a workspace service.
    virtual bool hasWorkspaceService() = 0;
    // The id of the active device that the request's bearer token belongs to.
    virtual std::optional<QString> authenticate(const AgentHTTPRequest& request) = 0;
    // The catalogue's active project with this id. Throws when the lookup fails.
    virtual std::optional<CodexProject> fetchProject(const QUuid& id) = 0;
    // Throws when the lookup fails.
    virtual std::optional<CodexSession> session(const QUuid& id) = 0;
    // Sends a user message to the session with no model and no reasoning effort of its own.
    // Throws when the send fails.
    virtual QCoro::Task<void> sendMessage(QUuid sessionID, QString text) = 0;
    virtual AgentGitService& gitService() = 0;
};
