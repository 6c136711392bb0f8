#include "platform/memory/RecycledBuffers.h"

#include <gtest/gtest.h>

// A buffer given back is taken again, the smallest that is large enough first; what would pass
// the bound, and a buffer something else still shares, are let go.
TEST(RecycledBuffers, KeepsBuffersWithinItsBoundAndGivesTheSmallestThatFits)
{
    RecycledBuffers scratch(3 * 1024 * 1024);
    QByteArray small = scratch.take(512 * 1024);
    QByteArray large = scratch.take(2 * 1024 * 1024);
    small.append("some bytes");
    const char* const smallData = small.constData();
    const char* const largeData = large.constData();
    const qsizetype smallCapacity = small.capacity();
    scratch.giveBack(std::move(small));
    scratch.giveBack(std::move(large));
    EXPECT_EQ(scratch.keptBytes(), smallCapacity + 2 * 1024 * 1024);

    // Too much to keep beside the two: let go.
    scratch.giveBack(scratch.take(3 * 1024 * 1024));
    EXPECT_EQ(scratch.keptBytes(), smallCapacity + 2 * 1024 * 1024);

    QByteArray fits = scratch.take(100 * 1024);
    EXPECT_EQ(fits.constData(), smallData);
    EXPECT_TRUE(fits.isEmpty()) << "a buffer is taken empty";
    QByteArray larger = scratch.take(1024 * 1024);
    EXPECT_EQ(larger.constData(), largeData);
    EXPECT_EQ(scratch.keptBytes(), 0);

    // Shared with a copy still in use: never handed out again under it.
    larger.append("kept by its reader");
    const QByteArray reader = larger;
    scratch.giveBack(larger);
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
