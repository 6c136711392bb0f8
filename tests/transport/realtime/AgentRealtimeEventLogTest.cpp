#include "support/DamagedStore.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "core/sessions/AgentEventSequenceRecord.h"
#include "core/sessions/AgentRealtimeEventRecord.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelContext.h"
#include "transport/realtime/AgentRealtimeEventLog.h"

#include "platform/logging/AppLogger.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <sqlite3.h>

#include <set>

#include <gtest/gtest.h>

namespace {

class AgentRealtimeEventLogTest : public testing::Test {
protected:
    // A fresh container over the same file, as after a restart.
    std::shared_ptr<ModelContainer> reopen() { return makeModelContainerAt(m_dir.filePath("store.sqlite")); }

    void storeCounter(qint64 value)
    {
        ModelContext context(reopen());
        context.insert(AgentEventSequenceRecord(QStringLiteral("global"), value));
        context.save();
    }

    std::vector<AgentRealtimeEventRecord> storedEvents(std::shared_ptr<ModelContainer> container = nullptr)
    {
        ModelContext context(container ? std::move(container) : reopen());
        return context.fetch(FetchDescriptor<AgentRealtimeEventRecord>(StorePredicate(),
                                                                       {StoreSort::forward("eventSequence")}));
    }

    // One piece of the streamed reply "msg_long" whose text is now `whole`; the first piece
    // (`appended` empty) starts the text.
    static void persistReplyPiece(AgentRealtimeEventLog& log, const QByteArray& whole, const QByteArray& appended,
                                  bool settled = false)
    {
        AgentRealtimeEventLog::GrowingPayload payload;
        payload.head = "{\"content\":\"";
        payload.tail = "\",\"id\":\"msg_long\"}";
        payload.key = QStringLiteral("msg_long");
        if (!appended.isEmpty())
            payload.appended = appended;
        payload.text = [&whole] { return whole; };
        payload.settled = settled;
        log.persistGrowingEvent(QStringLiteral("session.message"), log.makeEventMetadata(), payload);
    }

    QTemporaryDir m_dir;
};

TEST_F(AgentRealtimeEventLogTest, StampsCarryANewIdTheNextNumberAndTheVersion)
{
    AgentRealtimeEventLog log(reopen());
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const AgentEventMetadata first = log.makeEventMetadata();
    const AgentEventMetadata second = log.makeEventMetadata();
    EXPECT_EQ(first.sequence, 1u);
    EXPECT_EQ(second.sequence, 2u);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^evt_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(first.eventID)
                    .hasMatch())
        << first.eventID.toStdString();
    EXPECT_EQ(first.eventID.size(), 40);
    EXPECT_NE(first.eventID, second.eventID);
    EXPECT_EQ(first.protocolVersion, "2.0");
    EXPECT_GE(first.createdAt, before);

    // The counter is reserved a block ahead of the first number.
    ModelContext context(reopen());
    const auto counters = context.fetch<AgentEventSequenceRecord>();
    ASSERT_EQ(counters.size(), 1u);
    EXPECT_EQ(counters[0].id, "global");
    EXPECT_EQ(counters[0].nextSequence, qint64(1 + AgentRealtimeEventLog::kSequenceBlock));
}

TEST_F(AgentRealtimeEventLogTest, MetadataJSONHasTheFourKeysInOrder)
{
    AgentEventMetadata metadata{QStringLiteral("evt_x"), 7, QStringLiteral("2.0"),
                                QDateTime(QDate(2024, 5, 1), QTime(9, 30, 0, 500), Qt::UTC)};
    const QByteArray json = metadata.toJSON().toJSON();
    EXPECT_EQ(json, R"({"eventId":"evt_x","sequence":7,"protocolVersion":"2.0","createdAt":"2024-05-01T09:30:00Z"})");
    AgentEventMetadata read = AgentEventMetadata::fromJSON(parseJSON(json));
    metadata.createdAt = metadata.createdAt.addMSecs(-500);
    EXPECT_EQ(read, metadata);
}

struct RestartCase {
    const char* name;
    std::optional<qint64> storedCounter;
    std::vector<qint64> loggedSequences;
    quint64 firstAfterRestart;
};

void PrintTo(const RestartCase& c, std::ostream* os)
{
    *os << c.name;
}

class AgentRealtimeEventLogRestart : public AgentRealtimeEventLogTest,
                                     public testing::WithParamInterface<RestartCase> {};

