/*
 * Keeps the one outcome of a request in the state that all copies of the slot share, then hands
 * control to the waiting coroutine. An outcome that arrives before the await is stored, and the
 * coroutine then goes on without suspending.
 */
#include "codex/runtime/CodexAnswerSlot.h"

void CodexAnswerSlot::resolve(QJsonObject result) const
{
    if (m_state->settled)
        return;
    m_state->result = std::move(result);
    settle();
}

void CodexAnswerSlot::fail(std::exception_ptr error) const
{
    if (m_state->settled)
        return;
    m_state->error = std::move(error);
    settle();
}

void CodexAnswerSlot::settle() const
{
    m_state->settled = true;
    // The handle is taken out before resuming, so the state no longer refers to the coroutine
    // while it runs on.
    if (const std::coroutine_handle<> waiter = std::exchange(m_state->waiter, {}))
        waiter.resume();
}

bool CodexAnswerSlot::Awaiter::await_ready() const noexcept
{
    return state->settled;
}

void CodexAnswerSlot::Awaiter::await_suspend(std::coroutine_handle<> waiter) noexcept
{
    state->waiter = waiter;
}

QJsonObject CodexAnswerSlot::Awaiter::await_resume()
{
    if (state->error)
        std::rethrow_exception(state->error);
    return *state->result;
}
