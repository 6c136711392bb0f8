#pragma once

#include <QAbstractEventDispatcher>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct epoll_event;

// Told of its descriptor's readiness by an EpollEventDispatcher, straight from the dispatcher's
// loop: for the many short-lived connections whose notifier objects and events would cost more
// than their reads and writes.
class EpollWatcher {
public:
    // `events` is the system's epoll mask (EPOLLIN, EPOLLOUT, EPOLLHUP, EPOLLERR). The watcher
    // may change or forget its watch, or go, inside.
    virtual void descriptorReady(std::uint32_t events) = 0;

protected:
    ~EpollWatcher() = default;
};

// An event dispatcher for threads that watch many sockets. The system keeps the set of watched
// descriptors (epoll) and reports only those that are ready, so a wake-up costs the same with
// thousands of connections open as with a few, where Qt's own dispatcher hands the system every
// descriptor on every pass. Timers are kept in the order of their next timeout; events posted
// from other threads wake the loop through an eventfd, once per batch of posts, and one posted
// from the loop's own thread keeps the pass under way from sleeping.
//
// Installed on a thread before it starts (QThread::setEventDispatcher) and used on that thread
// only; wakeUp() and interrupt() may be called from any thread. Every timer is kept to the
// millisecond, whatever its type.
class EpollEventDispatcher final : public QAbstractEventDispatcher {
public:
    explicit EpollEventDispatcher(QObject* parent = nullptr);
    ~EpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

    // While set, readiness of `descriptor` wakes only one of the threads waiting on it (each
    // with a dispatcher of its own) rather than all of them: for a listening socket several
    // threads accept from. Set before its notifier is enabled; it holds for later enables.
    void setWakesOneThread(int descriptor, bool one);

    // Watches `descriptor` for `events` (EPOLLIN, EPOLLOUT or both; none keeps it registered
    // without reports) on behalf of `watcher`, with no notifier; a descriptor watched so takes
    // no notifiers. Changing the events of a watched descriptor changes its watch.
    void watch(int descriptor, EpollWatcher* watcher, std::uint32_t events);
    // Forgets the watch of a descriptor its owner closes next (or gives away): no report
    // reaches the watcher after this. The close takes it off the system's set, so the system
    // is not asked to drop it first unless `stillOpen`.
    void forget(int descriptor, bool stillOpen);

private:
    using Clock = std::chrono::steady_clock;

    struct Timer {
        qint64 interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        Clock::time_point timeout;
        // Tells a timer from a later one that reuses its id while an event is being delivered.
        quint64 serial = 0;
        // Its event is being delivered; a loop run inside the handler does not deliver it again.
        bool delivering = false;
    };
    // The notifiers watching one descriptor; at most one of each kind.
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
        QSocketNotifier* exception = nullptr;
        // Instead of the notifiers, with the events it is watched for.
        EpollWatcher* watcher = nullptr;
        std::uint32_t events = 0;
        // Tells readiness reported for this watch from readiness reported for an earlier one
        // on the same descriptor number.
        quint32 serial = 0;
    };

    // How long the loop may sleep for its timers, in milliseconds; -1 when none is set.
    int timerWait() const;
    bool deliverTimers();
    bool deliverSocketEvents(int count);
    bool activate(int descriptor, quint32 serial, QSocketNotifier* Watch::*kind);
    void updateWatch(int descriptor, const Watch& watch, bool added);
    void unwatch(int descriptor);
    // Takes the pending wake-up off the eventfd; true when there was one.
    bool takeWakeUp();
    void removeTimerOfObject(QObject* object, int timerId);

    const int m_epoll;
    const int m_wakeDescriptor;
    std::atomic<bool> m_wakeUpPending{false};
    std::atomic<bool> m_interrupted{false};
    // Something was posted from the loop's own thread since the last pass began sending posted
    // events: the pass must not sleep. Touched on the loop's thread only.
    bool m_postedFromLoop = false;

    std::unordered_map<int, Watch> m_watches;
    std::unordered_set<int> m_wakesOneThread;
    quint32 m_nextWatchSerial = 1;

    std::unordered_map<int, Timer> m_timers;
    // Every timer by its next timeout (then its id), soonest first.
    std::set<std::pair<Clock::time_point, int>> m_timeouts;
    std::unordered_map<QObject*, std::vector<int>> m_timersByObject;
    quint64 m_nextTimerSerial = 1;

    std::vector<epoll_event> m_ready;
};
