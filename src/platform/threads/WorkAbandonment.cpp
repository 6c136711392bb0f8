/*
 * Points a thread-local at the current scope's test; each scope restores the outer pointer, so
 * scopes must end innermost first, on their own thread.
 */
#include "platform/threads/WorkAbandonment.h"

namespace {

thread_local const std::function<bool()>* abandonmentTest = nullptr;

} // namespace

namespace WorkAbandonment {

Scope::Scope(std::function<bool()> abandoned) : m_abandoned(std::move(abandoned)), m_outer(abandonmentTest)
{
    // An empty test also hides an outer scope's.
    abandonmentTest = m_abandoned ? &m_abandoned : nullptr;
}

Scope::~Scope()
{
    abandonmentTest = m_outer;
}

bool abandoned()
{
    return abandonmentTest && (*abandonmentTest)();
}

void stopIfAbandoned()
{
    if (abandoned())
        throw WorkAbandoned();
}

} // namespace WorkAbandonment
