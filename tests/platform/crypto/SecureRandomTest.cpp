#include "platform/crypto/SecureRandom.h"

#include <QSet>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Ids are drawn from blocks of generator bytes kept per thread: across several blocks and
// several threads none repeats, and each is a well-formed random UUID.
TEST(SecureRandomUUID, IdsAreVersion4AndNeverRepeatAcrossBlocksAndThreads)
{
    constexpr int perThread = 1000; // several blocks' worth
    QList<QUuid> ids[3];
    std::thread threads[3];
    for (int t = 0; t < 3; ++t)
        threads[t] = std::thread([&ids, t] {
            for (int i = 0; i < perThread; ++i)
                ids[t].append(secureRandomUUID());
        });
    for (std::thread& thread : threads)
        thread.join();

    QSet<QUuid> seen;
    for (const QList<QUuid>& list : ids) {
        for (const QUuid& id : list) {
            EXPECT_EQ(id.version(), QUuid::Random);
            EXPECT_EQ(id.variant(), QUuid::DCE);
            seen.insert(id);
        }
    }
    EXPECT_EQ(seen.size(), 3 * perThread);
}

// Time-ordered ids carry their millisecond in front, so their text sorts by time.
TEST(SecureRandomUUID, TimeOrderedIdsSortByTheirTime)
{
    struct Case {
        const char* name;
        qint64 earlier;
        qint64 later;
    };
    const Case cases[] = {
        {"one millisecond apart", 1765000000000, 1765000000001},
        {"a byte boundary", 255, 256},
        {"the epoch and now", 0, 1765000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid earlier = secureTimeOrderedUUID(c.earlier);
        const QUuid later = secureTimeOrderedUUID(c.later);
        // Qt knows versions up to 5 only, so the version is read from the bytes.
        EXPECT_EQ(quint8(earlier.toRfc4122().at(6)) >> 4, 7);
        EXPECT_EQ(earlier.variant(), QUuid::DCE);
        EXPECT_LT(earlier.toString(QUuid::WithoutBraces), later.toString(QUuid::WithoutBraces));
        EXPECT_EQ(earlier.toRfc4122().left(6).toHex().toLongLong(nullptr, 16), c.earlier);
    }
}

} // namespace