TEST_P(AgentRealtimeEventLogRestart, NumberingResumesAfterTheLastNumberSeen)
{
    const RestartCase& c = GetParam();
    if (c.storedCounter)
        storeCounter(*c.storedCounter);
    {
        ModelContext context(reopen());
        for (const qint64 sequence : c.loggedSequences)
            context.insert(AgentRealtimeEventRecord(QStringLiteral("evt_%1").arg(sequence), quint64(sequence),
                                                    QStringLiteral("2.0"), QDateTime::currentDateTimeUtc(),
                                                    QStringLiteral("session.event"), QStringLiteral("{}")));
        context.save();
    }
    AgentRealtimeEventLog log(reopen());
    EXPECT_EQ(log.makeEventMetadata().sequence, c.firstAfterRestart);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentRealtimeEventLogRestart,
    testing::Values(RestartCase{"FreshStore", std::nullopt, {}, 1}, RestartCase{"StoredCounter", 41, {}, 42},
                    RestartCase{"NegativeCounterCountsAsZero", -5, {}, 1},
                    // A counter save lost before a restart must not make numbers phones saw again.
                    RestartCase{"CounterBehindTheLog", 3, {2, 9}, 10},
                    RestartCase{"LogWithoutCounter", std::nullopt, {4}, 5},
                    RestartCase{"CounterAheadOfTheLog", 20, {9}, 21}),
    [](const testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

TEST_F(AgentRealtimeEventLogTest, WithoutAStoreNumberingStartsAgainEveryLaunch)
{
    for (int launch = 0; launch < 2; ++launch) {
        AgentRealtimeEventLog log(nullptr);
        EXPECT_FALSE(log.hasStore());
        EXPECT_EQ(log.makeEventMetadata().sequence, 1u);
        EXPECT_EQ(log.makeEventMetadata().sequence, 2u);
        log.persistEvent(QStringLiteral("session.event"), "{}", log.makeEventMetadata());
        EXPECT_TRUE(log.newestAfter(0, 500).value().empty());
    }
}

// A store whose event table is damaged: the start says so, a read of the log fails (never an
// empty replay) and says why, naming the table and with SQLite's own words.
TEST_F(AgentRealtimeEventLogTest, ADamagedStoreIsSaidAndItsReadFailsRatherThanComingBackEmpty)
{
    {
        AgentRealtimeEventLog log(reopen());
        for (int i = 0; i < 50; ++i)
            log.persistEvent(QStringLiteral("session.event"), QByteArray::number(i), log.makeEventMetadata());
        ASSERT_EQ(log.newestAfter(0, 500).value().size(), 50u);
    }
    ASSERT_NO_FATAL_FAILURE(damageStoreTable(m_dir.filePath("store.sqlite"), "AgentRealtimeEventRecord"));

    QStringList errors;
    AppLogger::setSink([&errors](const AppLogger::Entry& entry) {
        if (entry.category == QStringLiteral("Storage") && entry.level == AppLogger::Level::Error)
            errors.append(entry.message);
    });
    AgentRealtimeEventLog log(reopen());
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("store.quick-check.failed problems="))) << errors.first().toStdString();
    errors.clear();
    EXPECT_FALSE(log.newestAfter(0, 500).has_value());
    AppLogger::setSink(nullptr);
    EXPECT_EQ(errors, QStringList{QStringLiteral(
                          "store.read.failed table=AgentRealtimeEventRecord error=database disk image is malformed")});
}

// On a store whose event table is damaged, every write of the log fails: the events wait in
// memory within the log's bounds, the log says so once for each way it failed rather than once
// per event, and the connection the log shares with everything else is left out of any
// transaction, saving other tables.
TEST_F(AgentRealtimeEventLogTest, FailedWritesOfADamagedTableAreSaidOncePerKind)
{
    {
        AgentRealtimeEventLog log(reopen());
        for (int i = 0; i < 50; ++i)
            log.persistEvent(QStringLiteral("session.event"), QByteArray::number(i), log.makeEventMetadata());
    }
    ASSERT_NO_FATAL_FAILURE(damageStoreTable(m_dir.filePath("store.sqlite"), "AgentRealtimeEventRecord"));

    const auto container = reopen();
    AgentRealtimeEventLog log(container);
    ModelContext other(container);
    QStringList errors;
    AppLogger::setSink([&errors](const AppLogger::Entry& entry) {
        if (entry.level == AppLogger::Level::Error)
            errors.append(entry.message);
    });
    for (int i = 0; i < 20; ++i) {
        log.persistEvent(QStringLiteral("session.event"), QByteArray::number(i), log.makeEventMetadata());
        log.persistApartEvent(QStringLiteral("pairing.request.updated"), "{}", log.makeEventMetadata(),
                              QStringLiteral("pair_%1").arg(i % 3));
        EXPECT_FALSE(container->isInTransactionForTesting());
        other.insert(AgentEventSequenceRecord(QStringLiteral("elsewhere"), i));
        ASSERT_NO_THROW(other.save());
    }
    AppLogger::setSink(nullptr);

    ASSERT_FALSE(errors.isEmpty());
    QStringList said = errors;
    EXPECT_EQ(said.removeDuplicates(), 0) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_LE(errors.size(), 4) << errors.join(QLatin1Char('\n')).toStdString();
    for (const QString& line : std::as_const(errors)) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("event-log.write.failed error="))) << line.toStdString();
        EXPECT_TRUE(line.endsWith(QStringLiteral(": database disk image is malformed"))) << line.toStdString();
    }
    EXPECT_EQ(ModelContext(reopen()).find<AgentEventSequenceRecord>(QStringLiteral("elsewhere"))->nextSequence, 19);
    EXPECT_EQ(ModelContainer::connectionsInTransactionForTesting(), QStringList());
}

TEST_F(AgentRealtimeEventLogTest, KeepsTheNewest2000)
{
    AgentRealtimeEventLog log(reopen());
    for (int i = 0; i < 2001; ++i)
        log.persistEvent(QStringLiteral("task.log"), QByteArray::number(i), log.makeEventMetadata());
    // What held back while the store made room for so many commits in a row.
    log.commit();
    const auto events = storedEvents();
    ASSERT_EQ(events.size(), 2000u);
    EXPECT_EQ(events.front().eventSequence, 2);
    EXPECT_EQ(events.back().eventSequence, 2001);
    EXPECT_EQ(events.back().payloadJSON, "2000");
}

