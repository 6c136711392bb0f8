#pragma once

#include "platform/store/ModelContainer.h"

#include "support/TestSupport.h"

#include <condition_variable>
#include <memory>
#include <mutex>

// The syncs of a store on disk, as its sync thread makes them: while held, each waits at its
// start until let go; while failing, each fails as a failing disk would. Lets go, and leaves the
// syncs alone, when it goes.
class HeldStoreSyncs {
public:
    static inline const QString failure = QStringLiteral("fdatasync store.sqlite-wal: Input/output error");

    explicit HeldStoreSyncs(ModelContainer& store) : m_syncer(store.diskSyncerForTesting())
    {
        m_syncer->setBeforeSyncForTesting([state = m_state]() -> StoreDiskSyncer::Outcome {
            std::unique_lock lock(state->mutex);
            ++state->started;
            state->released.wait(lock, [&] { return !state->holding; });
            return state->failing ? StoreDiskSyncer::Outcome(failure) : std::nullopt;
        });
    }
    ~HeldStoreSyncs()
    {
        letGo();
        m_syncer->setBeforeSyncForTesting({});
    }
    HeldStoreSyncs(const HeldStoreSyncs&) = delete;
    HeldStoreSyncs& operator=(const HeldStoreSyncs&) = delete;

    void hold()
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->holding = true;
        m_state->startedBeforeHold = m_state->started;
    }
    void fail(bool failing)
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->failing = failing;
    }
    void letGo()
    {
        {
            const std::lock_guard lock(m_state->mutex);
            m_state->holding = false;
        }
        m_state->released.notify_all();
    }
    // Waits, the event loop running, until a sync has started since the last hold().
    bool reached()
    {
        return testsupport::waitUntil([&] {
            const std::lock_guard lock(m_state->mutex);
            return m_state->started > m_state->startedBeforeHold;
        });
    }

private:
    // Shared with the hook, which the sync thread may still be running.
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool holding = false;
        bool failing = false;
        int started = 0;
        int startedBeforeHold = 0;
    };
    StoreDiskSyncer* m_syncer;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
