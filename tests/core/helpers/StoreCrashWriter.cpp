// A child process for the store's crash-safety test. It appends realtime events to the store
// file given as its argument, each saved together with the sequence counter, and prints the
// number of every event once its save has returned. It runs until it is killed. With
// "mixed" as a second argument, every other save asks only for crash durability.
#include "core/sessions/AgentEventSequenceRecord.h"
#include "core/sessions/AgentRealtimeEventRecord.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelContext.h"

#include <QDateTime>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: store_crash_writer <store file> [mixed]\n");
        return 2;
    }
    const bool mixed = argc == 3 && QByteArray(argv[2]) == "mixed";
    ModelContext context(makeModelContainerAt(QString::fromLocal8Bit(argv[1])));
    const QString payload = QStringLiteral("{\"delta\":\"%1\"}").arg(QString(200, QLatin1Char('x')));
    for (quint64 sequence = 1;; ++sequence) {
        context.insert(AgentRealtimeEventRecord(QStringLiteral("evt_%1").arg(sequence), sequence, QStringLiteral("2.0"),
                                                QDateTime::currentDateTimeUtc(), QStringLiteral("session.event"), payload));
        context.insert(AgentEventSequenceRecord(QStringLiteral("global"), qint64(sequence)));
        context.save(mixed && sequence % 2 == 1 ? ModelContainer::Durability::processCrash
                                                : ModelContainer::Durability::powerLoss);
        std::printf("%llu\n", static_cast<unsigned long long>(sequence));
        std::fflush(stdout);
    }
}
