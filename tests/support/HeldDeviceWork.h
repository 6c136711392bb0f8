#pragma once

#include "api/front/AgentPoolWorkQueue.h"
#include "support/TestSupport.h"

#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <map>
#include <memory>

// Counts the pieces of pool work each named device starts and, while holding, holds each where
// it starts until let go; other devices' work runs freely. Lets everything go and waits for the
// pool when it goes.
class HeldDeviceWork {
public:
    HeldDeviceWork(AgentPoolWorkQueue& queue, const QStringList& deviceIDs, bool holding) : m_queue(queue)
    {
        m_holding = holding;
        for (const QString& id : deviceIDs)
            m_gates[QStringLiteral("device:") + id] = std::make_unique<QSemaphore>();
        m_queue.setStartHook([this](const QString& key) {
            const auto gate = m_gates.find(key);
            if (gate == m_gates.end())
                return;
            {
                QMutexLocker lock(&m_mutex);
                ++m_started[key];
            }
            if (m_holding.load())
                gate->second->acquire();
        });
    }
    ~HeldDeviceWork()
    {
        m_queue.setStartHook(nullptr);
        m_holding = false;
        for (auto& [key, gate] : m_gates)
            gate->release(1000);
        QThreadPool::globalInstance()->waitForDone();
    }
    HeldDeviceWork(const HeldDeviceWork&) = delete;
    HeldDeviceWork& operator=(const HeldDeviceWork&) = delete;

    int started(const QString& deviceID)
    {
        QMutexLocker lock(&m_mutex);
        return m_started[QStringLiteral("device:") + deviceID];
    }
    // Waits until the device has started `pieces` in all.
    bool reached(const QString& deviceID, int pieces)
    {
        return testsupport::waitUntil([&] { return started(deviceID) >= pieces; });
    }
    void letGo(const QString& deviceID, int pieces = 1) { m_gates.at(QStringLiteral("device:") + deviceID)->release(pieces); }
    // Holds nothing more, and lets go of all that is held.
    void letAllGo()
    {
        m_holding = false;
        for (auto& [key, gate] : m_gates)
            gate->release(1000);
    }

private:
    AgentPoolWorkQueue& m_queue;
    // Filled before the hook is set, and only read afterwards.
    std::map<QString, std::unique_ptr<QSemaphore>> m_gates;
    std::atomic<bool> m_holding{false};
    QMutex m_mutex;
    std::map<QString, int> m_started;
};
