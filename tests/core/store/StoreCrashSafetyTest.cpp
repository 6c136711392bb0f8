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
// holds every event it had reported saved.
void expectKilledWriterLosesNoCommittedEvent(const QStringList& writerOptions)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QStringLiteral(OSTREL_STORE_CRASH_WRITER), QStringList{path} + writerOptions);
    ASSERT_TRUE(writer.waitForStarted());

    QByteArray output;
    while (output.count('\n') < 400) {
        ASSERT_TRUE(writer.waitForReadyRead(30000)) << "the writer stopped reporting saves";
        output += writer.readAllStandardOutput();
    }
    writer.kill(); // SIGKILL
    ASSERT_TRUE(writer.waitForFinished());
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
    output += writer.readAllStandardOutput();

    QSet<QString> reported;
    qint64 last = 0;
    for (const QByteArray& line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        reported.insert(QStringLiteral("evt_") + QString::fromLatin1(line));
        last = std::max(last, line.toLongLong());
    }
    ASSERT_GE(reported.size(), 400);

    auto container = makeModelContainerAt(path);
    EXPECT_EQ(container->integrityCheck(), QStringList{QStringLiteral("ok")});
    ModelContext context(container);
    QSet<QString> stored;
    for (const AgentRealtimeEventRecord& record : context.fetch<AgentRealtimeEventRecord>())
        stored.insert(record.eventID);
    for (const QString& eventID : std::as_const(reported))
        EXPECT_TRUE(stored.contains(eventID)) << eventID.toStdString() << " was reported saved but is missing";
    const auto counter = context.find<AgentEventSequenceRecord>("global");
    ASSERT_TRUE(counter);
    EXPECT_GE(counter->nextSequence, last);
    EXPECT_EQ(counter->nextSequence, qint64(stored.size())) << "the counter and the events were saved together";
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

} // namespace
