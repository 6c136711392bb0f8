#include "support/DamagedStore.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sqlite3.h>

void damageStoreTable(const QString& path, const char* table)
{
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &database, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(database, "SELECT rootpage FROM sqlite_schema WHERE name = ?", -1, &statement, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(statement, 1, table, -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    const qint64 page = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(database);
    ASSERT_FALSE(QFile::exists(path + QStringLiteral("-wal"))) << "the store was left with a journal to replay";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek((page - 1) * 4096));
    ASSERT_EQ(file.write(QByteArray(4096, '\xff')), 4096);
}
