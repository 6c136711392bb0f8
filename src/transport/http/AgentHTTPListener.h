#pragma once

#include "platform/logging/AppLogger.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <optional>

class QTcpServer;

// The server's listening socket, on a thread of its own. The I/O workers accept from it
// themselves, each when the system wakes it for a waiting connection; the listener owns the
// socket and rests accepting when a worker finds no descriptor left for a connection, telling
// every worker to try again once the pause is over. AgentHTTPServer drives it with blocking
// queued calls and hears from it through queued signals.
class AgentHTTPListener : public QObject {
    Q_OBJECT
public:
    explicit AgentHTTPListener(AppLogger logger);
    ~AgentHTTPListener() override;

    // Listens on every interface; the error text when that fails. `generation` tags the
    // reports of this listener so that those of an earlier one can be told apart.
    std::optional<QString> listen(quint16 port, quint64 generation, std::chrono::milliseconds acceptPause);
    quint16 boundPort() const { return m_boundPort; }
    // The listening socket's descriptor, for the workers to accept from; -1 while closed.
    qintptr descriptor() const { return m_descriptor; }
    // Closes the listening socket; the workers stop accepting from it first.
    void close();

    // Any thread, from a worker. It took a connection.
    void connectionTaken()
    {
        if (m_acceptPaused.load(std::memory_order_relaxed))
            m_acceptPaused.store(false, std::memory_order_relaxed);
    }
    // It has stopped accepting for want of a descriptor (or kernel memory).
    void outOfResources(const QString& errorText);
    // The listening socket of `generation` is broken; the server takes it down.
    void broken(quint64 generation, const QString& errorText) { emit failed(generation, errorText); }

signals:
    void ready(quint64 generation);
    void failed(quint64 generation, const QString& errorText);
    // A pause is over: every worker accepts again.
    void acceptingResumed();

private:
    void pauseAccepting(const QString& errorText);

    const AppLogger m_logger;
    QTcpServer* m_server = nullptr;
    qintptr m_descriptor = -1;
    quint16 m_boundPort = 0;
    std::chrono::milliseconds m_acceptPause{0};
    // A child, so that it moves to the listener's thread with it. It stays on a dispatcher that
    // needs no descriptor of its own to fire, since it fires when none is left.
    QTimer* m_acceptPauseTimer;
    // Logged once for a run of pauses with no connection taken in between.
    std::atomic<bool> m_acceptPaused{false};
};
