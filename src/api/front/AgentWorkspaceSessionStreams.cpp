#include "api/front/AgentWorkspaceSessionStreams.h"

#include "codex/service/AgentWorkspaceService.h"

#include <exception>

AgentWorkspaceSessionStreams::AgentWorkspaceSessionStreams(std::shared_ptr<AgentWorkspaceService> service)
    : m_service(std::move(service))
{
}

bool AgentWorkspaceSessionStreams::hasSession(const QUuid& sessionID)
{
    try {
        return m_service->session(sessionID).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

QCoro::Task<void> AgentWorkspaceSessionStreams::syncHistory(QUuid sessionID)
{
    // Held for the read, which the streams may outlast.
    const std::shared_ptr<AgentWorkspaceService> service = m_service;
    try {
        co_await service->syncHistoryOffMainThread(sessionID);
    } catch (const std::exception&) {
        // The stream still opens on what the store already holds.
    }
}

AgentSessionStreamSource::PageRead AgentWorkspaceSessionStreams::messagePageRead(const QString& sessionKey,
                                                                                std::optional<qint64> cursor,
                                                                                qint64 limit)
{
    const QString direction = cursor ? QStringLiteral("after") : QStringLiteral("latest");
    std::function<AgentSessionMessagePage(ModelContext&)> read;
    try {
        read = m_service->sessionStore().messagePageRead(sessionKey, cursor, limit, direction);
    } catch (const std::exception&) {
        return [failure = std::current_exception()](ModelContext&) -> QList<AgentSessionMessage> {
            std::rethrow_exception(failure);
        };
    }
    // A store that cannot be read throws on: the stream is told its replay failed, rather than
    // shown a session without messages.
    return [read = std::move(read)](ModelContext& context) -> QList<AgentSessionMessage> {
        return read(context).messages;
    };
}
