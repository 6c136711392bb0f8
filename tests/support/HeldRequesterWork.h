#pragma once

#include "api/front/AgentPoolWorkQueue.h"

#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QThreadPool>

#include <atomic>

// Holds the work a pool work queue starts for one requester ("device:<id>") where it starts, until
// letGo(): the rest of that requester's queue waits behind it, while other requesters' work goes
// on. Notes every start's requester. Lets go, and waits for the pool, when it goes.
class HeldRequesterWork {
public:
    HeldRequesterWork(AgentPoolWorkQueue& queue, QString key) : m_queue(queue), m_key(std::move(key))
    {
        m_queue.setStartHook([this](const QString& started) {
            {
                QMutexLocker lock(&m_mutex);
                m_started.append(started);
            }
            if (started == m_key && m_holding.load())
                m_released.acquire();
        });
    }
    ~HeldRequesterWork()
    {
        letGo();
        QThreadPool::globalInstance()->waitForDone();
        m_queue.setStartHook(nullptr);
    }
    HeldRequesterWork(const HeldRequesterWork&) = delete;
    HeldRequesterWork& operator=(const HeldRequesterWork&) = delete;

    void letGo()
    {
        m_holding = false;
        m_released.release(1024);
    }
    QStringList started() const
    {
        QMutexLocker lock(&m_mutex);
        return m_started;
    }

private:
    AgentPoolWorkQueue& m_queue;
    const QString m_key;
    std::atomic<bool> m_holding{true};
    QSemaphore m_released;
    mutable QMutex m_mutex;
    QStringList m_started;
};
