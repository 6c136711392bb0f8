// A child process for the event numbering tests. It logs realtime events in the store file given
// as its argument, as the Agent's hub does (commits grouped, the retry timer running), the store
// refusing every save after the first event as it does on a full disk, and prints the number of
// every stamp once it is handed out. With a count as a second argument it stops after that many,
// its log closed as a stop closes it, the store still refusing; otherwise it runs until killed.
#include "core/store/ModelContainerFactory.h"
#include "transport/realtime/AgentRealtimeEventLog.h"

#include "support/FullDisk.h"

#include <QCoreApplication>

#include <cstdio>
#include <optional>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: event_numbers_writer <store file> [stamps before stopping]\n");
        return 2;
    }
    std::optional<qulonglong> stopAfter;
    if (argc == 3)
        stopAfter = QByteArray(argv[2]).toULongLong();
    bool full = false;
    const std::shared_ptr<ModelContainer> container = makeModelContainerAt(QString::fromLocal8Bit(argv[1]));
    testsupport::refuseSavesWhile(*container, full);
    {
        AgentRealtimeEventLog log(container);
        log.setCommitInterval(std::chrono::milliseconds(50));
        const auto handOut = [&log] {
            const AgentEventMetadata stamp = log.makeEventMetadata();
            log.persistEvent(QStringLiteral("session.event"), "{\"kind\":\"assistant_delta\"}", stamp);
            std::printf("%llu\n", static_cast<unsigned long long>(stamp.sequence));
            std::fflush(stdout);
        };
        handOut();
        log.commit();
        full = true;
        for (qulonglong handed = 1; !stopAfter || handed < *stopAfter; ++handed) {
            handOut();
            // The retries of the refused commits come due meanwhile, as in the Agent.
            if (handed % 64 == 0)
                QCoreApplication::processEvents();
        }
    }
    return 0;
}
