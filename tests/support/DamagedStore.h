#pragma once

#include <QString>

// Overwrites the root page of a table in the closed store file with bytes no page holds, as a
// bad sector or a broken write would leave it. Fails the calling test (a fatal gtest failure)
// when the table is not there or the store still has a journal to replay.
void damageStoreTable(const QString& path, const char* table);
