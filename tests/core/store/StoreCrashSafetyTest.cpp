#include "core/sessions/AgentEventSequenceRecord.h"
#include "core/sessions/AgentRealtimeEventRecord.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelContext.h"

#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A writer killed with SIGKILL in the middle of its stream of saves leaves a sound store that
// holds every event it had reported saved. How many times its WAL had started over by its last
// report.
qint64 expectKilledWriterLosesNoCommittedEvent(const QStringList& writerOptions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QStringLiteral(OSTREL_STORE_CRASH_WRITER), QStringList{path} + writerOptions);
    if (!writer.waitForStarted()) {
        ADD_FAILURE() << "the writer did not start";
        return 0;
    }

    QByteArray output;
    while (output.count('\n') < 400) {
        if (!writer.waitForReadyRead(30000)) {
            ADD_FAILURE() << "the writer stopped reporting saves";
            return 0;
        }
        output += writer.readAllStandardOutput();
    }
    writer.kill(); // SIGKILL
    EXPECT_TRUE(writer.waitForFinished());
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
    output += writer.readAllStandardOutput();

    QSet<QString> reported;
    qint64 last = 0;
    qint64 truncations = 0;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 2)
            continue;
        reported.insert(QStringLiteral("evt_") + QString::fromLatin1(fields[0]));
        last = std::max(last, fields[0].toLongLong());
        truncations = std::max(truncations, fields[1].toLongLong());
    }
    EXPECT_GE(reported.size(), 400);

    auto container = makeModelContainerAt(path);
    EXPECT_EQ(container->integrityCheck(), QStringList{QStringLiteral("ok")});
    ModelContext context(container);
    QSet<QString> stored;
    for (const AgentRealtimeEventRecord& record : context.fetch<AgentRealtimeEventRecord>())
        stored.insert(record.eventID);
    for (const QString& eventID : std::as_const(reported))
        EXPECT_TRUE(stored.contains(eventID)) << eventID.toStdString() << " was reported saved but is missing";
    const auto counter = context.find<AgentEventSequenceRecord>("global");
    if (!counter) {
        ADD_FAILURE() << "no counter";
        return truncations;
    }
    EXPECT_GE(counter->nextSequence, last);
    EXPECT_EQ(counter->nextSequence, qint64(stored.size())) << "the counter and the events were saved together";
    return truncations;
}

TEST(StoreCrashSafetyTest, KilledWriterLosesNoCommittedEvent)
{
    expectKilledWriterLosesNoCommittedEvent({});
}

// Saves that ask only for crash durability, between default ones, survive the crash as well.
TEST(StoreCrashSafetyTest, KilledWriterLosesNoEventSavedForCrashDurabilityOnly)
{
    expectKilledWriterLosesNoCommittedEvent({QStringLiteral("mixed")});
}

// So they do when the kill may come while the WAL is being copied or started over.
TEST(StoreCrashSafetyTest, KilledWriterLosesNoEventWhileItsWalStartsOverAgainAndAgain)
{
    EXPECT_GT(expectKilledWriterLosesNoCommittedEvent({QStringLiteral("mixed"), QStringLiteral("small-wal")}), 0)
        << "the WAL never started over before the kill";
}

} // namespace
