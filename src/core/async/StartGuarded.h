#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <QCoroFuture>
#include <qcoro/qcorotask.h>

#include <functional>
#include <type_traits>
#include <utility>

// Starts an asynchronous operation without waiting for it, from an action that returns at
// once (a button, a show event), and runs `then` with its result afterwards only if `context`
// (the widget or view model that started it) still exists: the operation itself may outlive
// its starter, what follows it never touches a destroyed object. `then` takes the operation's
// result (nothing for a Task<void>). Main thread.
template <typename T, typename Then>
void startGuarded(QObject* context, QCoro::Task<T> task, Then then);
// The same for work another thread or a later turn finishes: `then` takes the future's result.
template <typename T, typename Then>
void startGuarded(QObject* context, QFuture<T> future, Then then);

namespace startguarded_detail {

// The continuation is held as a std::function rather than as the caller's lambda: a coroutine
// frame that holds a lambda's own type makes GCC report the frame's linkage in every caller.
template <typename T>
struct ContinuationOf {
    using type = std::function<void(T)>;
};
template <>
struct ContinuationOf<void> {
    using type = std::function<void()>;
};
template <typename T>
using Continuation = typename ContinuationOf<T>::type;

template <typename T>
QCoro::Task<> awaitThen(QPointer<QObject> context, QCoro::Task<T> task, Continuation<T> then)
{
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        if (context)
            then();
    } else {
        T result = co_await std::move(task);
        if (context)
            then(std::move(result));
    }
}

// Awaits the named future: a temporary in the co_await, or a then() attached to a future another
// thread may be finishing, is not safe here.
template <typename T>
QCoro::Task<T> awaited(QFuture<T> future)
{
    co_return co_await future;
}

} // namespace startguarded_detail

template <typename T, typename Then>
void startGuarded(QObject* context, QCoro::Task<T> task, Then then)
{
    // The coroutine runs on by itself once its task object is dropped here.
    startguarded_detail::awaitThen<T>(QPointer<QObject>(context), std::move(task),
                                     startguarded_detail::Continuation<T>(std::move(then)));
}

template <typename T, typename Then>
void startGuarded(QObject* context, QFuture<T> future, Then then)
{
    startGuarded(context, startguarded_detail::awaited<T>(std::move(future)), std::move(then));
}
