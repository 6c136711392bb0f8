// The client side of the fan-out benchmark: one process holding every subscriber on loopback.
// It connects them all at once (SSE or WebSocket), waits until each has its ready event, asks
// the server for one event ("POST /publish?size=N") and times its arrival at every subscriber.
// Prints one JSON line: the time to connect, deliveries per second, the 99th-percentile
// delivery latency and that of the first delivery, the server's resident memory before
// connecting, before the event and after it reached everyone, and the CPU the client spent
// while the event arrived, in cores (how near it came to limiting the measure).
// With a number of events, that many are published one after another, each once the one before
// reached everyone, after a line on standard input (so that a profiler can attach first); the
// figures are those of the first event.
// The subscribers are shared out among a few receiving threads (4, or as many as given).
// Usage: fanout_bench_client <port> <sse|ws> <subscribers> <event bytes> <server pid> [events] [threads]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The subscribers are shared out among this many receiving threads, so that the client takes
// the bytes as fast as a server with several threads sends them.
constexpr int kReceivingThreads = 4;

enum class Phase { Connecting, WaitingReady, Ready, Delivered, Failed };

struct Subscriber {
    int fd = -1;
    Phase phase = Phase::Connecting;
    std::string buffer;
    Clock::time_point deliveredAt;
    int received = 0;
};

