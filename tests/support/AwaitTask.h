#pragma once

#include "support/TestSupport.h"

#include <QCoroTask>

#include <exception>
#include <optional>
#include <stdexcept>

namespace testsupport {

namespace detail {

template<typename T>
QCoro::Task<> settle(QCoro::Task<T>* task, std::optional<T>* value, std::exception_ptr* error, bool* done)
{
    try {
        value->emplace(co_await std::move(*task));
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

} // namespace detail

// Runs the event loop until the coroutine ends, then hands back its value or rethrows what it
// threw, as its own type (QCoro::waitFor would wait forever on a coroutine that throws).
template<typename T>
T await(QCoro::Task<T> task, int timeoutMs = 30000)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto settling = detail::settle(&task, &value, &error, &done);
    if (!waitUntil([&] { return done; }, timeoutMs))
        throw std::runtime_error("coroutine did not finish in time");
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

} // namespace testsupport
