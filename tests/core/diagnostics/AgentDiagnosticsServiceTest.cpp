#include "core/diagnostics/AgentDiagnosticsService.h"
#include "core/diagnostics/AgentDiagnosticsLogWriter.h"
#include "core/providers/AgentProviderService.h"
#include "core/json/JSONWriter.h"
#include "core/store/ModelContainerFactory.h"
#include "support/FakeExecutable.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace agentdiagnosticsservicetest {

struct FakeHub : AgentRealtimeSubscriptionCounts {
    qint64 sessionSubscriptionCount() const override { return 3; }
    qint64 taskSubscriptionCount() const override { return 2; }
};

const QDateTime seedStart = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);

AgentDiagnosticRecord seedRecord(int index)
{
    return {QStringLiteral("seed_%1").arg(index),
            QStringLiteral("http.request"),
            QStringLiteral("GET"),
            QStringLiteral("/api/v2/seed/%1").arg(index),
            200,
            std::nullopt,
            qint64(index),
            std::nullopt,
            seedStart.addSecs(index)};
}

// Stores `count` entries one second apart, in shuffled order, so that store order and age
// disagree.
void seed(const std::shared_ptr<ModelContainer>& container, int count)
{
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    ModelContext context(container);
    context.perform([&] {
        for (int index : order)
            context.insert(seedRecord(index));
    });
}

struct DiagnosticsFixture : ::testing::Test {
    QTemporaryDir dir;
    QString home = dir.filePath(QStringLiteral("home"));
    QString codexFolder = dir.filePath(QStringLiteral("bin"));
    AgentConfiguration configuration = AgentConfiguration::uiTest();
    FakeHub hub;
    QStringList addresses;
    std::unique_ptr<AgentProviderService> provider;
    std::shared_ptr<ModelContainer> container;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(home);
        QDir().mkpath(codexFolder);
        provider = std::make_unique<AgentProviderService>(
            ExecutableLocator{{QDir(codexFolder).filePath(QStringLiteral("codex"))}, {}, {}}, home);
    }

    AgentDiagnosticsService service(std::shared_ptr<ModelContainer> container)
    {
        return AgentDiagnosticsService(configuration, &hub, *provider, std::move(container), [this] { return addresses; });
    }

    qint64 storedCount(const std::shared_ptr<ModelContainer>& container)
    {
        return ModelContext(container).fetchCount<AgentDiagnosticRecord>();
    }
};

TEST_F(DiagnosticsFixture, RecordingKeepsTheNewest2000)
{
    struct Case {
        const char* name;
        int stored;
        qint64 remaining;
        bool oldestKept;
    };
    const Case cases[] = {
        {"at the cap, the oldest goes", 2000, 2000, false},
        {"below the cap, nothing goes", 1999, 2000, true},
    };
    // On disk the cut is made by the log's writer thread over its own connection.
    for (const bool onDisk : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (onDisk ? " (on disk)" : " (in memory)"));
            const std::shared_ptr<ModelContainer> container =
                onDisk ? makeModelContainerAt(dir.filePath(QStringLiteral("cut-%1.sqlite").arg(c.stored)))
                       : makeModelContainer(true);
            seed(container, c.stored);
            AgentDiagnosticsService diagnostics = service(container);
            diagnostics.record(QStringLiteral("http.request"), QStringLiteral("POST"), QStringLiteral("/api/v2/new"), 201,
                               std::nullopt, 12, std::nullopt);
            diagnostics.flush();

            EXPECT_EQ(storedCount(container), c.remaining);
            ModelContext check(container);
            EXPECT_EQ(check.find<AgentDiagnosticRecord>(QStringLiteral("seed_0")).has_value(), c.oldestKept);
            EXPECT_TRUE(check.find<AgentDiagnosticRecord>(QStringLiteral("seed_1")).has_value());
            const std::vector<AgentDiagnosticRecord> added = check.fetch(
                FetchDescriptor<AgentDiagnosticRecord>(StorePredicate::equal(QStringLiteral("path"), QStringLiteral("/api/v2/new"))));
            ASSERT_EQ(added.size(), 1u);
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^diag_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                            .match(added[0].id)
                            .hasMatch())
                << added[0].id.toStdString();
            EXPECT_EQ(added[0].method, QStringLiteral("POST"));
            EXPECT_EQ(added[0].statusCode, 201);
            EXPECT_EQ(added[0].durationMs, 12);
        }
    }
}