// Each share of the log keeps to its count and its bytes: events up to either bound all stay,
// one event or one byte more cuts the oldest. A restart counts what the store holds, so one more
// event after it cuts as well.
TEST_F(AgentRealtimeEventLogTest, EachShareKeepsToItsCountAndBytes)
{
    using Log = AgentRealtimeEventLog;
    struct Case {
        const char* name;
        bool apart;
        qint64 events;
        qint64 bytes;
        bool cut;
    };
    const Case cases[] = {
        {"bytes at the bound", false, 4, Log::kCapacityBytes, false},
        {"a byte over the bytes", false, 4, Log::kCapacityBytes + 1, true},
        {"kept apart, bytes at the bound", true, 4, Log::kApartCapacityBytes, false},
        {"kept apart, a byte over the bytes", true, 4, Log::kApartCapacityBytes + 1, true},
        {"kept apart, events at the bound", true, Log::kApartCapacity, Log::kApartCapacity * 10, false},
        {"kept apart, an event over", true, Log::kApartCapacity + 1, (Log::kApartCapacity + 1) * 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const auto open = [&] { return makeModelContainerAt(folder.filePath("store.sqlite")); };
        const auto persist = [&c](Log& log, int index, qint64 size) {
            const QByteArray payload = QByteArray::number(index).leftJustified(size, ' ');
            if (c.apart)
                log.persistApartEvent(QStringLiteral("pairing.request.updated"), payload, log.makeEventMetadata(),
                                      QStringLiteral("pair_%1").arg(index));
            else
                log.persistEvent(QStringLiteral("session.event"), payload, log.makeEventMetadata());
        };
        const qint64 each = c.bytes / c.events;
        {
            Log log(open());
            for (int index = 0; index < c.events; ++index)
                persist(log, index, index + 1 < c.events ? each : c.bytes - each * (c.events - 1));
        }
        const auto events = storedEvents(open());
        ASSERT_EQ(qint64(events.size()), c.cut ? c.events - 1 : c.events);
        EXPECT_EQ(events.front().payloadJSON.trimmed(), c.cut ? "1" : "0");
        if (c.cut)
            continue;
        Log reopened(open());
        persist(reopened, int(c.events), 1);
        const auto after = storedEvents(open());
        ASSERT_EQ(qint64(after.size()), c.events);
        EXPECT_EQ(after.front().payloadJSON.trimmed(), "1");
    }
}

// An event kept apart replaces the logged state of its key, and however many there are they
// push no other event out: after 300 states of 100 pairing requests beside 2000 other events,
// the 2000 are all there with the newest state of the 64 newest requests.
TEST_F(AgentRealtimeEventLogTest, EventsKeptApartReplaceTheirKeysStateAndPushNothingElseOut)
{
    {
        AgentRealtimeEventLog log(reopen());
        log.setCommitInterval(std::chrono::milliseconds(20));
        for (int index = 0; index < AgentRealtimeEventLog::kCapacity; ++index)
            log.persistEvent(QStringLiteral("task.log"), QByteArray::number(index), log.makeEventMetadata());
        for (int state = 0; state < 3; ++state) {
            for (int request = 0; request < 100; ++request) {
                log.persistApartEvent(QStringLiteral("pairing.request.updated"),
                                      QByteArray::number(request) + "/" + QByteArray::number(state),
                                      log.makeEventMetadata(), QStringLiteral("pair_%1").arg(request));
                if (request % 30 == 0)
                    log.commit();
            }
        }
    }
    std::vector<QString> kept;
    qint64 others = 0;
    for (const AgentRealtimeEventRecord& record : storedEvents()) {
        if (record.apartKey)
            kept.push_back(record.payloadJSON);
        else
            ++others;
    }
    EXPECT_EQ(others, AgentRealtimeEventLog::kCapacity);
    ASSERT_EQ(qint64(kept.size()), AgentRealtimeEventLog::kApartCapacity);
    for (size_t index = 0; index < kept.size(); ++index)
        EXPECT_EQ(kept[index], QStringLiteral("%1/2").arg(100 - AgentRealtimeEventLog::kApartCapacity + qint64(index)));
}

// A streamed reply that grows until the log would pass its bytes cuts the oldest events, as many
// as the bytes ask for (the text's growth counted as it is written), and reads back whole.
TEST_F(AgentRealtimeEventLogTest, AGrowingReplyCutsTheOldestEventsToTheBytes)
{
    const qint64 half = 512 * 1024;
    const QByteArray piece(2 * half, 'r');
    QByteArray whole;
    {
        AgentRealtimeEventLog log(reopen());
        for (int index = 0; index < 10; ++index)
            log.persistEvent(QStringLiteral("task.log"), QByteArray::number(index).leftJustified(half, ' '),
                             log.makeEventMetadata());
        // 5 MiB of events, then a 12 MiB reply: three of the events must go.
        for (int index = 0; index < 12; ++index) {
            whole += piece;
            persistReplyPiece(log, whole, index > 0 ? piece : QByteArray());
        }
    }
    qint64 bytes = 0;
    QStringList small;
    for (const AgentRealtimeEventRecord& record : storedEvents()) {
        bytes += record.storedBytes();
        if (record.eventType == QStringLiteral("task.log"))
            small.append(record.payloadJSON.trimmed());
    }
    EXPECT_LE(bytes, AgentRealtimeEventLog::kCapacityBytes);
    EXPECT_EQ(small, QStringList({"3", "4", "5", "6", "7", "8", "9"}));
    AgentRealtimeEventLog reopened(reopen());
    const auto newest = reopened.newestAfter(0, 1).value();
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].payloadJSON.toUtf8(), "{\"content\":\"" + whole + "\",\"id\":\"msg_long\"}");
}

