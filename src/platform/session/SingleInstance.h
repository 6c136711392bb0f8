#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;
class QLocalSocket;

// One running Agent per user and data folder, and per user and port (the Agent holds one of each).
// The first start takes an exclusive lock on a file in the user's runtime folder
// ($XDG_RUNTIME_DIR), held for the whole life of the process
// (the kernel lets go of it however the process ends, so a crash leaves nothing stale), and
// listens on a local socket beside it. A later start finds the lock taken and, through that
// socket, asks the running one to show its main window, without touching the store, the
// keychain or the port. The socket and the lock are reachable by their owner only. Main thread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        // This process holds the lock: it is the Agent.
        primary,
        // Another process holds the lock.
        secondary,
        // No runtime folder or no lock could be had; the process runs unguarded.
        unguarded,
    };

    // `name` tells instances apart that may run side by side (a UI-testing launch and a normal
    // one, two data folders, two ports); it becomes part of a file name and must be short and
    // plain.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    Role role() const { return m_role; }
    QString socketPath() const { return m_socketPath; }

    enum class Activation {
        // The running instance showed its window.
        shown,
        // The running one ended meanwhile; this process now holds the lock and is the Agent.
        tookOver,
        // It holds the lock but did not answer within the time given.
        unanswered,
    };

    // A secondary start: asks the running instance to show its main window, for up to
    // `timeout`. Blocks; run it before the event loop.
    Activation activateRunningInstance(std::chrono::milliseconds timeout);

    // The process is ending: later starts are no longer answered, and wait for the lock.
    void stopListening();

    // The name of the lock and socket for a data folder: a digest of its path, so that any
    // path gives a short and plain file name, and a marker for UI-testing launches.
    static QString nameFor(const QString& dataFolder, bool uiTesting);
    // The name of the lock and socket for the API port: the same user's Agents with different
    // data folders still cannot both serve one port, so the second is one more start of the
    // first.
    static QString nameForPort(quint16 port, bool uiTesting);

signals:
    // Another start asked this one to show its main window.
    void showRequested();

private:
    // Takes the lock without waiting and, when it had it, listens: true when this is the Agent
    // now (errno tells why not).
    bool takeLock();
    void acceptConnections();
    void readRequest(QLocalSocket* socket);

    Role m_role = Role::unguarded;
    int m_lockDescriptor = -1;
    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};