// The cut keeps exactly the newest `retained`, also where the oldest kept entry shares its moment
// with entries that go (a busy log records many within one millisecond): of those, the ones
// stored first go.
TEST_F(DiagnosticsFixture, TheCutKeepsExactlyTheNewestWhenEntriesShareAMoment)
{
    struct Case {
        const char* name;
        qint64 retained;
        QStringList gone;
    };
    // Stored in this order; t1 is shared by four entries.
    const std::vector<std::pair<QString, int>> stored = {
        {QStringLiteral("a"), 0}, {QStringLiteral("b"), 1}, {QStringLiteral("c"), 1},
        {QStringLiteral("d"), 1}, {QStringLiteral("e"), 1}, {QStringLiteral("f"), 2},
    };
    const Case cases[] = {
        {"the boundary inside the shared moment", 4, {QStringLiteral("a"), QStringLiteral("b")}},
        {"the boundary at the shared moment's first", 5, {QStringLiteral("a")}},
        {"the boundary past the shared moment", 1,
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e")}},
        {"nothing beyond the length", 6, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<ModelContainer> store =
            makeModelContainerAt(dir.filePath(QStringLiteral("ties-%1.sqlite").arg(c.retained)));
        ModelContext context(store);
        for (const auto& [id, second] : stored) {
            AgentDiagnosticRecord record = seedRecord(0);
            record.id = id;
            record.createdAt = seedStart.addSecs(second);
            context.insert(record);
        }
        context.save();
        std::vector<AgentDiagnosticRecord> nothingNew;
        AgentDiagnosticsLogWriter::writeBatch(context, nothingNew, c.retained, AgentDiagnosticsService::retainedBytes);
        EXPECT_EQ(storedCount(store), c.retained);
        for (const auto& [id, second] : stored)
            EXPECT_EQ(context.find<AgentDiagnosticRecord>(id).has_value(), !c.gone.contains(id)) << id.toStdString();
    }
}

// On disk, finding the oldest entries is left until the log is listed or would grow past its
// length and slack; a listing always sees it cut.
TEST_F(DiagnosticsFixture, OnDiskTheLogIsCutWhenListedOrFarBeyondItsLength)
{
    struct Case {
        const char* name;
        int recorded;
        qint64 afterBatch; // once the batches are written, before any listing
    };
    const Case cases[] = {
        {"a batch beyond the length waits for a listing", AgentDiagnosticsService::batchSize,
         2000 + AgentDiagnosticsService::batchSize},
        {"past the length and its slack it is cut at once", int(AgentDiagnosticsLogWriter::cutSlack + 1), 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        container = makeModelContainerAt(dir.filePath(QStringLiteral("slack-%1.sqlite").arg(c.recorded)));
        seed(container, 2000);
        AgentDiagnosticsService diagnostics = service(container);
        for (int i = 0; i < c.recorded; ++i)
            diagnostics.record(QStringLiteral("http.request"), QStringLiteral("GET"), QStringLiteral("/api/v2/x"), 200,
                               std::nullopt, 0, std::nullopt);
        EXPECT_TRUE(testsupport::waitUntil([&] { return storedCount(container) == c.afterBatch; }))
            << storedCount(container);
        EXPECT_EQ(diagnostics.events(1).size(), 1);
        EXPECT_EQ(storedCount(container), AgentDiagnosticsService::retainedEvents);
        EXPECT_FALSE(ModelContext(container).find<AgentDiagnosticRecord>(QStringLiteral("seed_0")).has_value());
    }
}

// However busy, a log on disk never holds more than its bounds and their slack, in entries or
// in bytes, at any moment another reader may look: a cut that is due rides with the batch that
// calls for it. Small entries meet the entries' bound first, large ones the bytes'.
TEST_F(DiagnosticsFixture, OnDiskTheLogNeverHoldsMoreThanItsBoundsAndSlack)
{
    struct Case {
        const char* name;
        int filler; // characters of each entry's path
    };
    for (const Case& c : {Case{"small entries", 10}, Case{"large entries", 1000}}) {
        SCOPED_TRACE(c.name);
        container = makeModelContainerAt(dir.filePath(QStringLiteral("bounds-%1.sqlite").arg(c.filler)));
        AgentDiagnosticsService diagnostics = service(container);
        qint64 largest = 0;
        for (int batch = 0; batch < 6; ++batch) {
            // Large entries are handed over in several batches; the last entry's path is its own, so
            // that once it is stored every entry recorded before it is.
            const QString path = QStringLiteral("/api/v2/%1/").arg(batch) + QString(c.filler, QLatin1Char('f'));
            const QString last = path + QStringLiteral("/last");
            for (int i = 0; i < AgentDiagnosticsService::batchSize; ++i)
                diagnostics.record(QStringLiteral("http.request"), QStringLiteral("GET"),
                                   i + 1 < AgentDiagnosticsService::batchSize ? path : last, 200, std::nullopt, 0,
                                   std::nullopt);
            ASSERT_TRUE(testsupport::waitUntil([&] {
                return ModelContext(container).fetchCount<AgentDiagnosticRecord>(
                           StorePredicate::equal(QStringLiteral("path"), last))
                       > 0;
            }));
            const std::vector<AgentDiagnosticRecord> stored =
                ModelContext(container).fetch(FetchDescriptor<AgentDiagnosticRecord>());
            qint64 bytes = 0;
            for (const AgentDiagnosticRecord& record : stored)
                bytes += AgentDiagnosticsLogWriter::recordBytes(record);
            EXPECT_LE(qint64(stored.size()), AgentDiagnosticsService::retainedEvents + AgentDiagnosticsLogWriter::cutSlack);
            EXPECT_LE(bytes, AgentDiagnosticsService::retainedBytes + AgentDiagnosticsLogWriter::cutSlackBytes);
            largest = std::max(largest, qint64(stored.size()));
        }
        // The slack is used: the log is not cut on every batch.
        EXPECT_GT(largest, std::min<qint64>(AgentDiagnosticsService::retainedEvents,
                                            AgentDiagnosticsService::retainedBytes / (100 + c.filler)));
        // A listing still sees the log cut to its bounds, with the newest entry first.
        const QList<AgentDiagnosticView> newest = diagnostics.events(1);
        ASSERT_EQ(newest.size(), 1);
        EXPECT_TRUE(newest.first().path.startsWith(QStringLiteral("/api/v2/5/")));
        EXPECT_LE(storedCount(container), AgentDiagnosticsService::retainedEvents);
    }
}

// A busy log on disk is cut again and again as it grows; each cut after the first knows what it
// wrote rather than reading it back, and must keep exactly what a full reading would: the newest
// entries that fit both bounds. Small entries come first and large ones push them out by bytes.
TEST_F(DiagnosticsFixture, OnDiskRepeatedCutsKeepTheNewestThatFit)
{
    container = makeModelContainerAt(dir.filePath(QStringLiteral("repeated.sqlite")));
    const QString largePath = QStringLiteral("/api/v2/") + QString(1000, QLatin1Char('l'));
    constexpr int small = 500;
    constexpr int large = 3000;
    {
        AgentDiagnosticsService diagnostics = service(container);
        for (int i = 0; i < small + large; ++i)
            diagnostics.record(QStringLiteral("http.request"), QStringLiteral("GET"),
                               i < small ? QStringLiteral("/api/v2/s") : largePath, 200, std::nullopt, 0, std::nullopt);
        // A listing cuts once more, from what the writer knows.
        EXPECT_FALSE(diagnostics.events(1).isEmpty());
    }
    const std::vector<AgentDiagnosticRecord> stored =
        ModelContext(container).fetch(FetchDescriptor<AgentDiagnosticRecord>());
    ASSERT_FALSE(stored.empty());
    qint64 bytes = 0;
    for (const AgentDiagnosticRecord& record : stored) {
        EXPECT_EQ(record.path, largePath);
        bytes += AgentDiagnosticsLogWriter::recordBytes(record);
    }
    const qint64 each = AgentDiagnosticsLogWriter::recordBytes(stored.front());
    EXPECT_EQ(qint64(stored.size()), std::min<qint64>(AgentDiagnosticsService::retainedEvents,
                                                      AgentDiagnosticsService::retainedBytes / each));
    EXPECT_LE(bytes, AgentDiagnosticsService::retainedBytes);
}

// The request log is saved in batches: another context (another reader of the store) sees the
// records only once a batch is written, which happens on the batch's last record, on the timer, before
// a listing, and when the service goes away. On a store on disk the batches are written by the
// log's own thread over its own connection; a listing, an export and going away wait for it.
TEST_F(DiagnosticsFixture, RecordsAreSavedInBatches)
{
    struct Case {
        const char* name;
        int records;
        std::function<void(std::optional<AgentDiagnosticsService>&)> then;
        std::optional<qint64> storedBefore; // right after recording, before `then`
        qint64 storedAfter;
    };
    const auto stored = [this](qint64 count) {
        EXPECT_TRUE(testsupport::waitUntil([&] { return storedCount(container) == count; }));
    };
    constexpr int full = AgentDiagnosticsService::batchSize;
    const Case cases[] = {
        {"below the batch size nothing is saved yet", full - 1, [](auto&) {}, 0, 0},
        // On disk the batch goes to the writer's thread at once and is in the store soon after.
        {"the batch's last record saves it", full, [&](auto&) { stored(full); }, std::nullopt, full},
        {"a listing saves what waits", 3, [](auto& d) { EXPECT_EQ(d->events(500).size(), 3); }, 0, 3},
        {"an export saves what waits", 2,
         [](auto& d) { EXPECT_EQ(d->exportDiagnostics(AgentRuntimeState::running()).events.size(), 2); }, 0, 2},
        {"going away saves what waits", 5, [](auto& d) { d.reset(); }, 0, 5},
        {"the timer saves what waits", 7, [&](auto&) { stored(7); }, 0, 7},
    };
    for (const bool onDisk : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (onDisk ? " (on disk)" : " (in memory)"));
            container = onDisk ? makeModelContainerAt(dir.filePath(QStringLiteral("batches-%1.sqlite").arg(c.records)))
                               : makeModelContainer(true);
            std::optional<AgentDiagnosticsService> diagnostics(service(container));
            for (int i = 0; i < c.records; ++i)
                diagnostics->record(QStringLiteral("http.request"), QStringLiteral("GET"), QStringLiteral("/api/v2/x"),
                                    200, std::nullopt, 0, std::nullopt);
            if (c.storedBefore) {
                EXPECT_EQ(storedCount(container), *c.storedBefore);
            }
            c.then(diagnostics);
            EXPECT_EQ(storedCount(container), c.storedAfter);
        }
    }
}

// Another process holds the store's write lock: recording, even the record that completes a
// batch, goes on without waiting for it, and the batch reaches the store once the lock is gone.
TEST_F(DiagnosticsFixture, ALockedStoreDoesNotHoldUpRecording)
{
    const QString path = dir.filePath(QStringLiteral("locked.sqlite"));
    container = makeModelContainerAt(path);
    std::optional<AgentDiagnosticsService> diagnostics(service(container));
    // The log's table is made before the lock is taken.
    diagnostics->record(QStringLiteral("http.request"), QStringLiteral("GET"), QStringLiteral("/api/v2/first"), 200,
                        std::nullopt, 0, std::nullopt);
    diagnostics->flush();
    ASSERT_EQ(storedCount(container), 1);

    QProcess holder;
    holder.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sqlite3, sys\n"
                                 "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                 "c.execute('BEGIN IMMEDIATE')\n"
                                 "print('locked', flush=True)\n"
                                 "sys.stdin.readline()\n"
                                 "c.execute('COMMIT')\n"),
                  path});
    ASSERT_TRUE(testsupport::waitUntil([&] {
        holder.waitForReadyRead(10);
        return holder.canReadLine() || holder.state() == QProcess::NotRunning;
    }));
    ASSERT_EQ(holder.readLine().trimmed(), "locked");

    for (int i = 0; i < AgentDiagnosticsService::batchSize; ++i)
        diagnostics->record(QStringLiteral("http.request"), QStringLiteral("GET"), QStringLiteral("/api/v2/x"), 200,
                            std::nullopt, 0, std::nullopt);
    EXPECT_EQ(storedCount(container), 1);

    holder.write("done\n");
    holder.closeWriteChannel();
    ASSERT_TRUE(testsupport::waitUntil([&] { return holder.state() == QProcess::NotRunning; }));
    EXPECT_EQ(holder.exitCode(), 0) << holder.readAllStandardError().toStdString();
    EXPECT_TRUE(testsupport::waitUntil([&] { return storedCount(container) == AgentDiagnosticsService::batchSize + 1; }));
}