TEST_F(AgentRealtimeEventLogTest, StoresTheStampUnchangedAndInvalidUTF8AsReplacement)
{
    AgentRealtimeEventLog log(reopen());
    const AgentEventMetadata stamp = log.makeEventMetadata();
    log.persistEvent(QStringLiteral("session.message"), QByteArray("{\"a\":\"\xff\"}"), stamp);
    const auto events = storedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventID, stamp.eventID);
    EXPECT_EQ(quint64(events[0].eventSequence), stamp.sequence);
    EXPECT_EQ(events[0].protocolVersion, "2.0");
    EXPECT_EQ(events[0].createdAt, stamp.createdAt);
    EXPECT_EQ(events[0].eventType, "session.message");
    EXPECT_EQ(events[0].payloadJSON, QString::fromUtf8("{\"a\":\"\xef\xbf\xbd\"}"));
}

TEST_F(AgentRealtimeEventLogTest, AFailedSaveKeepsTheNumbering)
{
    std::shared_ptr<ModelContainer> container = reopen();
    AgentRealtimeEventLog log(container);
    EXPECT_EQ(log.makeEventMetadata().sequence, 1u);
    container->setWriteFaultForTesting([](const QString&) { throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full")); });
    EXPECT_EQ(log.makeEventMetadata().sequence, 2u);
    log.persistEvent(QStringLiteral("task.log"), "{}", log.makeEventMetadata()); // 3, waits for the retry
    container->setWriteFaultForTesting(nullptr);
    EXPECT_EQ(log.makeEventMetadata().sequence, 4u);
    EXPECT_TRUE(storedEvents().empty());
    ModelContext context(reopen());
    EXPECT_GE(context.find<AgentEventSequenceRecord>(QStringLiteral("global"))->nextSequence, 4);
}

TEST_F(AgentRealtimeEventLogTest, ReadsTheNewestAfterAPositionOldestFirst)
{
    AgentRealtimeEventLog log(reopen());
    std::vector<AgentEventMetadata> stamps;
    for (int i = 0; i < 6; ++i) {
        stamps.push_back(log.makeEventMetadata());
        log.persistEvent(i % 2 ? QStringLiteral("session.event") : QStringLiteral("task.log"), "{}", stamps.back());
    }
    auto sequences = [](const std::vector<AgentRealtimeEventRecord>& records) {
        std::vector<qint64> result;
        for (const auto& record : records)
            result.push_back(record.eventSequence);
        return result;
    };
    EXPECT_EQ(sequences(log.newestAfter(2, 500).value()), (std::vector<qint64>{3, 4, 5, 6}));
    EXPECT_EQ(sequences(log.newestAfter(0, 2).value()), (std::vector<qint64>{5, 6}));
    EXPECT_EQ(sequences(log.newestAfter(0, 500, QStringLiteral("session.event")).value()), (std::vector<qint64>{2, 4, 6}));
    EXPECT_TRUE(log.newestAfter(6, 500).value().empty());
    EXPECT_TRUE(log.newestAfter(std::numeric_limits<quint64>::max(), 500).value().empty());
    EXPECT_EQ(log.positionOf(stamps[3].eventID), 4u);
    EXPECT_EQ(log.positionOf(QStringLiteral("evt_unknown")), std::nullopt);
}

// With a commit interval, a burst of stamps and events makes no commit until the event loop
// runs (but for the counter's reservation, made before the first number is used), reads
// through the log see every event at once, and one commit (or very few) then stores them all;
// what waits when the log goes is committed on the way out.
TEST_F(AgentRealtimeEventLogTest, GroupedCommitsStoreABurstTogether)
{
    {
        AgentRealtimeEventLog log(reopen());
        log.setCommitInterval(std::chrono::milliseconds(20));
        for (int i = 0; i < 300; ++i)
            log.persistEvent(QStringLiteral("session.event"), QByteArray::number(i), log.makeEventMetadata());
        EXPECT_EQ(log.commitCount(), 1);
        EXPECT_EQ(log.newestAfter(0, 500).value().size(), 300u);
        EXPECT_EQ(log.newestAfter(299, 500).value().front().payloadJSON, "299");
        EXPECT_TRUE(testsupport::waitUntil([&] { return storedEvents().size() == 300u; }));
        EXPECT_LE(log.commitCount(), 3);
        ModelContext context(reopen());
        EXPECT_GE(context.find<AgentEventSequenceRecord>(QStringLiteral("global"))->nextSequence, 300);

        log.persistEvent(QStringLiteral("session.event"), "last", log.makeEventMetadata());
    }
    const auto events = storedEvents();
    ASSERT_EQ(events.size(), 301u);
    EXPECT_EQ(events.back().payloadJSON, "last");
    AgentRealtimeEventLog restarted(reopen());
    EXPECT_GT(restarted.makeEventMetadata().sequence, 301u);
}

// A crash loses what waited for its commit, events and all, but no number a phone may have
// seen is handed out again: the counter's mark is committed ahead of the numbers used, so the
// next start continues above every one of them, however many waited.
TEST_F(AgentRealtimeEventLogTest, AfterACrashNumberingContinuesAboveEveryNumberHandedOut)
{
    quint64 handedOut = 0;
    // Each log "crashes": it is left alone, its waiting commit never made, while the next one
    // starts on the same store.
    std::vector<std::unique_ptr<AgentRealtimeEventLog>> crashed;
    for (const quint64 stamps : {quint64(1), AgentRealtimeEventLog::kSequenceBlock / 2 - 1,
                                 AgentRealtimeEventLog::kSequenceBlock / 2, AgentRealtimeEventLog::kSequenceBlock + 1,
                                 3 * AgentRealtimeEventLog::kSequenceBlock}) {
        SCOPED_TRACE(stamps);
        auto log = std::make_unique<AgentRealtimeEventLog>(reopen());
        log->setCommitInterval(std::chrono::hours(1));
        for (quint64 i = 0; i < stamps; ++i) {
            const AgentEventMetadata stamp = log->makeEventMetadata();
            ASSERT_GT(stamp.sequence, handedOut);
            handedOut = stamp.sequence;
            log->persistEvent(QStringLiteral("session.event"), "{}", stamp);
        }
        crashed.push_back(std::move(log));
    }
    AgentRealtimeEventLog restarted(reopen());
    EXPECT_GT(restarted.makeEventMetadata().sequence, handedOut);
    // Whatever the crashes kept of the log is numbered below the new start, each number once.
    const auto events = storedEvents();
    std::set<qint64> numbers;
    for (const AgentRealtimeEventRecord& event : events) {
        EXPECT_LE(quint64(event.eventSequence), handedOut);
        EXPECT_TRUE(numbers.insert(event.eventSequence).second) << event.eventSequence;
    }
}

// A long text is written again less often than it grows, so the event holding it can be among
// those the log cuts back; saving the text later must not bring that event back: the log holds
// at most its 2000, also after the commit made on the way out.
TEST_F(AgentRealtimeEventLogTest, ALongTextSavedLessOftenNeverBringsACutEventBack)
{
    const QByteArray start(8 * 1024 * 1024, 'a');
    QByteArray whole = start;
    {
        AgentRealtimeEventLog log(reopen());
        log.setCommitInterval(std::chrono::milliseconds(20));
        for (int piece = 0; piece < 2100; ++piece) {
            const QByteArray added = "p" + QByteArray::number(piece) + " ";
            whole += added;
            persistReplyPiece(log, whole, piece > 0 ? added : QByteArray());
            if (piece % 100 == 99)
                log.commit();
        }
        EXPECT_EQ(storedEvents().size(), size_t(AgentRealtimeEventLog::kCapacity));
    }
    EXPECT_EQ(storedEvents().size(), size_t(AgentRealtimeEventLog::kCapacity));
    AgentRealtimeEventLog reopened(reopen());
    const auto newest = reopened.newestAfter(0, 1).value();
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].payloadJSON.toUtf8(), "{\"content\":\"" + whole + "\",\"id\":\"msg_long\"}");
}

