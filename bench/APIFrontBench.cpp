// Requests per second over loopback through the real HTTP server, side by side:
//   bare      the server with an application that answers 404 at once (the floor);
//   plain     the API application: front, router (404), diagnostics record;
//   enveloped the same request sealed by a phone: bearer check, key from the keychain, envelope
//             opened, sequence recorded, routed, diagnostics record, reply sealed.
// The API's store is an SQLite file (each envelope's sequence number committed on the main thread,
// then brought to disk by the store's sync thread, one fdatasync for all the requests waiting,
// before its request is routed), or with "memory" an in-memory one, which shows what the store
// writes and syncs cost; the diagnostics log is written in batches either way. Every request is its own
// connection, as the server closes each after its reply. Log lines go out through the Agent's
// own log output, as in the Agent. Each kind runs several times, interleaved, and the rate of
// each run is its own; min and median are printed, and the ratios are of the medians. Usage:
//   api_front_bench [requests per run] [concurrent clients] [file|memory] [runs]

#include "api/replies/AgentJSONReply.h"
#include "core/json/JSONWriter.h"
#include "platform/logging/AppLogOutput.h"
#include "security/envelope/EnvelopeCipher.h"
#include "transport/http/AgentHTTPServer.h"

#include "support/APITestAgent.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

class BareNotFound final : public AgentHTTPApplication {
public:
    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest) override
    {
        co_return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Agent route not found."),
                             QStringLiteral("req_bench"));
    }
};

// Sends the prepared requests with a fixed number in flight, from its own thread, and counts
// complete replies of the expected status.
class LoadClient : public QObject {
public:
    LoadClient(quint16 port, QList<QByteArray> requests, int concurrency, QByteArray expectedStatusLine)
        : m_port(port), m_requests(std::move(requests)), m_concurrency(concurrency), m_expected(std::move(expectedStatusLine))
    {
    }

    void run()
    {
        for (int i = 0; i < m_concurrency; ++i)
            next();
    }

    std::atomic<int> done = 0;
    std::atomic<int> unexpected = 0;

private:
    void next()
    {
        if (m_sent >= m_requests.size())
            return;
        const QByteArray request = m_requests.at(m_sent++);
        auto* socket = new QTcpSocket(this);
        auto* reply = new QByteArray;
        connect(socket, &QTcpSocket::connected, socket, [socket, request] { socket->write(request); });
        connect(socket, &QTcpSocket::readyRead, socket, [socket, reply] { reply->append(socket->readAll()); });
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket, reply] {
            reply->append(socket->readAll());
            if (!reply->startsWith(m_expected))
                ++unexpected;
            delete reply;
            socket->deleteLater();
            if (++done == m_requests.size())
                QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}); // wakes the main thread
            next();
        });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    quint16 m_port;
    QList<QByteArray> m_requests;
    int m_concurrency;
    QByteArray m_expected;
    qsizetype m_sent = 0;
};

double threadCPUSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Also reports the server's (this thread's) CPU time per request in `serverMicroseconds`: on a
// busy machine it moves less than the rate does.
double requestsPerSecond(quint16 port, const QList<QByteArray>& requests, int concurrency, const QByteArray& expected,
                         int& unexpected, double* serverMicroseconds = nullptr)
{
    QThread thread;
    auto* client = new LoadClient(port, requests, concurrency, expected);
    client->moveToThread(&thread);
    thread.start();
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = threadCPUSeconds();
    QMetaObject::invokeMethod(client, [client] { client->run(); });
    // The application runs on this thread; it sleeps until work or the last reply arrives.
    while (client->done < requests.size())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (serverMicroseconds)
        *serverMicroseconds = (threadCPUSeconds() - cpuStart) * 1e6 / double(requests.size());
    unexpected = client->unexpected;
    QMetaObject::invokeMethod(client, [client] { client->deleteLater(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    return double(requests.size()) / seconds;
}

quint16 startServer(AgentHTTPServer& server)
{
    server.start();
    while (server.boundPort() == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return server.boundPort();
}

QByteArray plainRequest(const QByteArray& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 192.168.1.20:17321\r\nx-request-id: bench\r\n\r\n";
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Rates {
    std::vector<double> runs;
    std::vector<double> serverMicroseconds;
    int unexpected = 0;

    double minimum() const { return *std::min_element(runs.begin(), runs.end()); }
    double medianRate() const { return median(runs); }
    double medianServerMicroseconds() const { return median(serverMicroseconds); }
};

} // namespace

int main(int argc, char** argv)
{
    AppLogOutput::install();
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 4000;
    const int concurrency = argc > 2 ? std::atoi(argv[2]) : 8;
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;

    const bool storeFile = !(argc > 3 && QByteArray(argv[3]) == "memory");
    APITestAgent agent(storeFile);
    const APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_bench"));
    const QByteArray target = "/api/v2/bench?b=2&a=1";

    QList<QByteArray> plain;
    for (int i = 0; i < count; ++i)
        plain.append(plainRequest(target));
    // Every run needs sequence numbers of its own; the first run is the warm-up.
    const auto envelopedRun = [&](int run, int requests) {
        QList<QByteArray> enveloped;
        for (int i = 0; i < requests; ++i) {
            const quint64 sequence = quint64(run) * quint64(count) + quint64(i) + 1;
            const QString requestID = QStringLiteral("bench-%1").arg(sequence);
            const EnvelopeMetadata metadata{phone.id, requestID, sequence, QStringLiteral("GET"),
                                            QStringLiteral("/api/v2/bench?a=1&b=2"), QStringLiteral("http.request")};
            const QByteArray body =
                EnvelopeCipher::seal(writeJSON(QJsonObject{{"body", ""}}), metadata, phone.key).toJSON().toJSON();
            enveloped.append("GET " + target + " HTTP/1.1\r\nHost: 192.168.1.20:17321\r\nauthorization: Bearer "
                             + phone.accessToken.toUtf8() + "\r\nx-ostrel-envelope: 1\r\nx-ostrel-envelope-sequence: "
                             + QByteArray::number(sequence) + "\r\nx-request-id: " + requestID.toUtf8()
                             + "\r\ncontent-length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
        return enveloped;
    };
    std::vector<QList<QByteArray>> envelopedRuns;
    for (int run = 0; run <= runs; ++run)
        envelopedRuns.push_back(envelopedRun(run, run == 0 ? std::min(count, 200) : count));

    AgentHTTPServer bareServer(0, std::make_shared<BareNotFound>());
    AgentHTTPServer apiServer(0, agent.application);
    const quint16 barePort = startServer(bareServer);
    const quint16 apiPort = startServer(apiServer);

    // One warm-up pass each, so that the first connections' costs are not counted.
    int unexpected = 0;
    requestsPerSecond(barePort, plain.mid(0, 200), concurrency, "HTTP/1.1 404", unexpected);
    requestsPerSecond(apiPort, plain.mid(0, 200), concurrency, "HTTP/1.1 404", unexpected);
    requestsPerSecond(apiPort, envelopedRuns[0], concurrency, "HTTP/1.1 404", unexpected);

    Rates bare, plainRates, envelopedRates;
    const auto measure = [&](Rates& rates, quint16 port, const QList<QByteArray>& requests) {
        int bad = 0;
        double microseconds = 0;
        rates.runs.push_back(requestsPerSecond(port, requests, concurrency, "HTTP/1.1 404", bad, &microseconds));
        rates.serverMicroseconds.push_back(microseconds);
        rates.unexpected += bad;
    };
    for (int run = 1; run <= runs; ++run) {
        measure(bare, barePort, plain);
        measure(plainRates, apiPort, plain);
        measure(envelopedRates, apiPort, envelopedRuns[size_t(run)]);
    }
    AppLogOutput::flush();

    std::printf("requests per run: %d, concurrent clients: %d, runs: %d, store: %s\n", count, concurrency, runs,
                storeFile ? "SQLite file (WAL)" : "in memory");
    std::printf("%-34s %10s %10s %8s %14s %8s %10s\n", "", "min req/s", "median", "x bare", "server CPU/req",
                "bare/x", "unexpected");
    const auto line = [&](const char* name, const Rates& rates) {
        std::printf("%-34s %10.0f %10.0f %8.2f %12.1fus %8.2f %10d\n", name, rates.minimum(), rates.medianRate(),
                    rates.medianRate() / bare.medianRate(), rates.medianServerMicroseconds(),
                    bare.medianServerMicroseconds() / rates.medianServerMicroseconds(), rates.unexpected);
    };
    line("bare server 404", bare);
    line("API plain (front, 404, log)", plainRates);
    line("API enveloped (open, route, seal)", envelopedRates);
    bareServer.stop();
    apiServer.stop();
    return 0;
}
