/*
 * Drives the listener, discovery and the API application through one state. start() only asks for
 * the listener; Running is entered when its report reaches handleListenerState(), and every state
 * is passed on to the application so that both agree. The setters compare first and emit only on a
 * change, which lets overlapping paths, such as stop() and the listener's own stopped report, set
 * the same value twice without a second signal.
 */
#include "agent/AgentRuntime.h"

#include <QPointer>

#include <exception>

AgentRuntime::AgentRuntime(AgentConfiguration configuration, AgentRuntimeParts parts, QObject* parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_parts(std::move(parts))
{
    // The server must not keep the runtime alive, and must not call into a runtime that is gone.
    QPointer<AgentRuntime> weakSelf(this);
    m_parts.httpServer->setStateHandler([weakSelf](const AgentHTTPServerState& state) {
        if (weakSelf)
            weakSelf->handleListenerState(state);
    });
    m_parts.discoveryService->setRunningHandler([weakSelf] {
        if (weakSelf)
            emit weakSelf->discoveryRunningChanged();
    });
}

AgentRuntime::~AgentRuntime()
{
    // QPointer is cleared in ~QObject, after the members are gone, so weakSelf still looks valid
    // while m_parts is being destroyed. Empty handlers keep a report made then from reaching a
    // half-destroyed runtime.
    m_parts.httpServer->setStateHandler({});
    m_parts.discoveryService->setRunningHandler({});
}

void AgentRuntime::setState(const AgentRuntimeState& state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void AgentRuntime::moveTo(const AgentRuntimeState& state)
{
    setState(state);
    // Passed on even when setState() returned early, so an application that lags behind is brought
    // level.
    m_parts.application->setState(state);
}

void AgentRuntime::setConnectionInvite(const std::optional<AgentConnectionInvite>& invite)
{
    if (m_connectionInvite == invite)
        return;
    m_connectionInvite = invite;
    emit connectionInviteChanged();
}

void AgentRuntime::setPairingRequests(const QList<AgentPairingRequest>& requests)
{
    // An equal list still counts as a change while the mark is set: an empty list read again as
    // empty after a failure must notify, or the screens would go on showing it as unreadable.
    if (m_pairingRequests == requests && !m_pairingRequestsUnreadable)
        return;
    m_pairingRequests = requests;
    m_pairingRequestsUnreadable = false;
    emit pairingRequestsChanged();
}

void AgentRuntime::setDevices(const QList<AgentDevice>& devices)
{
    if (m_devices == devices && !m_devicesUnreadable)
        return;
    m_devices = devices;
    m_devicesUnreadable = false;
    emit devicesChanged();
}

template <typename Read>
void AgentRuntime::readList(Read read, bool& unreadable, void (AgentRuntime::*changed)())
{
    try {
        read();
    } catch (const std::exception&) {
        // A failed read loses nothing: the store keeps what it holds, the list what was last
        // read, and the next read that succeeds replaces both the list and its mark.
        if (!unreadable) {
            unreadable = true;
            emit(this->*changed)();
        }
    }
}

void AgentRuntime::refreshLists()
{
    // Each list has its own try, so a failure on the requests does not keep the devices from being
    // read.
    readList([this] { setPairingRequests(m_parts.application->localPairingRequests()); }, m_pairingRequestsUnreadable,
             &AgentRuntime::pairingRequestsChanged);
    readList([this] { setDevices(m_parts.application->localDevices()); }, m_devicesUnreadable, &AgentRuntime::devicesChanged);
}

void AgentRuntime::start()
{
    if (m_state.kind() == AgentRuntimeState::Kind::Running || m_state.kind() == AgentRuntimeState::Kind::Starting)
        return;

    if (!m_parts.identity) {
        moveTo(AgentRuntimeState::failed(m_parts.identityError.value_or(QStringLiteral("Agent identity is unavailable."))));
        return;
    }

    // Starting is set before the server is asked to start, so a report that arrives during that
    // call moves on from it and is not overwritten.
    setState(AgentRuntimeState::starting());
    setConnectionInvite(std::nullopt);
    m_parts.application->setState(AgentRuntimeState::starting());

    m_parts.application->restoreWorkspaceAccess();

    try {
        m_parts.httpServer->start();
    } catch (const AgentError& error) {
        failListener(error.message());
        return;
    }

    m_parts.discoveryService->start();
    setConnectionInvite(m_parts.application->connectionInvite(false));
}

void AgentRuntime::stop()
{
    m_parts.application->shutdownRealtime();
    m_parts.application->stopWorkspaceService();
    m_parts.application->cancelAllTaskRuns();
    m_parts.discoveryService->stop();
    // The listener reports stopped before this returns, so handleListenerState() has already
    // cleared the invite and set the state; the setters below then emit nothing more.
    m_parts.httpServer->stop();
    setConnectionInvite(std::nullopt);
    setState(AgentRuntimeState::stopped());
    m_parts.application->setState(AgentRuntimeState::stopped());
}

void AgentRuntime::handleListenerState(const AgentHTTPServerState& state)
{
    switch (state.kind) {
    case AgentHTTPServerState::Kind::Running:
        moveTo(AgentRuntimeState::running());
        break;
    case AgentHTTPServerState::Kind::Stopped:
        setConnectionInvite(std::nullopt);
        moveTo(AgentRuntimeState::stopped());
        break;
    case AgentHTTPServerState::Kind::Failed:
        setConnectionInvite(std::nullopt);
        failListener(state.error ? state.error->message() : QString());
        break;
    }
}

void AgentRuntime::failListener(const QString& reason)
{
    m_logger.error("agent.listener.failed", {{"port", qint64(m_configuration.port)}, {"error", reason}});
    moveTo(AgentRuntimeState::failed(reason));
}
