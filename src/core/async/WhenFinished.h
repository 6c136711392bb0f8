#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <utility>

// Runs `handler` once with the future, on `receiver`'s thread, after the future has finished,
// unless `receiver` is gone by then. For work another thread finishes (a pool's, a reading
// thread's) whose result comes back to an object of the main thread.
//
// A watcher owned by the receiver rather than a `then(receiver, ...)`: in Qt 6.4 a continuation
// attached while another thread is finishing the future can run twice, the second time with the
// promise the first run took (a crash on the main thread, in a later event). A watcher is told
// once, whether the future finished before it was set or while it was being set. The handler
// always runs in a later turn of the receiver's event loop, never inside this call.
template <class T, class Handler>
void whenFinished(QObject* receiver, const QFuture<T>& future, Handler handler)
{
    auto* watcher = new QFutureWatcher<T>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver,
                     [watcher, handler = std::move(handler)]() mutable {
                         watcher->deleteLater();
                         handler(watcher->future());
                     });
    watcher->setFuture(future);
}
