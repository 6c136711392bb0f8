#pragma once

#include "support/TestSupport.h"

#include <QAtomicInt>
#include <QSemaphore>
#include <QThreadPool>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

// The rights that pass over permission bits (as every user but root lacks them): without them a
// file of mode 0 cannot be read, a folder of mode 0555 not written, another user's item not
// given another mode. Rights belong to a thread; a thread made later takes its maker's.
namespace ordinaryfilerights {

inline constexpr quint32 passing = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// Drops the passing rights from the calling thread's effective set (with `lower`) or takes back
// those it is permitted (without); false when the thread cannot change its rights.
inline bool setOnThisThread(bool lower)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective = lower ? data[0].effective & ~passing : data[0].effective | (data[0].permitted & passing);
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace ordinaryfilerights

// While it lives, the calling thread acts without the passing rights. Nothing changes for a
// thread that has no such rights.
class OrdinaryFileRights {
public:
    OrdinaryFileRights() : m_lowered(ordinaryfilerights::setOnThisThread(true)) {}
    ~OrdinaryFileRights()
    {
        if (m_lowered)
            ordinaryfilerights::setOnThisThread(false);
    }
    OrdinaryFileRights(const OrdinaryFileRights&) = delete;
    OrdinaryFileRights& operator=(const OrdinaryFileRights&) = delete;

private:
    bool m_lowered;
};

// While it lives, every thread of the shared pool (where the routes' file work goes) acts without
// the passing rights, and the pool keeps its threads rather than make new ones with the rights of
// whoever starts them. Each thread is reached by holding all of them at once, as HeldPool does.
class PoolWithOrdinaryFileRights {
public:
    PoolWithOrdinaryFileRights() : m_expiry(QThreadPool::globalInstance()->expiryTimeout())
    {
        QThreadPool::globalInstance()->setExpiryTimeout(-1);
        m_lowered = onEveryThread(true);
    }
    ~PoolWithOrdinaryFileRights()
    {
        onEveryThread(false);
        QThreadPool::globalInstance()->setExpiryTimeout(m_expiry);
    }
    PoolWithOrdinaryFileRights(const PoolWithOrdinaryFileRights&) = delete;
    PoolWithOrdinaryFileRights& operator=(const PoolWithOrdinaryFileRights&) = delete;

    // Whether every thread of the pool dropped them.
    bool lowered() const { return m_lowered; }

private:
    static bool onEveryThread(bool lower)
    {
        QThreadPool* pool = QThreadPool::globalInstance();
        const int count = pool->maxThreadCount();
        // Shared with the pieces, which may still be leaving when this returns.
        struct Meeting {
            QSemaphore arrived;
            QSemaphore leave;
            QSemaphore done;
            QAtomicInt changed;
        };
        const auto meeting = std::make_shared<Meeting>();
        for (int index = 0; index < count; ++index) {
            pool->start([meeting, lower] {
                meeting->arrived.release();
                // Held until every thread has a piece, so that each piece has a thread of its own.
                meeting->leave.acquire();
                if (ordinaryfilerights::setOnThisThread(lower))
                    meeting->changed.fetchAndAddRelaxed(1);
                meeting->done.release();
            });
        }
        testsupport::waitUntil([&] { return meeting->arrived.available() == count; });
        meeting->leave.release(count);
        testsupport::waitUntil([&] { return meeting->done.available() == count; });
        return meeting->changed.loadRelaxed() == count;
    }

    int m_expiry;
    bool m_lowered = false;
};
