#include "platform/memory/RecycledBuffers.h"

#include <gtest/gtest.h>

// A buffer given back is taken again, the smallest that is large enough first; what would pass
// the bound lets go of those given back longest ago, and a buffer something else still shares is
// let go.
TEST(RecycledBuffers, KeepsBuffersWithinItsBoundAndGivesTheSmallestThatFits)
{
    constexpr qsizetype MiB = 1024 * 1024;
    RecycledBuffers scratch(4 * MiB);
    QByteArray small = scratch.take(MiB / 2);
    QByteArray large = scratch.take(2 * MiB);
    small.append("some bytes");
    const char* const smallData = small.constData();
    const char* const largeData = large.constData();
    const qsizetype smallCapacity = small.capacity();
    const qsizetype largeCapacity = large.capacity();
    scratch.giveBack(std::move(small));
    scratch.giveBack(std::move(large));
    EXPECT_EQ(scratch.keptBytes(), smallCapacity + largeCapacity);

    QByteArray fits = scratch.take(100 * 1024);
    EXPECT_EQ(fits.constData(), smallData);
    EXPECT_TRUE(fits.isEmpty()) << "a buffer is taken empty";
    QByteArray larger = scratch.take(MiB);
    EXPECT_EQ(larger.constData(), largeData);
    EXPECT_EQ(scratch.keptBytes(), 0);
    scratch.giveBack(std::move(fits));
    scratch.giveBack(std::move(larger));

    // Larger than the whole bound: let go.
    scratch.giveBack(scratch.take(5 * MiB));
    EXPECT_EQ(scratch.keptBytes(), smallCapacity + largeCapacity);
    // Room beside the large one, not beside both: the small one, given back longest ago, goes.
    QByteArray latest;
    latest.reserve(7 * MiB / 4);
    const char* const latestData = latest.constData();
    const qsizetype latestCapacity = latest.capacity();
    scratch.giveBack(std::move(latest));
    EXPECT_EQ(scratch.keptBytes(), largeCapacity + latestCapacity);
    EXPECT_EQ(scratch.take(100 * 1024).constData(), latestData);
    EXPECT_EQ(scratch.take(100 * 1024).constData(), largeData);
    EXPECT_EQ(scratch.keptBytes(), 0);

    // Shared with a copy still in use: never handed out again under it.
    QByteArray shared = scratch.take(MiB);
    shared.append("kept by its reader");
    const QByteArray reader = shared;
    scratch.giveBack(shared);
    EXPECT_EQ(scratch.keptBytes(), 0);
    EXPECT_EQ(reader, "kept by its reader");
}

// With a smallest size, a short buffer is neither kept nor handed out from the long ones kept.
TEST(RecycledBuffers, KeepsOnlyLongBuffersWhenGivenASmallestSize)
{
    RecycledBuffers buffers(4 * 1024 * 1024, 256 * 1024);
    QByteArray kept = buffers.take(1024 * 1024);
    const char* const keptData = kept.constData();
    buffers.giveBack(buffers.take(100 * 1024));
    EXPECT_EQ(buffers.keptBytes(), 0);
    buffers.giveBack(std::move(kept));
    EXPECT_GE(buffers.keptBytes(), 1024 * 1024);
    EXPECT_NE(buffers.take(100 * 1024).constData(), keptData);
    EXPECT_EQ(buffers.take(300 * 1024).constData(), keptData);
}
