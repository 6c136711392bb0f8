#pragma once

#include "platform/AppLogger.h"
#include "transport/AgentHTTPConnectionLimits.h"

#include <QObject>
#include <QTimer>

#include <optional>
#include <vector>

class AgentHTTPConnectionLedger;
class AgentHTTPWorker;
class QSocketNotifier;
class QTcpServer;

// The server's accepting side, on a thread of its own: the TCP listener, which takes every
// connection ready on each wake-up, counts it in the ledger (a connection over a cap is closed
// at once), starts its request deadline, and hands it to the I/O workers in turn.
// AgentHTTPServer drives it with blocking queued calls and hears from it through queued signals.
class AgentHTTPListener : public QObject {
    Q_OBJECT
public:
    AgentHTTPListener(AppLogger logger, AgentHTTPConnectionLedger& ledger, std::vector<AgentHTTPWorker*> workers);
    ~AgentHTTPListener() override;

    // Listens on every interface; the error text when that fails. `generation` tags the
    // reports of this listener so that those of an earlier one can be told apart.
    std::optional<QString> listen(quint16 port, quint64 generation, AgentHTTPConnectionLimits limits = {});
    quint16 boundPort() const { return m_boundPort; }
    // Closes the listener; connections already handed to the workers are theirs to close.
    void close();

signals:
    void ready(quint64 generation);
    void failed(quint64 generation, const QString& errorText);

private:
    void acceptPending();
    void pauseAccepting(const QString& errorText);

    const AppLogger m_logger;
    AgentHTTPConnectionLedger& m_ledger;
    const std::vector<AgentHTTPWorker*> m_workers;
    QTcpServer* m_server = nullptr;
    // Watches m_server's descriptor for waiting connections.
    QSocketNotifier* m_acceptNotifier = nullptr;
    quint64 m_generation = 0;
    quint16 m_boundPort = 0;
    AgentHTTPConnectionLimits m_limits;
    quint64 m_nextConnectionID = 1;
    std::size_t m_nextWorker = 0;
    // A child, so that it moves to the listener's thread with it.
    QTimer* m_acceptPauseTimer;
    bool m_acceptPaused = false;
};
