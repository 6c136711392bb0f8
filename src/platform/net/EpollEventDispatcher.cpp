#include "platform/net/EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Readiness of the eventfd is told from a descriptor's by this tag, which no descriptor has.
constexpr quint64 kWakeUpTag = ~quint64(0);
constexpr int kReadyAtOnce = 256;

// The dispatcher whose loop runs on this thread, if any: a post from the loop's own thread
// needs no eventfd, only a note that the loop must not sleep before its next pass.
thread_local const EpollEventDispatcher* t_running = nullptr;

quint64 watchTag(int descriptor, quint32 serial)
{
    return (quint64(serial) << 32) | quint32(descriptor);
}

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent),
      m_epoll(epoll_create1(EPOLL_CLOEXEC)),
      m_wakeDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_epoll < 0 || m_wakeDescriptor < 0)
        qFatal("EpollEventDispatcher: no epoll or eventfd descriptor: %s", std::strerror(errno));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeUpTag;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeDescriptor, &event) != 0)
        qFatal("EpollEventDispatcher: cannot watch the eventfd: %s", std::strerror(errno));
    m_ready.resize(kReadyAtOnce);
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    if (t_running == this)
        t_running = nullptr;
    ::close(m_wakeDescriptor);
    ::close(m_epoll);
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    t_running = this;
    // An interrupt meant for an earlier pass has done its work: the loop that asked has
    // checked its exit flag since.
    m_interrupted.store(false, std::memory_order_relaxed);
    emit awake();
    // Whatever was posted before this point is sent now; what is posted while it is sent (a
    // write's completion reported on a later turn, posted from inside another) waits for the
    // next pass, and sets this again.
    m_postedFromLoop = false;
    QCoreApplication::sendPostedEvents();

    const bool timersIncluded = !flags.testFlag(QEventLoop::X11ExcludeTimers);
    const bool socketsIncluded = !flags.testFlag(QEventLoop::ExcludeSocketNotifiers);
    int wait = 0;
    if (flags.testFlag(QEventLoop::WaitForMoreEvents) && !m_interrupted.load(std::memory_order_acquire)
        && !m_postedFromLoop)
        wait = timersIncluded ? timerWait() : -1;
    if (wait != 0)
        emit aboutToBlock();

    bool handled = false;
    int ready = 0;
    if (socketsIncluded) {
        ready = epoll_wait(m_epoll, m_ready.data(), int(m_ready.size()), wait);
        if (ready < 0)
            ready = 0; // interrupted by a signal: this pass finds nothing
    } else {
        // Only the wake-up and the timers count; the sockets' readiness stays with the system.
        pollfd wakeUp{m_wakeDescriptor, POLLIN, 0};
        if (poll(&wakeUp, 1, wait) > 0 && takeWakeUp()) {
            QCoreApplication::sendPostedEvents();
            handled = true;
        }
    }
    if (wait != 0)
        emit awake();

    // Posted events first: under load the eventfd and many sockets are ready in one pass, and
    // the handoffs it brings are as old as the sockets' readiness.
    for (int i = 0; i < ready; ++i) {
        if (m_ready[std::size_t(i)].data.u64 == kWakeUpTag) {
            if (takeWakeUp()) {
                QCoreApplication::sendPostedEvents();
                handled = true;
            }
            break;
        }
    }
    if (timersIncluded && deliverTimers())
        handled = true;
    if (deliverSocketEvents(ready))
        handled = true;
    return handled;
}

bool EpollEventDispatcher::takeWakeUp()
{
    eventfd_t count = 0;
    const bool woken = eventfd_read(m_wakeDescriptor, &count) == 0;
    // Cleared only after the read: a post made from here on writes the eventfd again, and one
    // made before is sent by the caller's sendPostedEvents().
    m_wakeUpPending.exchange(false, std::memory_order_acq_rel);
    return woken;
}

void EpollEventDispatcher::wakeUp()
{
    if (t_running == this) {
        // Qt sends posted events in rounds and leaves one posted during a round for the next,
        // asking for a wake-up for it: the loop looks before it sleeps, so it needs no eventfd.
        m_postedFromLoop = true;
        return;
    }
    if (!m_wakeUpPending.exchange(true, std::memory_order_acq_rel))
        eventfd_write(m_wakeDescriptor, 1);
}

void EpollEventDispatcher::interrupt()
{
    m_interrupted.store(true, std::memory_order_release);
    wakeUp();
}