// A long reply's text is written again only when its next save is due, but its final state is
// committed with the whole text: a crash after the turn's end was stored (the log is left
// without its closing commit) must not leave the completed reply holding an older, shorter text.
TEST_F(AgentRealtimeEventLogTest, AReplysFinalStateIsStoredWholeWithTheCommitThatFollowsIt)
{
    // Long enough that its next save is seconds away at the log's rate.
    QByteArray whole(8 * 1024 * 1024, 'a');
    auto crashed = std::make_unique<AgentRealtimeEventLog>(reopen());
    crashed->setCommitInterval(std::chrono::milliseconds(20));
    persistReplyPiece(*crashed, whole, QByteArray());
    crashed->commit();
    for (const QByteArray added : {"more ", "and the end."}) {
        whole += added;
        persistReplyPiece(*crashed, whole, added);
        crashed->commit();
    }
    whole += " Completed.";
    persistReplyPiece(*crashed, whole, " Completed.", true);
    crashed->persistEvent(QStringLiteral("session.event"), "{\"turn\":\"completed\"}", crashed->makeEventMetadata());
    crashed->commit();

    AgentRealtimeEventLog restarted(reopen());
    const auto newest = restarted.newestAfter(0, 2).value();
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[1].payloadJSON, QStringLiteral("{\"turn\":\"completed\"}"));
    const QByteArray stored = newest[0].payloadJSON.toUtf8();
    EXPECT_EQ(stored.size(), whole.size() + 30);
    EXPECT_TRUE(stored == "{\"content\":\"" + whole + "\",\"id\":\"msg_long\"}") << stored.right(40).toStdString();
}

// A payload carrying a text that grows from event to event (a streamed reply, sent whole each
// time), with the text's place in the bytes, as the session publisher writes it.
struct GrowingTextPayload {
    QByteArray json;
    AgentRealtimeEventLog::GrowingText text;
};

GrowingTextPayload growingTextPayload(const QString& key, const QString& text, int n)
{
    GrowingTextPayload payload;
    payload.json = "{\"before\":" + QByteArray::number(n) + ",\"content\":";
    payload.text.key = key;
    payload.text.begin = payload.json.size() + 1;
    appendJSONString(text, payload.json);
    payload.text.end = payload.json.size() - 1;
    payload.json += ",\"id\":\"" + key.toUtf8() + "\"}";
    return payload;
}

