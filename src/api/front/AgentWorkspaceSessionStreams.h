#pragma once

#include "api/front/AgentSessionStreamSource.h"

#include <memory>

class AgentWorkspaceService;

// The session streams' reads over the workspace service: its catalogue for whether a session
// exists, its history import, and its message store for the replay. A catalogue or store that
// cannot be read counts as no session or an empty page. Main thread, but for the page reads.
class AgentWorkspaceSessionStreams final : public AgentSessionStreamSource {
public:
    explicit AgentWorkspaceSessionStreams(std::shared_ptr<AgentWorkspaceService> service);

    bool hasSession(const QUuid& sessionID) override;
    QCoro::Task<void> syncHistory(QUuid sessionID) override;
    PageRead messagePageRead(const QString& sessionKey, std::optional<qint64> cursor, qint64 limit) override;

private:
    std::shared_ptr<AgentWorkspaceService> m_service;
};