TEST_F(DiagnosticsFixture, ListingClampsTheLimitAndPutsTheNewestFirst)
{
    struct Case {
        const char* name;
        int stored;
        qint64 limit;
        int listed;
    };
    const Case cases[] = {
        {"zero lists one", 30, 0, 1},
        {"negative lists one", 30, -7, 1},
        {"more than stored lists all", 30, 80, 30},
        {"above the maximum lists 500", 600, 10000, 500},
        {"just below the maximum", 600, 499, 499},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<ModelContainer> container = makeModelContainer(true);
        seed(container, c.stored);
        const QList<AgentDiagnosticView> events = service(container).events(c.limit);
        ASSERT_EQ(events.size(), c.listed);
        for (int i = 0; i < c.listed; ++i)
            EXPECT_EQ(events[i].id, QStringLiteral("seed_%1").arg(c.stored - 1 - i));
    }
}

TEST_F(DiagnosticsFixture, WithoutAStoreNothingIsRecordedOrListed)
{
    AgentDiagnosticsService diagnostics = service(nullptr);
    diagnostics.record(QStringLiteral("http.request"), QStringLiteral("GET"), QStringLiteral("/x"), 200, std::nullopt, 1,
                       std::nullopt);
    for (qint64 limit : {qint64(-1), qint64(0), qint64(80), qint64(100000)})
        EXPECT_TRUE(diagnostics.events(limit).isEmpty());
    const AgentDiagnosticExport exported = diagnostics.exportDiagnostics(AgentRuntimeState::running());
    EXPECT_TRUE(exported.events.isEmpty());
    EXPECT_EQ(exported.status.agentState, QStringLiteral("running"));
}