// Every event of a growing text reads back exactly as it was logged, from the log that wrote it
// (its grouped commit pending or done) and from one opened anew on the store; a text that does
// not continue the one before it (a reply replaced by its completed text) begins anew; and the
// store holds each text once, in its newest event, rather than once per event.
TEST_F(AgentRealtimeEventLogTest, AGrowingTextIsKeptOnceAndEveryEventReadsBackAsLogged)
{
    for (const int interval : {0, 20}) {
        SCOPED_TRACE(interval);
        QTemporaryDir folder;
        const auto open = [&] { return makeModelContainerAt(folder.filePath("store.sqlite")); };
        std::vector<std::pair<QString, QString>> logged;
        qsizetype finalTexts = 0;
        {
            AgentRealtimeEventLog log(open());
            log.setCommitInterval(std::chrono::milliseconds(interval));
            QString texts[2];
            for (int piece = 0; piece < 300; ++piece) {
                const int which = piece % 3 == 0 ? 1 : 0;
                // Escaped characters, "/" and text beyond ASCII, as replies have them.
                texts[which] += QStringLiteral("p%1 \"a/b\" \u00e9\U0001F600\n").arg(piece);
                if (piece == 200)
                    texts[0] = QStringLiteral("The completed answer replaces the streamed text.");
                const AgentEventMetadata stamp = log.makeEventMetadata();
                const GrowingTextPayload payload = growingTextPayload(which ? "msg_b" : "msg_a", texts[which], piece);
                log.persistEvent(QStringLiteral("session.message"), payload.json, stamp, payload.text);
                logged.emplace_back(stamp.eventID, QString::fromUtf8(payload.json));
                if (piece % 7 == 0) {
                    const AgentEventMetadata plain = log.makeEventMetadata();
                    log.persistEvent(QStringLiteral("session.event"), QByteArray::number(piece), plain);
                    logged.emplace_back(plain.eventID, QString::number(piece));
                }
            }
            // The replaced text of msg_a was kept up to piece 199 and the new one since.
            for (const QString& text : texts)
                finalTexts += text.toUtf8().size();
            const auto read = log.newestAfter(0, 2000).value();
            ASSERT_EQ(read.size(), logged.size());
            for (size_t i = 0; i < read.size(); ++i) {
                ASSERT_EQ(read[i].eventID, logged[i].first) << i;
                ASSERT_EQ(read[i].payloadJSON, logged[i].second) << i;
            }
        }
        AgentRealtimeEventLog reopened(open());
        const auto read = reopened.newestAfter(0, 2000).value();
        ASSERT_EQ(read.size(), logged.size());
        for (size_t i = 0; i < read.size(); ++i) {
            ASSERT_EQ(read[i].eventID, logged[i].first) << i;
            ASSERT_EQ(read[i].payloadJSON, logged[i].second) << i;
        }
        qsizetype storedTexts = 0;
        qsizetype storedPayloads = 0;
        for (const AgentRealtimeEventRecord& record : storedEvents(open())) {
            storedTexts += record.text ? record.text->size() : 0;
            storedPayloads += record.payloadJSON.size();
        }
        // Three texts (msg_a before and after its replacement, msg_b), each held once; the
        // events themselves keep only what surrounds it.
        EXPECT_LT(storedTexts, finalTexts + 200 * 40);
        EXPECT_LT(storedPayloads, qsizetype(logged.size()) * 64);
    }
}

// The log follows a few growing texts at a time: more of them at once, and texts whose oldest
// events the log has cut back, still read back exactly as logged.
TEST_F(AgentRealtimeEventLogTest, ManyGrowingTextsAndACutBackLogStillReadBackAsLogged)
{
    std::vector<std::pair<QString, QString>> logged;
    {
        AgentRealtimeEventLog log(reopen());
        log.setCommitInterval(std::chrono::milliseconds(20));
        std::vector<QString> texts(AgentRealtimeEventLog::kFollowedTexts + 3);
        for (int piece = 0; piece < 1200; ++piece) {
            const size_t which = size_t(piece) % texts.size();
            texts[which] += QStringLiteral("p%1 ").arg(piece);
            const AgentEventMetadata stamp = log.makeEventMetadata();
            const GrowingTextPayload payload =
                growingTextPayload(QStringLiteral("msg_%1").arg(which), texts[which], piece);
            log.persistEvent(QStringLiteral("session.message"), payload.json, stamp, payload.text);
            logged.emplace_back(stamp.eventID, QString::fromUtf8(payload.json));
        }
        // Enough plain events that the oldest half of the texts' events is cut from the log.
        for (int i = 0; i < 1400; ++i) {
            const AgentEventMetadata stamp = log.makeEventMetadata();
            log.persistEvent(QStringLiteral("task.log"), QByteArray::number(i), stamp);
            logged.emplace_back(stamp.eventID, QString::number(i));
        }
    }
    logged.erase(logged.begin(), logged.end() - AgentRealtimeEventLog::kCapacity);
    AgentRealtimeEventLog reopened(reopen());
    const auto read = reopened.newestAfter(0, AgentRealtimeEventLog::kCapacity).value();
    ASSERT_EQ(read.size(), logged.size());
    for (size_t i = 0; i < read.size(); ++i) {
        ASSERT_EQ(read[i].eventID, logged[i].first) << i;
        ASSERT_EQ(read[i].payloadJSON, logged[i].second) << i;
    }
}

// A store whose writes fail while `full` is set, the way SQLite fails them on a full disk.
std::shared_ptr<ModelContainer> fillingContainer(const QString& path, const bool& full)
{
    std::shared_ptr<ModelContainer> container = makeModelContainerAt(path);
    testsupport::refuseSavesWhile(*container, full);
    return container;
}

