// Prints what one captured log line costs: appending it to the state and saving, with 0,
// 10,000 and 100,000 lines of earlier runs already stored, for the store-backed service (the
// application's) and, for comparison, the file-backed one (which rewrites the whole file).
// Usage: task_log_save_bench [appended lines per case]

#include "core/store/ModelContainerFactory.h"
#include "projectops/tasks/AgentTaskService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);

AgentTaskRun runNumber(int n)
{
    return AgentTaskRun{QStringLiteral("run_%1").arg(n), QStringLiteral("task_build"), QStringLiteral("p"), std::nullopt,
                        QStringLiteral("succeeded"), 0, start.addSecs(n), start.addSecs(n + 60), {}};
}

AgentTaskLogLine lineNumber(qint64 sequence)
{
    return AgentTaskLogLine{sequence, QStringLiteral("> Task :app:compileDebugKotlin step %1 of the build\n").arg(sequence),
                            QStringLiteral("stdout"), start.addSecs(sequence)};
}

// Fills the service with `earlier` lines spread over runs of 1,000 lines, saves once, then
// times `appended` lines of a new run, each followed by its save. Returns microseconds per line.
double microsecondsPerLine(AgentTaskService& service, int earlier, int appended)
{
    const int perRun = 1000;
    for (int n = 0; n * perRun < earlier; ++n) {
        service.state().runs.prepend(runNumber(n));
        QList<AgentTaskLogLine>& lines = service.state().logs[runNumber(n).taskRunId];
        for (int i = 1; i <= perRun && n * perRun + i <= earlier; ++i)
            lines.append(lineNumber(i));
    }
    service.save();

    AgentTaskRun current = runNumber(1'000'000);
    current.status = QStringLiteral("running");
    service.state().runs.prepend(current);
    service.save();

    QElapsedTimer timer;
    timer.start();
    for (int i = 1; i <= appended; ++i) {
        service.state().logs[current.taskRunId].append(lineNumber(i));
        service.save();
    }
    return double(timer.nsecsElapsed()) / 1000.0 / appended;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int appended = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int cases[] = {0, 10'000, 100'000};

    for (const bool store : {true, false}) {
        double empty = 0;
        for (const int earlier : cases) {
            QTemporaryDir folder;
            std::unique_ptr<AgentTaskService> service;
            if (store)
                service = std::make_unique<AgentTaskService>(makeModelContainerAt(folder.filePath(QStringLiteral("store.sqlite"))));
            else
                service = std::make_unique<AgentTaskService>(std::optional<QString>(folder.filePath(QStringLiteral("task-state.json"))));
            const double perLine = microsecondsPerLine(*service, earlier, appended);
            if (earlier == 0)
                empty = perLine;
            std::printf("%-5s %7d earlier lines: %10.1f us per appended line and save (x%.2f of empty)\n",
                        store ? "store" : "file", earlier, perLine, perLine / empty);
        }
    }
    return 0;
}
