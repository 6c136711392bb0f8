// A child process for the store's crash-safety test. It appends realtime events to the store
// file given as its argument, each saved together with the sequence counter, and prints the
// number of every event once its save has returned, with how many times the store's WAL has
// started over so far. It runs until it is killed. Options after the file: "mixed", every other
// save asks only for crash durability; "small-wal", the store copies its WAL and starts it over
// after every few saves, the writer holding back while it makes room as grouped writes do.
#include "core/sessions/AgentEventSequenceRecord.h"
#include "core/sessions/AgentRealtimeEventRecord.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelContext.h"
#include "platform/store/StoreCheckpointer.h"

#include <QDateTime>

#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: store_crash_writer <store file> [mixed] [small-wal]\n");
        return 2;
    }
    bool mixed = false;
    bool smallWal = false;
    for (int i = 2; i < argc; ++i) {
        mixed = mixed || QByteArray(argv[i]) == "mixed";
        smallWal = smallWal || QByteArray(argv[i]) == "small-wal";
    }
    ModelContext context(makeModelContainerAt(QString::fromLocal8Bit(argv[1])));
    const std::shared_ptr<StoreCheckpointer> checkpointer = context.container()->checkpointer();
    if (smallWal) {
        StoreCheckpointer::Limits limits;
        limits.checkpointFrames = 16;
        limits.truncateFrames = 8;
        limits.roomFrames = 64;
        limits.settleAfter = std::chrono::milliseconds(2);
        checkpointer->setLimitsForTesting(limits);
    }
    const QString payload = QStringLiteral("{\"delta\":\"%1\"}").arg(QString(200, QLatin1Char('x')));
    for (quint64 sequence = 1;; ++sequence) {
        while (smallWal && context.container()->isMakingRoom())
            std::this_thread::yield();
        context.insert(AgentRealtimeEventRecord(QStringLiteral("evt_%1").arg(sequence), sequence, QStringLiteral("2.0"),
                                                QDateTime::currentDateTimeUtc(), QStringLiteral("session.event"), payload));
        context.insert(AgentEventSequenceRecord(QStringLiteral("global"), qint64(sequence)));
        context.save(mixed && sequence % 2 == 1 ? ModelContainer::Durability::processCrash
                                                : ModelContainer::Durability::powerLoss);
        std::printf("%llu %lld\n", static_cast<unsigned long long>(sequence),
                    static_cast<long long>(checkpointer->counts().truncations));
        std::fflush(stdout);
    }
}
