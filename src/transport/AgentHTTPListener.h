#pragma once

#include "platform/AppLogger.h"
#include "transport/AgentHTTPConnectionLimits.h"
#include "transport/AgentHTTPRequest.h"
#include "transport/AgentHTTPResponse.h"

#include <QAbstractSocket>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>

class AgentHTTPConnection;
class AgentHTTPStreamOpener;
class QSocketNotifier;
class QTcpServer;

// The server's thread side: the TCP listener and every plain HTTP connection, created, read,
// written and closed on that thread only. AgentHTTPServer drives it with queued calls and hears
// from it through queued signals; connection ids let a late reply find a connection that is
// already gone and be dropped. It holds every connection to the limits it listens with: the
// connection caps at accept, the deadline of each request, and the budget of buffered bytes.
class AgentHTTPListener : public QObject {
    Q_OBJECT
public:
    struct Streams {
        bool servesEventStreams = false;
        bool servesWebSockets = false;
        std::shared_ptr<AgentHTTPStreamOpener> opener;
    };

    explicit AgentHTTPListener(AppLogger logger);
    ~AgentHTTPListener() override;

    // Listens on every interface; the error text when that fails. `generation` tags the
    // reports of this listener so that those of an earlier one can be told apart.
    std::optional<QString> listen(quint16 port, quint64 generation, Streams streams,
                                  AgentHTTPConnectionLimits limits = {});
    quint16 boundPort() const { return m_boundPort; }
    // Closes the listener and every plain HTTP connection; streams already handed off stay.
    void close();
    void send(quint64 connectionID, const AgentHTTPResponse& response);
    void cancel(quint64 connectionID);
    std::size_t connectionCount() const { return m_connections.size(); }

    // From the connections.
    void dispatch(AgentHTTPConnection& connection, AgentHTTPRequest request);
    void connectionFinished(AgentHTTPConnection& connection);
    // Parses the connection's buffer on a thread of the listener's pool and hands the result
    // back to the connection on this thread, if it is still open by then.
    void parseElsewhere(AgentHTTPConnection& connection, const QByteArray& buffer);
    // Takes `bytes` from the budget of buffered request bytes; false, taking nothing, when
    // they would pass it.
    bool reserveRequestBytes(qsizetype bytes);
    void releaseRequestBytes(qsizetype bytes);
    qsizetype bufferedRequestBytes() const { return m_bufferedBytes; }

signals:
    void ready(quint64 generation);
    void failed(quint64 generation, const QString& errorText);
    void requestReady(quint64 generation, quint64 connectionID, const AgentHTTPRequest& request);

private:
    using Clock = std::chrono::steady_clock;

    void acceptPending();
    void pauseAccepting(const QString& errorText);
    void expireRequests();
    void scheduleDeadlineCheck();

    const AppLogger m_logger;
    QTcpServer* m_server = nullptr;
    // Watches m_server's descriptor for waiting connections.
    QSocketNotifier* m_acceptNotifier = nullptr;
    quint64 m_generation = 0;
    quint16 m_boundPort = 0;
    Streams m_streams;
    quint64 m_nextConnectionID = 1;
    std::unordered_map<quint64, AgentHTTPConnection*> m_connections;
    AgentHTTPConnectionLimits m_limits;
    QHash<QHostAddress, std::size_t> m_connectionsPerAddress;
    qsizetype m_bufferedBytes = 0;
    // Request deadlines in the order of accept, which is also their order in time; entries of
    // connections that have ended or read their request are skipped when they come up.
    std::deque<std::pair<Clock::time_point, quint64>> m_deadlines;
    // Children, so that they move to the server's thread with the listener.
    QTimer* m_deadlineTimer;
    QTimer* m_acceptPauseTimer;
    bool m_acceptPaused = false;
    // Parses of large requests; waited for before the listener goes, so a parse never reports
    // to a listener that is gone.
    QThreadPool m_parsePool;
};
