#pragma once

#include "platform/AgentError.h"

#include <functional>

// Work done on a pool thread for someone who may stop waiting for it (a client that left). While
// it runs, the thread knows how to ask whether it is still wanted, and long loops ask at their
// steps, so that they stop there rather than finish work nobody will read. Code that runs on a
// thread without such work never stops: the question is then always answered no.
//
// A step asks only where stopping leaves nothing half done, or undoes what it did (a copy removes
// what it copied).

// What work that stopped halfway throws, to the one that handed it out.
class WorkAbandoned : public AgentError {
public:
    WorkAbandoned() : AgentError(QStringLiteral("The work was abandoned: nobody waits for it any more.")) {}
    OSTREL_AGENT_ERROR(WorkAbandoned)
};

namespace WorkAbandonment {

// For the current thread, until the scope ends: `abandoned` (any thread may make it true) tells
// whether the work is still wanted. Scopes nest; an empty test means the work is always wanted.
class Scope {
public:
    explicit Scope(std::function<bool()> abandoned);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::function<bool()> m_abandoned;
    const std::function<bool()>* m_outer;
};

// Whether the work running on this thread is no longer wanted.
bool abandoned();
// Throws WorkAbandoned when it is not.
void stopIfAbandoned();

} // namespace WorkAbandonment
