#pragma once

#include <QJsonObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

// Where one request to Codex waits for its answer (copies share one slot). It is settled once, with the answer's result
// or with an error; later settlements are ignored. The waiting coroutine resumes on a later turn
// of the main thread's event loop, never inside the code that settled it, so whoever reads
// Codex's output or closes the session finishes its own step first. Main thread only.
class CodexAnswerSlot {
    struct State {
        bool settled = false;
        std::optional<QJsonObject> result;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };

public:
    CodexAnswerSlot() : m_state(std::make_shared<State>()) {}

    void resolve(QJsonObject result) const;
    void fail(std::exception_ptr error) const;

    struct Awaiter {
        std::shared_ptr<CodexAnswerSlot::State> state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter) noexcept;
        // Throws the error the slot was settled with.
        QJsonObject await_resume();
    };
    Awaiter operator co_await() const { return {m_state}; }

private:
    void settle() const;

    std::shared_ptr<State> m_state;
};
