#pragma once

#include "api/git/AgentGitRouteContext.h"

class AgentAPIApplication;

// The git routes' view of the API application: its bearer check, its workspace service (the
// catalogue through the service's repository, the session lookup and the message send) and its
// git service. Built only for an application that has a git service.
class AgentApplicationGitRouteContext final : public AgentGitRouteContext {
public:
    explicit AgentApplicationGitRouteContext(AgentAPIApplication& application) : m_application(application) {}

    bool hasWorkspaceService() override;
    std::optional<QString> authenticate(const AgentHTTPRequest& request) override;
    std::optional<CodexProject> fetchProject(const QUuid& id) override;
    std::optional<CodexSession> session(const QUuid& id) override;
    QCoro::Task<void> sendMessage(QUuid sessionID, QString text) override;
    AgentGitService& gitService() override;

private:
    AgentAPIApplication& m_application;
};