// Each logged event once, in the order logged, with its id, number and payload as logged.
struct LoggedEvent {
    QString id;
    qint64 sequence;
    QString payload;
};
void expectLogged(const std::vector<AgentRealtimeEventRecord>& read, const std::vector<LoggedEvent>& logged)
{
    ASSERT_EQ(read.size(), logged.size());
    for (size_t i = 0; i < read.size(); ++i) {
        ASSERT_EQ(read[i].eventID, logged[i].id) << i;
        ASSERT_EQ(read[i].eventSequence, logged[i].sequence) << i;
        ASSERT_EQ(read[i].payloadJSON, logged[i].payload) << i;
    }
}

// What the log could not store while the disk was full is not lost: every read gives it, each
// event once among the stored ones and as logged (growing texts whole, also those the log let go
// of meanwhile, a pairing request's newest state only), and a position may name it. The retry
// stores it once the store takes writes again, each event once and with the number it was sent
// with, and moves the counter's mark past every number handed out meanwhile; a read made ready
// before that and run after it still gives each event once.
TEST_F(AgentRealtimeEventLogTest, EventsAFullStoreRefusedAreReadAndThenStoredOnceWithTheirNumbers)
{
    bool full = false;
    AgentRealtimeEventLog log(fillingContainer(m_dir.filePath("store.sqlite"), full));
    log.setCommitInterval(std::chrono::milliseconds(20));
    std::vector<LoggedEvent> logged;
    const auto logEvent = [&](const QByteArray& json, const std::optional<AgentRealtimeEventLog::GrowingText>& text =
                                                          std::nullopt) {
        const AgentEventMetadata stamp = log.makeEventMetadata();
        log.persistEvent(text ? QStringLiteral("session.message") : QStringLiteral("session.event"), json, stamp, text,
                         std::nullopt, QStringLiteral("s1"));
        logged.push_back({stamp.eventID, qint64(stamp.sequence), QString::fromUtf8(json)});
    };
    logEvent(R"({"kind":"turn_started"})");
    log.commit();
    ASSERT_EQ(storedEvents().size(), 1u);

    full = true;
    // A history page's numbers, taken at once: more than half the counter's block.
    log.reserveSequences(AgentRealtimeEventLog::kSequenceBlock);
    std::vector<QString> texts(AgentRealtimeEventLog::kFollowedTexts + 2);
    for (int piece = 0; piece < 60; ++piece) {
        const size_t which = size_t(piece) % texts.size();
        texts[which] += QStringLiteral("p%1 \"q\" \u00e9 ").arg(piece);
        const GrowingTextPayload payload = growingTextPayload(QStringLiteral("msg_%1").arg(which), texts[which], piece);
        logEvent(payload.json, payload.text);
        logEvent(R"({"kind":"assistant_delta","n":)" + QByteArray::number(piece) + "}");
        if (piece % 10 == 9)
            log.commit();
    }
    logEvent(R"({"kind":"approval_request"})");
    const LoggedEvent approval = logged.back();
    for (const QByteArray status : {"pending", "approved"}) {
        const AgentEventMetadata stamp = log.makeEventMetadata();
        log.persistApartEvent(QStringLiteral("pairing.request.updated"), "{\"status\":\"" + status + "\"}", stamp,
                              QStringLiteral("pair_1"));
        if (status == QByteArrayView("approved"))
            logged.push_back({stamp.eventID, qint64(stamp.sequence), QStringLiteral("{\"status\":\"approved\"}")});
    }
    // Stamps never logged (a stream's ready message) use numbers too.
    log.makeEventMetadata();
    const quint64 handedOut = log.makeEventMetadata().sequence;
    log.commit();

    EXPECT_EQ(storedEvents().size(), 1u);
    expectLogged(log.newestAfter(0, 2000).value(), logged);
    EXPECT_EQ(log.positionOf(approval.id), quint64(approval.sequence));
    const auto read = log.preparedRead<std::vector<AgentRealtimeEventRecord>>(
        [](AgentRealtimeEventReader& reader) { return reader.newestAfter(0, 2000); });

    full = false;
    ASSERT_TRUE(testsupport::waitUntil([&] { return storedEvents().size() == logged.size(); }));
    expectLogged(QtConcurrent::run(&log.readingPool(), read).result().value(), logged);
    const std::vector<AgentRealtimeEventRecord> stored = storedEvents();
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].eventID, logged[i].id) << i;
        EXPECT_EQ(stored[i].eventSequence, logged[i].sequence) << i;
    }
    AgentRealtimeEventLog restarted(reopen());
    expectLogged(restarted.newestAfter(0, 2000).value(), logged);
    EXPECT_GT(restarted.makeEventMetadata().sequence, handedOut);
}

