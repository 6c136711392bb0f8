#include "projectops/files/AgentFileEditLocks.h"

#include "platform/threads/WorkAbandonment.h"

#include <utility>

namespace {

// Whether `inner` lies below the folder `outer`.
bool isBelow(const QString& inner, const QString& outer)
{
    if (inner.size() <= outer.size() || !inner.startsWith(outer))
        return false;
    return outer.endsWith(QLatin1Char('/')) || inner.at(outer.size()) == QLatin1Char('/');
}

bool overlap(const QString& a, const QString& b)
{
    return a == b || isBelow(a, b) || isBelow(b, a);
}

} // namespace

AgentFileEditLocks::Held::Held(AgentFileEditLocks& locks, QStringList places)
    : m_locks(&locks), m_places(std::move(places))
{
}

AgentFileEditLocks::Held::Held(Held&& other) noexcept
    : m_locks(std::exchange(other.m_locks, nullptr)), m_places(std::move(other.m_places))
{
}

AgentFileEditLocks::Held::~Held()
{
    if (m_locks)
        m_locks->release(m_places);
}

AgentFileEditLocks::Held AgentFileEditLocks::hold(QStringList places)
{
    {
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [&] { return !overlapsHeld(places); });
        m_held.append(places);
    }
    Held held(*this, std::move(places));
    // The wait may have been long: what nobody waits for any more is not written.
    WorkAbandonment::stopIfAbandoned();
    return held;
}

bool AgentFileEditLocks::overlapsHeld(const QStringList& places) const
{
    for (const QString& held : m_held) {
        for (const QString& place : places) {
            if (overlap(held, place))
                return true;
        }
    }
    return false;
}

void AgentFileEditLocks::release(const QStringList& places)
{
    {
        std::lock_guard lock(m_mutex);
        for (const QString& place : places)
            m_held.removeOne(place);
    }
    m_released.notify_all();
}
