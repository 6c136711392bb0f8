// How fast the task run engine takes in a chatty task, and whether it starves the main thread
// meanwhile. One shell script prints short lines (each its own write, as a build tool's output
// arrives) and runs two ways, interleaved:
//   engine  through AgentTaskService::run() on the API application's store-backed service with
//           its realtime hub, every read saved and published, until the run leaves "running";
//   plain   the same script, its output going to the null device, as a child of this thread.
// All the while a client thread asks the API application's HTTP server on loopback, which runs on
// this same thread, for "/api/v2/agent/health", one request (its own connection) at a time with a
// short pause between, and records each reply's latency. Lines per second is the script's lines
// over the wall time from start to the run's end; min and median of the runs are printed, the
// ratio is of the medians, and the health latency's 99th percentile is taken over every request
// of a kind's runs. Each engine run's records are dropped before the next, so every run starts
// from the same state. Usage:
//   task_run_bench [lines per run] [runs]

#include "platform/logging/AppLogOutput.h"
#include "projectops/tasks/AgentTaskService.h"
#include "transport/http/AgentHTTPServer.h"
#include "workspace/catalogue/CodexProject.h"

#include "support/APITestAgent.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

const QString runningStatus = QStringLiteral("running");

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    return values[index];
}

// Asks for the health route from a thread of its own until stopped; blocking sockets, so the
// client never waits on the main thread's event loop.
class HealthProbe {
public:
    explicit HealthProbe(quint16 port) : m_port(port) {}

    void start()
    {
        m_stop = false;
        m_finished = false;
        m_thread = std::thread([this] { loop(); });
    }

