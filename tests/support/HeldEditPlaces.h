#pragma once

#include "projectops/files/AgentFileEditLocks.h"
#include "support/TestSupport.h"

#include <QMutex>
#include <QSemaphore>
#include <QStringList>

// Stops the first hold the edit locks give after this is made (an edit's or a trash move's) right
// where it holds its places, until let go, and counts the holds that wait for another. So a test
// can hold one phone's edit inside its places, see another phone's edit of an overlapping place
// wait for it, and let the first go on. Lets go and stops nothing more when it goes.
class HeldEditPlaces {
public:
    explicit HeldEditPlaces(AgentFileEditLocks& locks) : m_locks(locks)
    {
        m_locks.setStepHook([this](AgentFileEditLocks::Step step, const QStringList& places) {
            bool stopping = false;
            {
                QMutexLocker lock(&m_mutex);
                if (step == AgentFileEditLocks::Step::waiting) {
                    m_waiting.append(places);
                } else if (!m_stoppedOnce) {
                    m_stopped = places;
                    m_stoppedOnce = true;
                    stopping = true;
                }
            }
            if (stopping)
                m_gate.acquire();
        });
    }
    ~HeldEditPlaces()
    {
        m_locks.setStepHook(nullptr);
        letGo();
    }
    HeldEditPlaces(const HeldEditPlaces&) = delete;
    HeldEditPlaces& operator=(const HeldEditPlaces&) = delete;

    // Waits until the first hold is stopped inside its places; returns those places, or none.
    QStringList stopped()
    {
        testsupport::waitUntil([this] {
            QMutexLocker lock(&m_mutex);
            return m_stoppedOnce;
        });
        QMutexLocker lock(&m_mutex);
        return m_stopped;
    }
    // Waits until `count` holds in all have waited for another; returns the places of each.
    QList<QStringList> waited(int count)
    {
        testsupport::waitUntil([&] {
            QMutexLocker lock(&m_mutex);
            return m_waiting.size() >= count;
        });
        QMutexLocker lock(&m_mutex);
        return m_waiting;
    }
    QList<QStringList> waitedSoFar()
    {
        QMutexLocker lock(&m_mutex);
        return m_waiting;
    }
    // Lets the stopped hold go on; holds stopped later are never stopped.
    void letGo()
    {
        bool release = false;
        {
            QMutexLocker lock(&m_mutex);
            release = !m_stopped.isEmpty() && !m_letGo;
            m_letGo = true;
            // Nothing is stopped from here on, even when nothing was yet.
            m_stoppedOnce = true;
        }
        if (release)
            m_gate.release();
    }

private:
    AgentFileEditLocks& m_locks;
    QMutex m_mutex;
    QSemaphore m_gate;
    QStringList m_stopped;
    bool m_stoppedOnce = false;
    bool m_letGo = false;
    QList<QStringList> m_waiting;
};
