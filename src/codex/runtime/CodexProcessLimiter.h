#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// Keeps the number of Codex children bounded: each is a Node launcher and a native process, and
// phones may make sessions without limit. A child that has run no turn for `idleTime` is closed,
// and before a new child would pass `maxProcesses` the least recently used idle one is closed;
// when every child is busy there is no room. A closed session's next turn starts a new child
// that resumes the session's thread, as after a crash.
//
// It knows sessions only by id; the Codex runtime tells it when a session is used and asks
// whether one is busy (a turn or an approval under way) through `isBusy`, and closes a session
// through `close`. Main thread.
class CodexProcessLimiter : public QObject {
    Q_OBJECT
public:
    struct Limits {
        std::chrono::milliseconds idleTime{10 * 60 * 1000};
        qsizetype maxProcesses = 8;
    };

    CodexProcessLimiter(Limits limits, std::function<bool(const QString&)> isBusy,
                        std::function<void(const QString&)> close, QObject* parent = nullptr);

    const Limits& limits() const { return m_limits; }

    // The session's child runs or has just ended a turn: its idle time starts again.
    void markUsed(const QString& sessionID);
    // The session has no child any more.
    void forget(const QString& sessionID);
    // Room for one more child (for `sessionID`, not yet counted): true when there is room now,
    // after closing the least recently used idle child if that was needed.
    bool makeRoom(const QString& sessionID);
    qsizetype liveCount() const { return m_lastUsed.size(); }

private:
    void closeIdle();
    void scheduleCheck();
    std::optional<QString> leastRecentlyUsedIdle() const;

    Limits m_limits;
    std::function<bool(const QString&)> m_isBusy;
    std::function<void(const QString&)> m_close;
    QElapsedTimer m_clock;
    // Milliseconds of m_clock at the session's last use.
    QHash<QString, qint64> m_lastUsed;
    QTimer m_idleCheck;
};