TEST_F(DiagnosticsFixture, ViewsLeaveOutAbsentFieldsAndExportHoldsTheNewest500)
{
    const std::shared_ptr<ModelContainer> container = makeModelContainer(true);
    seed(container, 520);
    AgentDiagnosticsService diagnostics = service(container);
    diagnostics.record(QStringLiteral("http.request"), std::nullopt, QStringLiteral("/bare"), std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt);

    const QList<AgentDiagnosticView> newest = diagnostics.events(1);
    ASSERT_EQ(newest.size(), 1);
    const QJsonObject bare = newest[0].toJSON();
    EXPECT_EQ(QStringList(bare.keys()),
              (QStringList{QStringLiteral("createdAt"), QStringLiteral("id"), QStringLiteral("path"), QStringLiteral("type")}));
    EXPECT_EQ(AgentDiagnosticView::fromJSON(bare).path, QStringLiteral("/bare"));

    const AgentDiagnosticView full = AgentDiagnosticView::fromRecord(seedRecord(3));
    EXPECT_EQ(writeJSON(full.toJSON()),
              QByteArray(R"({"createdAt":"2025-01-01T00:00:03Z","durationMs":3,"id":"seed_3","method":"GET",)"
                         R"("path":"\/api\/v2\/seed\/3","statusCode":200,"type":"http.request"})"));
    EXPECT_EQ(AgentDiagnosticView::fromJSON(full.toJSON()), full);

    const AgentDiagnosticExport exported = diagnostics.exportDiagnostics(AgentRuntimeState::stopped());
    ASSERT_EQ(exported.events.size(), 500);
    EXPECT_EQ(exported.events.front().path, QStringLiteral("/bare"));
    EXPECT_EQ(exported.events.back().id, QStringLiteral("seed_21"));
    const QJsonObject json = exported.toJSON();
    EXPECT_EQ(json.value(QStringLiteral("events")).toArray().size(), 500);
    EXPECT_EQ(json.value(QStringLiteral("status")).toObject().value(QStringLiteral("agentState")), QStringLiteral("stopped"));
}