long residentKiB(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

bool webSocketFrameComplete(const std::string& bytes, size_t& frameEnd)
{
    if (bytes.size() < 2)
        return false;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    unsigned long long length = data[1] & 0x7F;
    size_t header = 2;
    if (length == 126) {
        if (bytes.size() < 4)
            return false;
        length = (data[2] << 8) | data[3];
        header = 4;
    } else if (length == 127) {
        if (bytes.size() < 10)
            return false;
        length = 0;
        for (int i = 2; i < 10; ++i)
            length = (length << 8) | data[i];
        header = 10;
    }
    if (bytes.size() < header + length)
        return false;
    frameEnd = header + length;
    return true;
}

// The ready event is in; what follows it belongs to the published event.
bool takeReady(Subscriber& subscriber, bool webSocket)
{
    if (webSocket) {
        const size_t headEnd = subscriber.buffer.find("\r\n\r\n");
        if (headEnd == std::string::npos)
            return false;
        std::string rest = subscriber.buffer.substr(headEnd + 4);
        size_t frameEnd = 0;
        if (!webSocketFrameComplete(rest, frameEnd))
            return false;
        subscriber.buffer = rest.substr(frameEnd);
        return true;
    }
    const size_t ready = subscriber.buffer.find("event: ready");
    if (ready == std::string::npos)
        return false;
    const size_t end = subscriber.buffer.find("\n\n\r\n", ready);
    if (end == std::string::npos)
        return false;
    subscriber.buffer.erase(0, end + 4);
    return true;
}

// Takes one published event from the front of the buffer once it is complete.
bool takeEvent(Subscriber& subscriber, bool webSocket)
{
    if (webSocket) {
        size_t frameEnd = 0;
        if (!webSocketFrameComplete(subscriber.buffer, frameEnd))
            return false;
        subscriber.buffer.erase(0, frameEnd);
        return true;
    }
    const size_t event = subscriber.buffer.find("event: task.log");
    if (event == std::string::npos)
        return false;
    const size_t end = subscriber.buffer.find("\n\n\r\n", event);
    if (end == std::string::npos)
        return false;
    subscriber.buffer.erase(0, end + 4);
    return true;
}

int connectTo(int port, bool blocking)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void publish(int port, long size)
{
    const int fd = connectTo(port, true);
    const std::string request = "POST /publish?size=" + std::to_string(size)
                                + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    if (fd < 0 || ::send(fd, request.data(), request.size(), 0) < 0)
        std::fprintf(stderr, "publish failed\n");
    char reply[512];
    while (fd >= 0 && ::recv(fd, reply, sizeof reply, 0) > 0) {
    }
    if (fd >= 0)
        ::close(fd);
}

// This process's CPU time so far (user and system).
double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// What the receiving threads have seen, for the main thread to wait on.
struct Progress {
    // A subscriber is settled once it is ready (then once per event delivered to it) or failed;
    // a failed one counts as settled for every event.
    std::atomic<int> ready{0};
    std::atomic<int> failed{0};
    std::atomic<int> delivered{0};
    std::atomic<int> deliveredLater{0};
    std::atomic<int> publishedEvents{0};
    std::atomic<bool> stop{false};
    // The CPU time when the first event had reached everyone.
    double cpuAtDelivery = 0;
    std::mutex mutex;
    std::condition_variable changed;

    // Per subscriber: 0 until ready, then 1 + the events it received; a failed one counts for all.
    int settled() const
    {
        const int events = publishedEvents.load();
        return (events == 0 ? ready.load() : delivered.load() + deliveredLater.load())
               + failed.load() * std::max(events, 1);
    }
    void notify()
    {
        std::lock_guard lock(mutex);
        changed.notify_all();
    }
};

// One receiving thread: its subscribers are those added to its poller. Each sends its request
// once connected and takes its ready event, then every published event.
void receive(int poller, std::vector<Subscriber>& subscribers, const std::string& request, bool webSocket,
             Progress& progress)
{
    std::vector<epoll_event> events(1024);
    std::vector<char> chunk(65536);
    const auto fail = [&](Subscriber& subscriber) {
        if (subscriber.phase != Phase::Failed) {
            subscriber.phase = Phase::Failed;
            progress.failed.fetch_add(1);
        }
        ::epoll_ctl(poller, EPOLL_CTL_DEL, subscriber.fd, nullptr);
    };
    while (!progress.stop.load(std::memory_order_relaxed)) {
        const int n = ::epoll_wait(poller, events.data(), int(events.size()), 20);
        bool changed = false;
        for (int e = 0; e < n; ++e) {
            const uint32_t index = events[size_t(e)].data.u32;
            Subscriber& subscriber = subscribers[index];
            if (subscriber.phase == Phase::Connecting && (events[size_t(e)].events & EPOLLOUT)) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(subscriber.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0 || ::send(subscriber.fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
                    fail(subscriber);
                    changed = true;
                    continue;
                }
                subscriber.phase = Phase::WaitingReady;
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.u32 = index;
                ::epoll_ctl(poller, EPOLL_CTL_MOD, subscriber.fd, &event);
            }
            if (!(events[size_t(e)].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) || subscriber.phase == Phase::Failed)
                continue;
            // One read takes what has arrived; what arrives later is reported again.
            for (;;) {
                const ssize_t got = ::recv(subscriber.fd, chunk.data(), chunk.size(), 0);
                if (got > 0) {
                    subscriber.buffer.append(chunk.data(), size_t(got));
                    if (size_t(got) == chunk.size())
                        continue;
                } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    if (subscriber.phase != Phase::Delivered || subscriber.received < progress.publishedEvents.load()) {
                        fail(subscriber);
                        changed = true;
                    } else {
                        ::epoll_ctl(poller, EPOLL_CTL_DEL, subscriber.fd, nullptr);
                    }
                }
                break;
            }
            if (subscriber.phase == Phase::WaitingReady && takeReady(subscriber, webSocket)) {
                subscriber.phase = Phase::Ready;
                progress.ready.fetch_add(1);
                changed = true;
            }
            while ((subscriber.phase == Phase::Ready || subscriber.phase == Phase::Delivered)
                   && progress.publishedEvents.load() > 0 && takeEvent(subscriber, webSocket)) {
                changed = true;
                if (++subscriber.received == 1) {
                    subscriber.phase = Phase::Delivered;
                    subscriber.deliveredAt = Clock::now();
                    if (progress.delivered.fetch_add(1) + 1 + progress.failed.load() == int(subscribers.size()))
                        progress.cpuAtDelivery = cpuSeconds();
                } else {
                    progress.deliveredLater.fetch_add(1);
                }
            }
        }
        // The main thread waits for everyone: woken only once that is so, not at every step.
        if (changed && progress.settled() >= int(subscribers.size()) * std::max(progress.publishedEvents.load(), 1))
            progress.notify();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s <port> <sse|ws> <subscribers> <event bytes> <server pid> [events] [threads]\n",
                     argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const bool webSocket = std::strcmp(argv[2], "ws") == 0;
    const int count = std::atoi(argv[3]);
    const long eventBytes = std::atol(argv[4]);
    const int serverPID = std::atoi(argv[5]);
    const int eventCount = argc > 6 ? std::max(1, std::atoi(argv[6])) : 1;
    const int threads = argc > 7 ? std::max(1, std::atoi(argv[7])) : kReceivingThreads;

    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    const std::string request =
        webSocket ? "GET /api/v2/sessions/bench/events HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
                  : "GET /api/v2/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";

    const long memoryBefore = residentKiB(serverPID);
    std::vector<Subscriber> subscribers(static_cast<size_t>(count));
    Progress progress;
    std::vector<std::thread> workers;
    std::vector<int> pollers;
    for (int t = 0; t < threads; ++t)
        pollers.push_back(::epoll_create1(0));
    const Clock::time_point connectStart = Clock::now();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(receive, pollers[size_t(t)], std::ref(subscribers), std::cref(request), webSocket,
                             std::ref(progress));
    for (int i = 0; i < count; ++i) {
        Subscriber& subscriber = subscribers[size_t(i)];
        subscriber.fd = connectTo(port, false);
        if (subscriber.fd < 0) {
            subscriber.phase = Phase::Failed;
            progress.failed.fetch_add(1);
            continue;
        }
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN;
        event.data.u32 = uint32_t(i);
        ::epoll_ctl(pollers[size_t(i % threads)], EPOLL_CTL_ADD, subscriber.fd, &event);
    }

    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(120);
    const auto awaitAll = [&](int perSubscriber) {
        std::unique_lock lock(progress.mutex);
        return progress.changed.wait_until(lock, giveUp, [&] {
            return progress.settled() >= count * std::max(perSubscriber, 1);
        });
    };
    Clock::time_point publishedAt = Clock::now();
    Clock::time_point connectedAt = publishedAt;
    double cpuAtPublish = 0;
    if (awaitAll(0)) {
        connectedAt = Clock::now();
        const long memoryConnected = residentKiB(serverPID);
        std::fprintf(stderr, "connected %d (%d failed), server at %ld KiB\n", progress.ready.load(),
                     progress.failed.load(), memoryConnected);
        setenv("FANOUT_MEMORY_CONNECTED", std::to_string(memoryConnected).c_str(), 1);
        char line[16];
        if (eventCount == 1 || std::fgets(line, sizeof line, stdin)) {
            publishedAt = Clock::now();
            cpuAtPublish = cpuSeconds();
            for (int event = 1; event <= eventCount; ++event) {
                progress.publishedEvents.store(event);
                std::thread(publish, port, eventBytes).detach();
                if (!awaitAll(event))
                    break;
            }
        }
    }
    progress.stop.store(true);
    for (std::thread& worker : workers)
        worker.join();
    const int failed = progress.failed.load();
    const int delivered = progress.delivered.load();
    const double cpuAtDelivery = progress.cpuAtDelivery;

    std::vector<double> latencies;
    Clock::time_point last = publishedAt;
    for (const Subscriber& subscriber : subscribers) {
        if (subscriber.phase != Phase::Delivered)
            continue;
        latencies.push_back(seconds(subscriber.deliveredAt - publishedAt) * 1000.0);
        last = std::max(last, subscriber.deliveredAt);
    }
    std::sort(latencies.begin(), latencies.end());
    const double p99 = latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    if (!latencies.empty())
        std::fprintf(stderr, "latency ms: first %.2f, median %.2f, last %.2f\n", latencies.front(),
                     latencies[latencies.size() / 2], latencies.back());
    // What the server holds once the event is out to everyone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long memoryAfter = residentKiB(serverPID);
    for (Subscriber& subscriber : subscribers) {
        if (subscriber.fd >= 0)
            ::close(subscriber.fd);
    }
    std::printf("{\"kind\":\"%s\",\"subscribers\":%d,\"failed\":%d,\"delivered\":%d,\"connect_s\":%.3f,"
                "\"deliveries_per_s\":%.0f,\"p99_ms\":%.2f,\"memory_before_kib\":%ld,\"memory_connected_kib\":%s,"
                "\"memory_after_kib\":%ld,\"client_busy\":%.2f,\"first_ms\":%.2f}\n",
                webSocket ? "ws" : "sse", count, failed, delivered, seconds(connectedAt - connectStart),
                latencies.empty() ? 0.0 : double(latencies.size()) / std::max(seconds(last - publishedAt), 1e-9), p99,
                memoryBefore, getenv("FANOUT_MEMORY_CONNECTED") ? getenv("FANOUT_MEMORY_CONNECTED") : "0", memoryAfter,
                (cpuAtDelivery - cpuAtPublish) / std::max(seconds(last - publishedAt), 1e-9),
                latencies.empty() ? 0.0 : latencies.front());
    return delivered == count ? 0 : 1;
}
