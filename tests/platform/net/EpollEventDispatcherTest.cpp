#include "platform/net/EpollEventDispatcher.h"

#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// A thread running its event loop on the dispatcher, and an object living there to run code on.
class DispatcherThread {
public:
    DispatcherThread()
    {
        m_thread.setEventDispatcher(new EpollEventDispatcher());
        m_context->moveToThread(&m_thread);
        // Gone on its own thread, with whatever was made in it, as the loop ends.
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread.start();
    }
    ~DispatcherThread()
    {
        m_thread.quit();
        m_thread.wait();
    }

    // Runs `work` on the thread and returns once it has run.
    void run(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
    }
    // Lets the loop take at least two full passes, so whatever was ready has been delivered.
    void settle()
    {
        run([] {});
        run([] {});
    }
    QThread& thread() { return m_thread; }
    QObject* context() { return m_context; }

private:
    QThread m_thread;
    QObject* m_context = new QObject();
};

bool acquireWithin(QSemaphore& semaphore, int count = 1)
{
    return semaphore.tryAcquire(count, 10000);
}

struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0); }
    ~SocketPair()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    int ends[2] = {-1, -1};
};

} // namespace

TEST(EpollEventDispatcherTest, TimersFireInTheOrderOfTheirTimeoutsAndNeverBeforeTheirInterval)
{
    DispatcherThread loop;
    const std::vector<int> intervals = {40, 0, 25, 10, 25};
    QMutex mutex;
    std::vector<std::pair<int, qint64>> fired; // (interval, elapsed when fired)
    QSemaphore done;
    QElapsedTimer clock;
    loop.run([&] {
        clock.start();
        for (int interval : intervals) {
            QTimer::singleShot(interval, Qt::PreciseTimer, loop.context(), [&, interval] {
                QMutexLocker lock(&mutex);
                fired.emplace_back(interval, clock.elapsed());
                done.release();
            });
        }
    });
    ASSERT_TRUE(acquireWithin(done, int(intervals.size())));
    QMutexLocker lock(&mutex);
    ASSERT_EQ(fired.size(), intervals.size());
    for (std::size_t i = 0; i < fired.size(); ++i) {
        EXPECT_GE(fired[i].second, fired[i].first) << "timer of " << fired[i].first << " ms";
        if (i > 0) {
            EXPECT_LE(fired[i - 1].first, fired[i].first) << "fired out of order";
        }
    }
}