// Sockets -----------------------------------------------------------------------------------

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    const int descriptor = int(notifier->socket());
    const auto [found, added] = m_watches.try_emplace(descriptor);
    Watch& watch = found->second;
    if (added)
        watch.serial = m_nextWatchSerial++;
    QSocketNotifier** slot = nullptr;
    switch (notifier->type()) {
    case QSocketNotifier::Read:
        slot = &watch.read;
        break;
    case QSocketNotifier::Write:
        slot = &watch.write;
        break;
    case QSocketNotifier::Exception:
        slot = &watch.exception;
        break;
    }
    if (*slot && *slot != notifier)
        qWarning("EpollEventDispatcher: a second notifier of one kind for descriptor %d replaces the first",
                 descriptor);
    *slot = notifier;
    updateWatch(descriptor, watch, added);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    const int descriptor = int(notifier->socket());
    const auto found = m_watches.find(descriptor);
    if (found == m_watches.end())
        return;
    Watch& watch = found->second;
    for (QSocketNotifier** slot : {&watch.read, &watch.write, &watch.exception}) {
        if (*slot == notifier)
            *slot = nullptr;
    }
    if (!watch.read && !watch.write && !watch.exception) {
        m_watches.erase(found);
        unwatch(descriptor);
        return;
    }
    updateWatch(descriptor, watch, false);
}

void EpollEventDispatcher::watch(int descriptor, EpollWatcher* watcher, std::uint32_t events)
{
    const auto [found, added] = m_watches.try_emplace(descriptor);
    Watch& watch = found->second;
    if (added)
        watch.serial = m_nextWatchSerial++;
    else if (watch.watcher == watcher && watch.events == events)
        return;
    // The system reports an end or error even for a descriptor watched for nothing, so one
    // watched for nothing is off its set, not in it with no events.
    const bool wasListed = !added && watch.events != 0;
    watch.watcher = watcher;
    watch.events = events;
    if (events == 0) {
        if (wasListed)
            unwatch(descriptor);
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.u64 = watchTag(descriptor, watch.serial);
    int result = epoll_ctl(m_epoll, wasListed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, descriptor, &event);
    if (result != 0 && errno == (wasListed ? ENOENT : EEXIST))
        result = epoll_ctl(m_epoll, wasListed ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, descriptor, &event);
    if (result != 0)
        qWarning("EpollEventDispatcher: cannot watch descriptor %d: %s", descriptor, std::strerror(errno));
}

void EpollEventDispatcher::forget(int descriptor, bool stillOpen)
{
    const auto found = m_watches.find(descriptor);
    if (found == m_watches.end() || !found->second.watcher)
        return;
    const bool listed = found->second.events != 0;
    m_watches.erase(found);
    if (stillOpen && listed)
        unwatch(descriptor);
}

void EpollEventDispatcher::setWakesOneThread(int descriptor, bool one)
{
    if (one)
        m_wakesOneThread.insert(descriptor);
    else
        m_wakesOneThread.erase(descriptor);
}

void EpollEventDispatcher::updateWatch(int descriptor, const Watch& watch, bool added)
{
    epoll_event event{};
    event.events = (watch.read ? EPOLLIN : 0u) | (watch.write ? EPOLLOUT : 0u) | (watch.exception ? EPOLLPRI : 0u);
    event.data.u64 = watchTag(descriptor, watch.serial);
    if (!m_wakesOneThread.empty() && m_wakesOneThread.contains(descriptor)) {
        // The system takes this only when a descriptor is added, so a change is a removal and
        // an addition.
        event.events |= EPOLLEXCLUSIVE;
        if (!added)
            unwatch(descriptor);
        int result = epoll_ctl(m_epoll, EPOLL_CTL_ADD, descriptor, &event);
        if (result != 0 && errno == EEXIST) {
            unwatch(descriptor);
            result = epoll_ctl(m_epoll, EPOLL_CTL_ADD, descriptor, &event);
        }
        if (result != 0)
            qWarning("EpollEventDispatcher: cannot watch descriptor %d: %s", descriptor, std::strerror(errno));
        return;
    }
    // A descriptor closed while watched leaves the system's set on its own, and its number may
    // come back for another socket; either way the other operation is the right one.
    int result = epoll_ctl(m_epoll, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, descriptor, &event);
    if (result != 0 && errno == (added ? EEXIST : ENOENT))
        result = epoll_ctl(m_epoll, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, descriptor, &event);
    if (result != 0)
        qWarning("EpollEventDispatcher: cannot watch descriptor %d: %s", descriptor, std::strerror(errno));
}

void EpollEventDispatcher::unwatch(int descriptor)
{
    // Fails harmlessly for a descriptor already closed, which the system dropped by itself.
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, descriptor, nullptr);
}

bool EpollEventDispatcher::deliverSocketEvents(int count)
{
    bool delivered = false;
    for (int i = 0; i < count; ++i) {
        const epoll_event& event = m_ready[std::size_t(i)];
        if (event.data.u64 == kWakeUpTag)
            continue;
        const int descriptor = int(quint32(event.data.u64));
        const quint32 serial = quint32(event.data.u64 >> 32);
        const auto found = m_watches.find(descriptor);
        if (found == m_watches.end() || found->second.serial != serial) {
            // Readiness of a watch that has gone since it was reported. When nothing watches the
            // number now, the system must not keep reporting it.
            if (found == m_watches.end())
                unwatch(descriptor);
            continue;
        }
        if (EpollWatcher* watcher = found->second.watcher) {
            watcher->descriptorReady(event.events);
            delivered = true;
            continue;
        }
        // A peer's end or an error concerns both directions: the handler of either learns of it
        // on its next read or write.
        const bool ended = event.events & (EPOLLHUP | EPOLLERR);
        const bool hadReadOrWrite = found->second.read || found->second.write;
        if (event.events & EPOLLIN || ended)
            delivered |= activate(descriptor, serial, &Watch::read);
        if (event.events & EPOLLOUT || ended)
            delivered |= activate(descriptor, serial, &Watch::write);
        if (event.events & EPOLLPRI || (ended && !hadReadOrWrite))
            delivered |= activate(descriptor, serial, &Watch::exception);
    }
    return delivered;
}

