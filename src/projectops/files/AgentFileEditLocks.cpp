/*
 * Makes edits of overlapping paths take turns: hold waits until its places are free, lists them in
 * the shared state and returns a Held whose destructor takes them off again and wakes the waiters.
 * One mutex guards the list and the hook, and the hook is always called without it.
 */
#include "projectops/files/AgentFileEditLocks.h"

#include "platform/threads/WorkAbandonment.h"

#include <utility>

namespace {

// Whether `inner` lies below the folder `outer`.
bool isBelow(const QString& inner, const QString& outer)
{
    // The prefix alone is not enough: "/p/app2" starts with "/p/app", but its character at index 6
    // is "2", not "/", so it is not below.
    if (inner.size() <= outer.size() || !inner.startsWith(outer))
        return false;
    return outer.endsWith(QLatin1Char('/')) || inner.at(outer.size()) == QLatin1Char('/');
}

bool overlap(const QString& a, const QString& b)
{
    return a == b || isBelow(a, b) || isBelow(b, a);
}

} // namespace

AgentFileEditLocks::AgentFileEditLocks() : m_state(std::make_shared<State>()) {}

AgentFileEditLocks::Held::Held(std::shared_ptr<State> state, QStringList places)
    : m_state(std::move(state)), m_places(std::move(places))
{
}

// Moving empties the other's state pointer, so its destructor releases nothing and the places are
// let go once.
AgentFileEditLocks::Held::Held(Held&& other) noexcept
    : m_state(std::move(other.m_state)), m_places(std::move(other.m_places))
{
}

AgentFileEditLocks::Held::~Held()
{
    if (m_state)
        m_state->release(m_places);
}

AgentFileEditLocks::Held AgentFileEditLocks::hold(QStringList places)
{
    std::function<void(Step, const QStringList&)> hook;
    {
        std::unique_lock lock(m_state->mutex);
        hook = m_state->stepHook;
        if (hook && m_state->overlapsHeld(places)) {
            // Told outside the lock; the wait below looks again, so a release meanwhile is seen.
            lock.unlock();
            hook(Step::waiting, places);
            lock.lock();
        }
        // The test and the append share one locking, so no other hold can take an overlapping
        // place between them.
        m_state->released.wait(lock, [&] { return !m_state->overlapsHeld(places); });
        m_state->held.append(places);
    }
    // Built before the hook and the abandonment check, so that a throw from either releases the
    // places, and after the lock's scope, because release locks the same mutex.
    Held held(m_state, places);
    if (hook)
        hook(Step::holding, places);
    // The wait may have been long: what nobody waits for any more is not written.
    WorkAbandonment::stopIfAbandoned();
    return held;
}

void AgentFileEditLocks::setStepHook(std::function<void(Step step, const QStringList& places)> hook)
{
    std::lock_guard lock(m_state->mutex);
    m_state->stepHook = std::move(hook);
}

bool AgentFileEditLocks::State::overlapsHeld(const QStringList& places) const
{
    for (const QString& other : held) {
        for (const QString& place : places) {
            if (overlap(other, place))
                return true;
        }
    }
    return false;
}

void AgentFileEditLocks::State::release(const QStringList& places)
{
    {
        std::lock_guard lock(mutex);
        for (const QString& place : places)
            held.removeOne(place);
    }
    // Waiters want different places, so all are woken and each tests its own again.
    released.notify_all();
}