// What waits for a full store is bounded as the log is, in events and in bytes: past that its
// oldest events go first, as the log would cut them back once stored, and the rest are stored
// once each when the store takes writes again.
TEST_F(AgentRealtimeEventLogTest, EventsWaitingForAFullStoreKeepToTheLogsBounds)
{
    struct Case {
        const char* name;
        int events;
        qsizetype payloadBytes;
    };
    for (const Case& row : {Case{"events", int(AgentRealtimeEventLog::kCapacity) + 150, 16},
                            Case{"bytes", 20, 1024 * 1024}}) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        bool full = true;
        AgentRealtimeEventLog log(fillingContainer(folder.filePath("store.sqlite"), full));
        std::vector<LoggedEvent> logged;
        for (int i = 0; i < row.events; ++i) {
            const AgentEventMetadata stamp = log.makeEventMetadata();
            const QByteArray json = QByteArray::number(i).leftJustified(row.payloadBytes, ' ');
            log.persistEvent(QStringLiteral("task.log"), json, stamp);
            logged.push_back({stamp.eventID, qint64(stamp.sequence), QString::fromUtf8(json)});
        }
        qint64 bytes = 0;
        auto kept = logged.end();
        while (kept != logged.begin() && logged.end() - kept < AgentRealtimeEventLog::kCapacity
               && bytes + (kept - 1)->payload.size() <= AgentRealtimeEventLog::kCapacityBytes)
            bytes += (--kept)->payload.size();
        logged.erase(logged.begin(), kept);
        ASSERT_LT(logged.size(), size_t(row.events));
        expectLogged(log.newestAfter(0, 5000).value(), logged);

        full = false;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return storedEvents(makeModelContainerAt(folder.filePath("store.sqlite"))).size() == logged.size();
        }));
        AgentRealtimeEventLog restarted(makeModelContainerAt(folder.filePath("store.sqlite")));
        expectLogged(restarted.newestAfter(0, 5000).value(), logged);
    }
}

// The Agent stopped, or killed (SIGKILL), while its store refuses every write (a full disk),
// after handing out more numbers than the store's mark covers: the next start hands none of them
// out again, also when that start fills the disk and is stopped or killed in turn.
TEST_F(AgentRealtimeEventLogTest, NoNumberHandedOutWhileTheDiskIsFullComesAgainAfterAStopOrAKill)
{
    // Well past the mark the store took before it filled.
    constexpr qsizetype stamps = 3 * qsizetype(AgentRealtimeEventLog::kSequenceBlock);
    struct Case {
        const char* name;
        bool killed;
    };
    for (const Case& row : {Case{"stopped", false}, Case{"killed", true}}) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("store.sqlite"));
        std::set<quint64> handedOut;
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            QProcess writer;
            writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writer.start(QStringLiteral(OSTREL_EVENT_NUMBERS_WRITER),
                         row.killed ? QStringList{path} : QStringList{path, QString::number(stamps)});
            ASSERT_TRUE(writer.waitForStarted());
            QByteArray output;
            if (row.killed) {
                qsizetype lines = 0;
                while (lines < stamps) {
                    ASSERT_TRUE(writer.waitForReadyRead(60000)) << "the writer stopped handing out numbers";
                    const QByteArray more = writer.readAllStandardOutput();
                    lines += more.count('\n');
                    output += more;
                }
                writer.kill();
            }
            ASSERT_TRUE(writer.waitForFinished(120000));
            EXPECT_EQ(writer.exitStatus(), row.killed ? QProcess::CrashExit : QProcess::NormalExit);
            output += writer.readAllStandardOutput();
            for (const QByteArray& line : output.split('\n')) {
                if (line.isEmpty())
                    continue;
                ASSERT_TRUE(handedOut.insert(line.toULongLong()).second) << "handed out twice: " << line.constData();
            }
        }
        ASSERT_GE(handedOut.size(), size_t(2 * stamps));
        AgentRealtimeEventLog restarted(makeModelContainerAt(path));
        EXPECT_GT(restarted.makeEventMetadata().sequence, *handedOut.rbegin());
    }
}

// Where the numbers file cannot keep the mark (it cannot be reserved, nor even made, or it loses
// its space while in use) and the store refuses writes too, a start after a kill still begins
// above every number handed out: the file is left without a mark, or the store took a mark far
// ahead while it could.
TEST_F(AgentRealtimeEventLogTest, WhereTheNumbersFileCannotKeepTheMarkAStartStillBeginsAboveEveryNumber)
{
    struct Case {
        const char* name;
        // Done before the log starts, and while it runs, to the numbers file's path.
        std::function<void(const QString& path)> before;
        std::function<void(const QString& path)> during;
        // The store refuses writes from the start, or once it took the first event.
        bool fullFromTheStart;
    };
    const auto nothing = [](const QString&) {};
    const Case cases[] = {
        {"a folder in its place", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }, nothing, true},
        {"its path leading nowhere",
         [](const QString& path) { ASSERT_TRUE(QFile::link(path + QStringLiteral(".missing/file"), path)); }, nothing,
         false},
        {"its space lost while in use", nothing, [](const QString& path) { ASSERT_TRUE(QFile::resize(path, 0)); },
         true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("store.sqlite"));
        const QString numbers = AgentRealtimeEventLog::numbersFilePath(path);
        row.before(numbers);
        bool full = row.fullFromTheStart;
        // Killed: left as it was, its destructor never run before the next start.
        auto killed = std::make_unique<AgentRealtimeEventLog>(fillingContainer(path, full));
        killed->persistEvent(QStringLiteral("session.event"), "{}", killed->makeEventMetadata());
        full = true;
        row.during(numbers);
        quint64 handedOut = 0;
        for (quint64 i = 0; i < 3 * AgentRealtimeEventLog::kSequenceBlock; ++i) {
            const AgentEventMetadata stamp = killed->makeEventMetadata();
            ASSERT_GT(stamp.sequence, handedOut);
            handedOut = stamp.sequence;
            killed->persistEvent(QStringLiteral("session.event"), "{}", stamp);
        }
        AgentRealtimeEventLog restarted(makeModelContainerAt(path));
        EXPECT_GT(restarted.makeEventMetadata().sequence, handedOut);
        killed.reset();
    }
}

} // namespace