    // The latencies in milliseconds since start(), and how many replies were not "200".
    std::vector<double> stop(int& failures)
    {
        // The server answers on this thread, so it keeps serving until the last request is done.
        m_stop = true;
        while (!m_finished)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        m_thread.join();
        failures = m_failures;
        m_failures = 0;
        return std::exchange(m_latencies, {});
    }

private:
    void loop()
    {
        const QByteArray request =
            "GET /api/v2/agent/health HTTP/1.1\r\nHost: 127.0.0.1:17321\r\nx-request-id: bench\r\n\r\n";
        while (!m_stop) {
            QElapsedTimer timer;
            timer.start();
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            QByteArray reply;
            if (socket.waitForConnected(10'000)) {
                socket.write(request);
                while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10'000))
                    reply.append(socket.readAll());
                reply.append(socket.readAll());
            }
            const double milliseconds = double(timer.nsecsElapsed()) / 1e6;
            if (reply.startsWith("HTTP/1.1 200"))
                m_latencies.push_back(milliseconds);
            else
                ++m_failures;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m_finished = true;
    }

    quint16 m_port;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_finished = false;
    std::vector<double> m_latencies;
    int m_failures = 0;
};

struct Figures {
    std::vector<double> linesPerSecond;
    std::vector<double> latencies;
    int healthFailures = 0;

    void add(double rate, HealthProbe& probe)
    {
        linesPerSecond.push_back(rate);
        int failures = 0;
        const std::vector<double> measured = probe.stop(failures);
        latencies.insert(latencies.end(), measured.begin(), measured.end());
        healthFailures += failures;
    }
};

qsizetype countLines(const QList<AgentTaskLogLine>& lines)
{
    qsizetype count = 0;
    for (const AgentTaskLogLine& line : lines)
        count += line.text.count(QLatin1Char('\n'));
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    AppLogOutput::install();
    QCoreApplication app(argc, argv);
    const int lineCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100'000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    APITestAgent agent(true);
    AgentTaskService& service = *agent.services.taskService;
    const QString projectPath = agent.folder.filePath(QStringLiteral("project"));
    QDir().mkpath(projectPath);
    const QString scriptPath = agent.folder.filePath(QStringLiteral("project/print-lines.sh"));
    {
        QFile script(scriptPath);
        script.open(QIODevice::WriteOnly);
        script.write("i=0\nwhile [ \"$i\" -lt " + QByteArray::number(lineCount)
                     + " ]; do\n  echo \"line $i of the build\"\n  i=$((i + 1))\ndone\n");
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const CodexProject project{QUuid::createUuid(), QUuid::createUuid(), projectPath, QStringLiteral("app"), true, now, now};
    AgentTaskDefinition task;
    task.taskId = QStringLiteral("task_print_lines");
    task.projectId = project.id.toString(QUuid::WithoutBraces);
    task.name = QStringLiteral("Print lines");
    task.type = QStringLiteral("custom");
    task.command = QStringLiteral("/bin/sh");
    task.args = {QStringLiteral("print-lines.sh")};
    task.cwd = QStringLiteral(".");
    task.timeoutSeconds = 3600;
    task.enabled = true;

    AgentHTTPServer server(0, agent.application);
    server.start();
    while (server.boundPort() == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    HealthProbe probe(server.boundPort());

    bool incomplete = false;
    qsizetype logRecords = 0;
    const auto engineRun = [&]() {
        QElapsedTimer timer;
        timer.start();
        const AgentTaskRun run = service.run(task, project);
        while (service.taskRun(run.taskRunId)->status == runningStatus)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        const QList<AgentTaskLogLine> lines = service.logLines(run.taskRunId);
        if (countLines(lines) != lineCount || service.taskRun(run.taskRunId)->status != QStringLiteral("succeeded"))
            incomplete = true;
        logRecords = lines.size();
        // The next run starts from the same state.
        service.state().runs.removeIf([&](const AgentTaskRun& stored) { return stored.taskRunId == run.taskRunId; });
        service.state().logs.remove(run.taskRunId);
        service.save();
        return double(lineCount) / seconds;
    };
    const auto plainRun = [&]() {
        QElapsedTimer timer;
        timer.start();
        QProcess child;
        child.setProgram(QStringLiteral("/bin/sh"));
        child.setArguments({scriptPath});
        child.setStandardOutputFile(QProcess::nullDevice());
        bool finished = false;
        QObject::connect(&child, &QProcess::finished, [&] { finished = true; });
        child.start();
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            incomplete = true;
        return double(lineCount) / (double(timer.nsecsElapsed()) / 1e9);
    };

    // A warm-up of each, not counted.
    probe.start();
    engineRun();
    plainRun();
    int ignored = 0;
    probe.stop(ignored);

    Figures engine, plain, idle;
    for (int run = 0; run < runs; ++run) {
        probe.start();
        engine.add(engineRun(), probe);
        probe.start();
        plain.add(plainRun(), probe);
    }
    // The health route with nothing else to do, for comparison.
    probe.start();
    QElapsedTimer idleTimer;
    idleTimer.start();
    while (idleTimer.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    idle.add(0, probe);
    AppLogOutput::flush();
    server.stop();

    std::printf("lines per run: %d, runs: %d (interleaved), engine log records per run: %lld, cores: %u\n", lineCount, runs,
                static_cast<long long>(logRecords), std::thread::hardware_concurrency());
    std::printf("%-28s %12s %12s %10s %10s %10s %8s\n", "", "min lines/s", "median", "health p50", "health p99",
                "requests", "failed");
    const auto line = [](const char* name, const Figures& figures, bool withRate) {
        std::printf("%-28s %12s %12s %8.2fms %8.2fms %10zu %8d\n", name,
                    withRate ? QByteArray::number(*std::min_element(figures.linesPerSecond.begin(),
                                                                    figures.linesPerSecond.end()), 'f', 0).constData()
                             : "-",
                    withRate ? QByteArray::number(median(figures.linesPerSecond), 'f', 0).constData() : "-",
                    percentile(figures.latencies, 0.5), percentile(figures.latencies, 0.99), figures.latencies.size(),
                    figures.healthFailures);
    };
    line("engine (saved, published)", engine, true);
    line("plain (to the null device)", plain, true);
    line("idle (health only)", idle, false);
    std::printf("plain / engine (medians): %.2f\n", median(plain.linesPerSecond) / median(engine.linesPerSecond));
    if (incomplete)
        std::printf("WARNING: a run did not succeed or its log did not hold every line\n");
    return incomplete ? 1 : 0;
}
