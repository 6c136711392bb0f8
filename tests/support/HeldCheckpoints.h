#pragma once

#include "platform/store/ModelContainer.h"
#include "platform/store/StoreCheckpointer.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>

namespace testsupport {

// Limits under which a store's checkpointer copies nothing and starts nothing over, so that a
// test can count syncs or watch the WAL without a pass of it in between.
inline StoreCheckpointer::Limits heldCheckpointLimits()
{
    StoreCheckpointer::Limits limits;
    limits.checkpointFrames = 1 << 30;
    limits.truncateFrames = 1 << 30;
    limits.roomFrames = 1 << 30;
    limits.settleAfter = std::chrono::hours(1);
    return limits;
}

// Returns once no pass of the store's checkpointer is under way; none starts afterwards.
inline void holdCheckpoints(ModelContainer& container)
{
    container.checkpointer()->setLimitsForTesting(heldCheckpointLimits());
}

// Holds the store's checkpoints, then copies its whole WAL into the database file and truncates
// it, with a connection of the test's own: the database file then holds everything stored, for a
// test that measures what the store keeps rather than what its journal holds for the moment.
inline void copyWholeWal(ModelContainer& container)
{
    holdCheckpoints(container);
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open_v2(container.filePath().toUtf8().constData(), &connection, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_busy_timeout(connection, 30000);
    // A connection finds the WAL when it first reads the database.
    sqlite3_exec(connection, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(connection);
    sqlite3_close_v2(connection);
}

} // namespace testsupport
