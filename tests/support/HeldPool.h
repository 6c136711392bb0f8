#pragma once

#include "support/TestSupport.h"

#include <QSemaphore>
#include <QThreadPool>

#include <utility>

// Every thread of the shared pool, where file and list work goes off the main thread, held
// until release(): work handed to the pool meanwhile waits behind them, in the order it was
// handed in, so whatever is answered meanwhile was answered without it.
class HeldPool {
public:
    HeldPool()
    {
        for (int index = 0; index < m_count; ++index) {
            QThreadPool::globalInstance()->start([this] {
                m_started.release();
                m_released.acquire();
            });
        }
    }
    ~HeldPool()
    {
        release();
        QThreadPool::globalInstance()->waitForDone();
    }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

    bool holding() { return testsupport::waitUntil([this] { return m_started.available() == m_count; }); }
    void release() { m_released.release(std::exchange(m_held, 0)); }

private:
    const int m_count = QThreadPool::globalInstance()->maxThreadCount();
    int m_held = m_count;
    QSemaphore m_started;
    QSemaphore m_released;
};