TEST(EpollEventDispatcherTest, ARepeatingTimerKeepsFiringUntilStoppedAlsoAfterMovingThreads)
{
    // Moving an object takes its timers off one dispatcher and onto the other, with their ids
    // and intervals; both ways are exercised.
    struct Case {
        const char* name;
        bool startOnDispatcher;
    };
    for (const Case& row : {Case{"from the main thread", false}, Case{"back to the main thread", true}}) {
        SCOPED_TRACE(row.name);
        DispatcherThread loop;
        auto* timer = new QTimer();
        std::atomic<int> ticks{0};
        QObject::connect(timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer->setInterval(1);
        if (row.startOnDispatcher) {
            timer->moveToThread(&loop.thread());
            loop.run([timer] { timer->start(); });
            ASSERT_TRUE(testsupport::waitUntil([&] { return ticks >= 3; }));
            loop.run([&] { timer->moveToThread(QCoreApplication::instance()->thread()); });
            const int before = ticks;
            ASSERT_TRUE(testsupport::waitUntil([&] { return ticks >= before + 3; }));
            timer->stop();
            delete timer;
        } else {
            timer->start();
            ASSERT_TRUE(testsupport::waitUntil([&] { return ticks >= 3; }));
            timer->moveToThread(&loop.thread());
            const int before = ticks;
            ASSERT_TRUE(testsupport::waitUntil([&] { return ticks >= before + 3; }));
            loop.run([&] {
                EXPECT_TRUE(timer->isActive());
                EXPECT_GE(timer->remainingTime(), 0);
                timer->stop();
            });
            const int stopped = ticks;
            loop.settle();
            EXPECT_EQ(ticks, stopped);
            loop.run([timer] { delete timer; });
        }
    }
}

TEST(EpollEventDispatcherTest, SocketNotifiersFireWhileEnabledAndShareADescriptor)
{
    DispatcherThread loop;
    SocketPair pair;
    const int watched = pair.ends[0];
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    QSocketNotifier* reader = nullptr;
    QSocketNotifier* writer = nullptr;
    loop.run([&] {
        reader = new QSocketNotifier(watched, QSocketNotifier::Read, loop.context());
        writer = new QSocketNotifier(watched, QSocketNotifier::Write, loop.context());
        // Off until the first step turns them on: the socket is writable from the start, and
        // a writer that fired before the step counted would make that step's count uncertain.
        reader->setEnabled(false);
        writer->setEnabled(false);
        QObject::connect(reader, &QSocketNotifier::activated, [&] {
            char byte = 0;
            while (::read(watched, &byte, 1) == 1)
                ++reads;
        });
        QObject::connect(writer, &QSocketNotifier::activated, [&] {
            ++writes;
            writer->setEnabled(false);
        });
    });

    struct Step {
        const char* name;
        bool readerEnabled;
        bool writerEnabled;
        bool sendByte;
        int expectedReads;
        bool expectWrite;
    };
    // The writer disables itself when it fires; the reader drains what it reads.
    const Step steps[] = {
        {"both watch the descriptor", true, true, true, 1, true},
        {"the writer is off, the reader still fires", true, false, true, 2, false},
        {"the reader is off: nothing fires", false, false, true, 2, false},
        {"the reader back on takes what waited", true, false, false, 3, false},
        {"only the writer", false, true, true, 3, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int writesBefore = writes;
        loop.run([&] {
            reader->setEnabled(step.readerEnabled);
            writer->setEnabled(step.writerEnabled);
        });
        if (step.sendByte) {
            ASSERT_EQ(::write(pair.ends[1], "x", 1), 1);
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return reads == step.expectedReads; }));
        ASSERT_TRUE(testsupport::waitUntil([&] { return writes == writesBefore + (step.expectWrite ? 1 : 0); }));
        loop.settle();
        EXPECT_EQ(reads, step.expectedReads);
        EXPECT_EQ(writes, writesBefore + (step.expectWrite ? 1 : 0));
    }
    loop.run([&] {
        delete reader;
        delete writer;
    });
}

TEST(EpollEventDispatcherTest, EventsPostedFromOtherThreadsArriveInOrderAndDeferredDeletesRun)
{
    DispatcherThread loop;
    constexpr int kPosts = 2000;
    constexpr int kSenders = 3;
    QMutex mutex;
    std::vector<std::vector<int>> seen(kSenders);
    QSemaphore done;
    std::vector<std::unique_ptr<QThread>> senders;
    for (int sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back(QThread::create([&, sender] {
            for (int i = 0; i < kPosts; ++i) {
                QMetaObject::invokeMethod(loop.context(), [&, sender, i] {
                    QMutexLocker lock(&mutex);
                    seen[std::size_t(sender)].push_back(i);
                    done.release();
                }, Qt::QueuedConnection);
            }
        }));
        senders.back()->start();
    }
    for (const auto& sender : senders)
        sender->wait();
    ASSERT_TRUE(acquireWithin(done, kPosts * kSenders));
    for (int sender = 0; sender < kSenders; ++sender) {
        const std::vector<int>& values = seen[std::size_t(sender)];
        ASSERT_EQ(values.size(), std::size_t(kPosts));
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << "sender " << sender;
    }

    QPointer<QObject> doomed;
    loop.run([&] {
        doomed = new QObject(loop.context());
        doomed->deleteLater();
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return doomed.isNull(); }));
}