TEST_F(DiagnosticsFixture, StatusAndPreflightReportAddressCodexAndSessionStore)
{
    AgentDiagnosticsService diagnostics = service(nullptr);

    // Nothing there: no address, no Codex, no data folder, and a failure text that stays out.
    const AgentDiagnosticsStatus bare = diagnostics.status(AgentRuntimeState::failed(QStringLiteral("port in use")));
    EXPECT_EQ(bare, (AgentDiagnosticsStatus{QStringLiteral("failed"), 17321, QStringLiteral("Unavailable"), 3, 2, false,
                                            std::nullopt}));
    EXPECT_FALSE(bare.toJSON().contains(QStringLiteral("codexVersion")));
    EXPECT_EQ(diagnostics.preflight(),
              (AgentPreflightResult{false, false, false,
                                    {{QStringLiteral("network"), false, QStringLiteral("LAN address is unavailable.")},
                                     {QStringLiteral("codex"), false, QStringLiteral("Codex executable is unavailable.")},
                                     {QStringLiteral("session-store"), false,
                                      QStringLiteral("Codex session store is unavailable.")}}}));

    // Codex found, its version not yet known; an address and a data folder.
    addresses = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.5")};
    QDir(home).mkdir(QStringLiteral(".codex"));
    testsupport::writeFakeExecutable(codexFolder, QStringLiteral("codex"), "echo 'codex-cli 0.46.0'");
    const AgentPreflightResult installed = diagnostics.preflight();
    EXPECT_EQ(installed,
              (AgentPreflightResult{true, true, true,
                                    {{QStringLiteral("network"), true, QStringLiteral("LAN address is available.")},
                                     {QStringLiteral("codex"), true, QStringLiteral("Codex is installed.")},
                                     {QStringLiteral("session-store"), true, QStringLiteral("Codex session store is readable.")}}}));
    EXPECT_EQ(AgentPreflightResult::fromJSON(installed.toJSON()), installed);

    // Once the probe has answered, the version is the codex check's detail and in the status.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !provider->isProbingVersion(); }));
    EXPECT_EQ(diagnostics.preflight().checks[1].detail, QStringLiteral("codex-cli 0.46.0"));
    const AgentDiagnosticsStatus running = diagnostics.status(AgentRuntimeState::running());
    EXPECT_EQ(running, (AgentDiagnosticsStatus{QStringLiteral("running"), 17321, QStringLiteral("192.168.1.20"), 3, 2, true,
                                               QStringLiteral("codex-cli 0.46.0")}));
    EXPECT_EQ(AgentDiagnosticsStatus::fromJSON(running.toJSON()), running);
}

