// Prints what the request log costs per recorded request on a store on disk: the main thread's
// share (record() and the hand-overs) and the log's writer thread's (saving the batches and
// cutting the log), with requests arriving at a steady rate as a busy API's would, and the
// store's files and entries afterwards, and what a service started on the full log costs to
// write its first entry.
// Usage: diagnostics_log_bench [requests per second] [seconds]

#include "core/diagnostics/AgentDiagnosticsService.h"
#include "core/providers/AgentProviderService.h"
#include "core/store/ModelContainerFactory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rate = argc > 1 ? std::atoi(argv[1]) : 30000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.sqlite"));
    const std::shared_ptr<ModelContainer> container = makeModelContainerAt(path);
    AgentProviderService provider(ExecutableLocator{{dir.filePath(QStringLiteral("codex"))}, {}, {}}, dir.path());
    qint64 recorded = 0;
    double mainRecording = 0;
    double processStart = 0;
    double mainStart = 0;
    {
        AgentDiagnosticsService diagnostics(AgentConfiguration::uiTest(), nullptr, provider, container,
                                            [] { return QStringList(); });
        const QString type = QStringLiteral("http.request");
        const QString method = QStringLiteral("GET");
        const QString route = QStringLiteral("/api/v2/workspaces");
        QElapsedTimer clock;
        processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        mainStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        clock.start();
        const qint64 total = qint64(rate) * seconds;
        while (recorded < total) {
            const qint64 due = std::min(total, clock.nsecsElapsed() * rate / 1'000'000'000);
            // In runs of 30 or more, so that reading the thread's clock costs little beside them.
            if (due < std::min(total, recorded + 30)) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            for (; recorded < due; ++recorded)
                diagnostics.record(type, method, route, 200, std::nullopt, 0, std::nullopt);
            mainRecording += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
        }
        diagnostics.flush();
    }
    const double mainTotal = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mainStart;
    const double others = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - mainTotal;
    // A service started on the full log first reads it back to know what it holds.
    const double startBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    {
        AgentDiagnosticsService diagnostics(AgentConfiguration::uiTest(), nullptr, provider, container,
                                            [] { return QStringList(); });
        diagnostics.record(QStringLiteral("http.request"), QStringLiteral("GET"), QStringLiteral("/api/v2/workspaces"),
                           200, std::nullopt, 0, std::nullopt);
        diagnostics.flush();
    }
    const double firstWrite = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - startBefore;
    const qint64 stored = ModelContext(container).fetchCount<AgentDiagnosticRecord>();
    std::printf("requests %lld at %d/s\n", static_cast<long long>(recorded), rate);
    std::printf("main thread, recording   %.3f us per request\n", mainRecording * 1e6 / double(recorded));
    std::printf("writer thread            %.3f us per request\n", others * 1e6 / double(recorded));
    std::printf("first write after a start, on the full log: %.1f ms of CPU\n", firstWrite * 1e3);
    std::printf("entries stored %lld, store %lld kB, journal %lld kB, disk syncs %lld\n",
                static_cast<long long>(stored), QFileInfo(path).size() / 1024,
                QFileInfo(path + QStringLiteral("-wal")).size() / 1024,
                static_cast<long long>(container->diskSyncCount()));
    return 0;
}