// The notifier is looked up again for each delivery: an earlier handler may have disabled or
// deleted it, or closed its descriptor.
bool EpollEventDispatcher::activate(int descriptor, quint32 serial, QSocketNotifier* Watch::*kind)
{
    const auto found = m_watches.find(descriptor);
    if (found == m_watches.end() || found->second.serial != serial)
        return false;
    QSocketNotifier* notifier = found->second.*kind;
    if (!notifier)
        return false;
    QEvent event(QEvent::SockAct);
    QCoreApplication::sendEvent(notifier, &event);
    return true;
}

// Timers ------------------------------------------------------------------------------------

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object)
{
    if (m_timers.contains(timerId))
        unregisterTimer(timerId);
    Timer& timer = m_timers[timerId];
    timer.interval = std::max<qint64>(interval, 0);
    timer.type = timerType;
    timer.object = object;
    timer.timeout = Clock::now() + std::chrono::milliseconds(timer.interval);
    timer.serial = m_nextTimerSerial++;
    m_timeouts.emplace(timer.timeout, timerId);
    m_timersByObject[object].push_back(timerId);
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    const auto found = m_timers.find(timerId);
    if (found == m_timers.end())
        return false;
    m_timeouts.erase({found->second.timeout, timerId});
    removeTimerOfObject(found->second.object, timerId);
    m_timers.erase(found);
    return true;
}

bool EpollEventDispatcher::unregisterTimers(QObject* object)
{
    const auto found = m_timersByObject.find(object);
    if (found == m_timersByObject.end())
        return false;
    const std::vector<int> ids = std::move(found->second);
    m_timersByObject.erase(found);
    for (int id : ids) {
        const auto timer = m_timers.find(id);
        if (timer == m_timers.end())
            continue;
        m_timeouts.erase({timer->second.timeout, id});
        m_timers.erase(timer);
    }
    return !ids.empty();
}

void EpollEventDispatcher::removeTimerOfObject(QObject* object, int timerId)
{
    const auto found = m_timersByObject.find(object);
    if (found == m_timersByObject.end())
        return;
    std::vector<int>& ids = found->second;
    ids.erase(std::remove(ids.begin(), ids.end(), timerId), ids.end());
    if (ids.empty())
        m_timersByObject.erase(found);
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject* object) const
{
    QList<TimerInfo> timers;
    const auto found = m_timersByObject.find(object);
    if (found == m_timersByObject.end())
        return timers;
    for (int id : found->second) {
        const Timer& timer = m_timers.at(id);
        timers.append(TimerInfo(id, int(std::min<qint64>(timer.interval, INT_MAX)), timer.type));
    }
    return timers;
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    const auto found = m_timers.find(timerId);
    if (found == m_timers.end())
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(found->second.timeout - Clock::now());
    return int(std::clamp<qint64>(left.count(), 0, INT_MAX));
}

int EpollEventDispatcher::timerWait() const
{
    const Clock::time_point now = Clock::now();
    for (const auto& [timeout, id] : m_timeouts) {
        // One whose handler is running now (in a loop inside it) does not count.
        if (m_timers.at(id).delivering)
            continue;
        if (timeout <= now)
            return 0;
        // Rounded up, so the loop wakes once the timer is due and not a moment before.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout - now);
        return int(std::min<qint64>(left.count(), INT_MAX));
    }
    return -1;
}

// Each timer due now gets one event; its next timeout is set before its handler runs, so the
// handler may stop or restart it. A timer that has fallen more than an interval behind skips
// what it missed rather than firing again at once.
bool EpollEventDispatcher::deliverTimers()
{
    if (m_timeouts.empty())
        return false;
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<int, quint64>> due;
    for (const auto& [timeout, id] : m_timeouts) {
        if (timeout > now)
            break;
        due.emplace_back(id, m_timers.at(id).serial);
    }
    bool delivered = false;
    for (const auto& [id, serial] : due) {
        auto found = m_timers.find(id);
        if (found == m_timers.end() || found->second.serial != serial || found->second.delivering)
            continue;
        Timer& timer = found->second;
        m_timeouts.erase({timer.timeout, id});
        const auto interval = std::chrono::milliseconds(timer.interval);
        timer.timeout += interval;
        if (timer.timeout <= now)
            timer.timeout = now + interval;
        m_timeouts.emplace(timer.timeout, id);
        timer.delivering = true;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(timer.object, &event);
        delivered = true;
        found = m_timers.find(id);
        if (found != m_timers.end() && found->second.serial == serial)
            found->second.delivering = false;
    }
    return delivered;
}
