#pragma once

#include <QJsonObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

// Where one request to Codex waits for its answer (copies share one slot). It is settled once,
// with the answer's result or with an error; later settlements are ignored. The waiting
// coroutine resumes at once, inside the code that settles it, so that it has taken in the answer
// before the next line from Codex is handled (the turn id of "turn/start" before the turn's end).
// Main thread only.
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