// An entry keeps what a request was, not every byte of it: outside text is cut with the logger's
// mark. The log is bounded in bytes as well as in entries, on disk and in memory alike, and a
// log written before entries were cut (megabytes each) is cut back by its bytes when listed; a
// listing holds no more than its bytes either.
TEST_F(DiagnosticsFixture, EntriesAreCutAndTheLogAndItsListingsAreBoundedInBytes)
{
    const QString longPath = QStringLiteral("/api/v2/") + QString(200000, QLatin1Char('p'));
    const QString cutPath = longPath.left(1024) + QStringLiteral("...[%1 more]").arg(longPath.size() - 1024);
    struct Case {
        const char* name;
        bool onDisk;
    };
    for (const Case& c : {Case{"on disk", true}, Case{"in memory", false}}) {
        SCOPED_TRACE(c.name);
        container = c.onDisk ? makeModelContainerAt(dir.filePath(QStringLiteral("bytes-%1.sqlite").arg(c.name[0])))
                             : makeModelContainer(true);
        // Entries from before the cut: 40 of 100 kB, far more than the log keeps in bytes.
        {
            ModelContext context(container);
            context.perform([&] {
                for (int index = 0; index < 40; ++index) {
                    AgentDiagnosticRecord record = seedRecord(index);
                    record.path = QString(100000, QLatin1Char('x'));
                    context.insert(record);
                }
            });
        }
        AgentDiagnosticsService diagnostics = service(container);
        diagnostics.record(QStringLiteral("http.request"), QString(5000, QLatin1Char('M')), longPath, 414,
                           QString(3000, QLatin1Char('E')), 1, QString(2000, QLatin1Char('D')));
        const QList<AgentDiagnosticView> newest = diagnostics.events(500);
        ASSERT_FALSE(newest.isEmpty());
        EXPECT_EQ(newest.first().path, cutPath);
        EXPECT_EQ(newest.first().method->size(), 1024 + QStringLiteral("...[3976 more]").size());
        EXPECT_TRUE(newest.first().errorCode->endsWith(QStringLiteral("...[1976 more]")));
        EXPECT_TRUE(newest.first().detail->endsWith(QStringLiteral("...[976 more]")));
        // The listing stays within its bytes; the log within its own.
        qint64 listed = 0;
        for (const AgentDiagnosticView& view : newest)
            listed += view.path.size();
        EXPECT_LE(listed, AgentDiagnosticsService::maximumListedBytes);
        qint64 stored = 0;
        for (const AgentDiagnosticRecord& record : ModelContext(container).fetch(FetchDescriptor<AgentDiagnosticRecord>()))
            stored += AgentDiagnosticsLogWriter::recordBytes(record);
        EXPECT_LE(stored, AgentDiagnosticsService::retainedBytes);
        EXPECT_LT(storedCount(container), 41);
    }
}

} // namespace agentdiagnosticsservicetest
