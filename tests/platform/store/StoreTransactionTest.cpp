#include "support/DamagedStore.h"
#include "platform/logging/AppLogger.h"
#include "platform/store/ModelContext.h"

#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

struct EntryRecord {
    QString id;
    QByteArray body;

    static const RecordType<EntryRecord>& recordType()
    {
        using Type = RecordType<EntryRecord>;
        static const Type type(QStringLiteral("EntryRecord"),
                               {Type::key("id", &EntryRecord::id), Type::column("body", &EntryRecord::body)});
        return type;
    }
};

struct SettingRecord {
    QString key;
    qint64 value = 0;

    static const RecordType<SettingRecord>& recordType()
    {
        using Type = RecordType<SettingRecord>;
        static const Type type(QStringLiteral("SettingRecord"),
                               {Type::key("key", &SettingRecord::key), Type::column("value", &SettingRecord::value)});
        return type;
    }
};

ModelSchema schema()
{
    return ModelSchema{1, 0, 0, {QStringLiteral("EntryRecord"), QStringLiteral("SettingRecord")}};
}

// The Storage lines written while it lives.
struct StorageLines {
    QStringList lines;
    StorageLines()
    {
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            if (entry.category == QStringLiteral("Storage"))
                lines.append(entry.message);
        });
    }
    ~StorageLines() { AppLogger::setSink(nullptr); }
};

class StoreTransactionTest : public testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("store.sqlite")); }
    std::shared_ptr<ModelContainer> open() { return ModelContainer::open(schema(), path()); }

    QTemporaryDir m_dir;
};

// Whichever statement of transaction control fails, the connection is back in autocommit before
// the error goes on, and the next save of the same connection is written. A read whose
// savepoint cannot be ended still answers: what it read was read whole.
TEST_F(StoreTransactionTest, AFailedStatementOfTransactionControlLeavesTheConnectionFreeForTheNextSave)
{
    struct Case {
        const char* failing;
        bool read;
        bool operationFails;
    };
    const Case cases[] = {
        {"RELEASE pending_view", true, false},
        {"ROLLBACK TO pending_view", true, false},
        {"SAVEPOINT pending_view", true, true},
        {"BEGIN IMMEDIATE", false, true},
        {"COMMIT", false, true},
    };
    const auto container = open();
    ModelContext writer(container);
    qint64 saved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        container->setTransactionFaultForTesting([&c](const QString& statement) {
            if (statement == QLatin1String(c.failing))
                throw ModelStoreError(ModelStoreError::Kind::operationFailed, statement + QStringLiteral(": disk I/O error"));
        });
        ModelContext failing(container);
        failing.insert(EntryRecord{QStringLiteral("unsaved-%1").arg(saved), "x"});
        if (c.read) {
            if (c.operationFails)
                EXPECT_THROW(failing.fetchCount<EntryRecord>(), ModelStoreError);
            else
                EXPECT_EQ(failing.fetchCount<EntryRecord>(), saved + 1);
        } else {
            EXPECT_THROW(failing.save(), ModelStoreError);
        }
        EXPECT_FALSE(container->isInTransactionForTesting());
        container->setTransactionFaultForTesting(nullptr);

        writer.insert(EntryRecord{QStringLiteral("saved-%1").arg(saved), "y"});
        ASSERT_NO_THROW(writer.save());
        ++saved;
        EXPECT_EQ(ModelContext(open()).fetchCount<EntryRecord>(), saved) << "only the saves that succeeded";
    }
}

// When even the ROLLBACK fails, the log says so, and the next save ends the transaction it
// finds open before its own, saying that too; what was left open is not written.
TEST_F(StoreTransactionTest, ASaveThatFindsItsConnectionInATransactionEndsItFirst)
{
    const auto container = open();
    StorageLines log;
    container->setTransactionFaultForTesting([](const QString& statement) {
        if (statement == QLatin1String("RELEASE pending_view") || statement == QLatin1String("ROLLBACK"))
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, statement + QStringLiteral(": disk I/O error"));
    });
    ModelContext reader(container);
    reader.insert(EntryRecord{QStringLiteral("never"), "x"});
    EXPECT_EQ(reader.fetchCount<EntryRecord>(), 1);
    EXPECT_TRUE(container->isInTransactionForTesting());
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("store.rollback.failed error=ROLLBACK: disk I/O error")});
    container->setTransactionFaultForTesting(nullptr);

    log.lines.clear();
    ModelContext writer(container);
    writer.insert(SettingRecord{QStringLiteral("theme"), 2});
    writer.save();
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("store.transaction.left-open next=save")});
    EXPECT_FALSE(container->isInTransactionForTesting());

    ModelContext fresh(open());
    EXPECT_EQ(fresh.fetchCount<EntryRecord>(), 0);
    EXPECT_EQ(fresh.find<SettingRecord>(QStringLiteral("theme"))->value, 2);
}

// On a file whose one table is damaged, a read with changes to that table and a save of it fail
// alone: the connection goes on saving and reading the other tables. The start-up check names
// each problem SQLite finds as one, up to its bound.
TEST_F(StoreTransactionTest, ADamagedTableFailsOnlyItsOwnReadsAndWrites)
{
    {
        ModelContext context(open());
        for (int i = 0; i < 40; ++i)
            context.insert(EntryRecord{QStringLiteral("entry-%1").arg(i), QByteArray(500, 'e')});
        context.insert(SettingRecord{QStringLiteral("theme"), 1});
        context.save();
    }
    ASSERT_NO_FATAL_FAILURE(damageStoreTable(path(), "EntryRecord"));

    const auto container = open();
    const QStringList report = container->quickCheck(10);
    EXPECT_GT(report.size(), 1) << report.join(QLatin1Char('|')).toStdString();
    EXPECT_LE(report.size(), 10);
    for (const QString& problem : report)
        EXPECT_FALSE(problem.contains(QLatin1Char('\n')) || problem.startsWith(QLatin1String("***"))) << problem.toStdString();
    EXPECT_EQ(container->quickCheck(1), report.mid(0, 1));

    ModelContext events(container);
    ModelContext settings(container);
    for (qint64 round = 2; round <= 4; ++round) {
        SCOPED_TRACE(round);
        events.insert(EntryRecord{QStringLiteral("new-%1").arg(round), "n"});
        EXPECT_THROW(events.fetchCount<EntryRecord>(), ModelStoreError);
        EXPECT_THROW(events.save(), ModelStoreError);
        EXPECT_FALSE(container->isInTransactionForTesting());

        settings.insert(SettingRecord{QStringLiteral("theme"), round});
        ASSERT_NO_THROW(settings.save());
        EXPECT_EQ(settings.find<SettingRecord>(QStringLiteral("theme"))->value, round);
    }
    EXPECT_EQ(ModelContainer::connectionsInTransactionForTesting(), QStringList());
    EXPECT_EQ(ModelContext(open()).find<SettingRecord>(QStringLiteral("theme"))->value, 4);
}

} // namespace