TEST(EpollEventDispatcherTest, ALoopAsleepWithNothingToDoEndsWhenToldFromAnotherThread)
{
    struct Case {
        const char* name;
        bool nested;
        bool timerPending;
    };
    for (const Case& row : {Case{"the thread's own loop", false, false},
                            Case{"the thread's own loop with a far timer", false, true},
                            Case{"a loop run inside a handler", true, false}}) {
        SCOPED_TRACE(row.name);
        DispatcherThread loop;
        if (row.timerPending) {
            loop.run([&] {
                auto* far = new QTimer(loop.context());
                far->start(3600 * 1000);
            });
        }
        if (row.nested) {
            QEventLoop* inner = nullptr;
            QSemaphore entered;
            std::atomic<bool> returned{false};
            QMetaObject::invokeMethod(loop.context(), [&] {
                QEventLoop nested;
                inner = &nested;
                QTimer::singleShot(0, &nested, [&entered] { entered.release(); });
                nested.exec();
                returned = true;
            }, Qt::QueuedConnection);
            ASSERT_TRUE(acquireWithin(entered));
            inner->exit();
            ASSERT_TRUE(testsupport::waitUntil([&] { return returned.load(); }));
        }
        loop.thread().quit();
        EXPECT_TRUE(loop.thread().wait(QDeadlineTimer(10000)));
    }
}

TEST(EpollEventDispatcherTest, ACallPostedFromTheLoopsOwnThreadRunsWithoutAnythingElseWakingIt)
{
    // Qt sends posted events in rounds: one posted while a round runs waits for the next round,
    // and the dispatcher is asked to wake for it. A chain of calls each posting the next from
    // the loop's own thread (as a write's completion is reported on a later turn) crosses every
    // point of a pass: a round sent after the wake-up from another thread, then rounds at the top
    // of later passes, the sleep right after them. Nothing else wakes this loop: no timer, no
    // descriptor, no post from another thread.
    struct Case {
        const char* name;
        // How the chain begins on the loop's thread.
        enum class Start { postedFromAnotherThread, fromATimer, fromADescriptor } start;
    };
    for (const Case& row : {Case{"begun by a call from another thread", Case::Start::postedFromAnotherThread},
                            Case{"begun by a timer", Case::Start::fromATimer},
                            Case{"begun by a descriptor's readiness", Case::Start::fromADescriptor}}) {
        SCOPED_TRACE(row.name);
        // Made before the loop, so that a call still posted when the loop ends finds them.
        SocketPair pair;
        constexpr int kLinks = 6;
        std::atomic<int> ran{0};
        QSemaphore done;
        QObject* context = nullptr;
        std::function<void()> link = [&] {
            if (++ran == kLinks) {
                done.release();
                return;
            }
            QMetaObject::invokeMethod(context, link, Qt::QueuedConnection);
        };
        DispatcherThread loop;
        context = loop.context();
        switch (row.start) {
        case Case::Start::postedFromAnotherThread:
            QMetaObject::invokeMethod(loop.context(), link, Qt::QueuedConnection);
            break;
        case Case::Start::fromATimer:
            // A timer of 0 ms would be a posted call; this one is a timer.
            loop.run([&] { QTimer::singleShot(1, Qt::PreciseTimer, loop.context(), link); });
            break;
        case Case::Start::fromADescriptor:
            loop.run([&] {
                auto* reader = new QSocketNotifier(pair.ends[0], QSocketNotifier::Read, loop.context());
                QObject::connect(reader, &QSocketNotifier::activated, [&, reader] {
                    reader->setEnabled(false);
                    link();
                });
            });
            ASSERT_EQ(::write(pair.ends[1], "x", 1), 1);
            break;
        }
        EXPECT_TRUE(acquireWithin(done)) << ran << " of " << kLinks << " calls ran";
    }
}
