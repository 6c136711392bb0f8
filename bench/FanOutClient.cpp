// The client side of the fan-out benchmark: one process holding every subscriber on loopback.
// It connects them all at once (SSE or WebSocket), waits until each has its ready event, asks
// the server for one event ("POST /publish?size=N") and times its arrival at every subscriber.
// Prints one JSON line: the time to connect, deliveries per second, the 99th-percentile
// delivery latency, and the server's resident memory before connecting, before the event and
// after it reached everyone.
// Usage: fanout_bench_client <port> <sse|ws> <subscribers> <event bytes> <server pid>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Phase { Connecting, WaitingReady, Ready, Delivered, Failed };

struct Subscriber {
    int fd = -1;
    Phase phase = Phase::Connecting;
    std::string buffer;
    Clock::time_point deliveredAt;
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

bool eventComplete(const Subscriber& subscriber, bool webSocket)
{
    if (webSocket) {
        size_t frameEnd = 0;
        return webSocketFrameComplete(subscriber.buffer, frameEnd);
    }
    return subscriber.buffer.find("event: task.log") != std::string::npos
           && subscriber.buffer.find("\n\n\r\n") != std::string::npos;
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

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s <port> <sse|ws> <subscribers> <event bytes> <server pid>\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const bool webSocket = std::strcmp(argv[2], "ws") == 0;
    const int count = std::atoi(argv[3]);
    const long eventBytes = std::atol(argv[4]);
    const int serverPID = std::atoi(argv[5]);

    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    const std::string request =
        webSocket ? "GET /api/v2/sessions/bench/events HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
                  : "GET /api/v2/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";

    const long memoryBefore = residentKiB(serverPID);
    const int poller = ::epoll_create1(0);
    std::vector<Subscriber> subscribers(static_cast<size_t>(count));
    const Clock::time_point connectStart = Clock::now();
    for (int i = 0; i < count; ++i) {
        subscribers[size_t(i)].fd = connectTo(port, false);
        if (subscribers[size_t(i)].fd < 0) {
            subscribers[size_t(i)].phase = Phase::Failed;
            continue;
        }
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN;
        event.data.u32 = uint32_t(i);
        ::epoll_ctl(poller, EPOLL_CTL_ADD, subscribers[size_t(i)].fd, &event);
    }

    int ready = 0;
    int failed = 0;
    int delivered = 0;
    bool published = false;
    Clock::time_point publishedAt;
    Clock::time_point connectedAt;
    std::vector<epoll_event> events(1024);
    char chunk[65536];
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < giveUp) {
        if (!published && ready + failed == count) {
            connectedAt = Clock::now();
            published = true;
            const long memoryConnected = residentKiB(serverPID);
            std::fprintf(stderr, "connected %d (%d failed), server at %ld KiB\n", ready, failed, memoryConnected);
            setenv("FANOUT_MEMORY_CONNECTED", std::to_string(memoryConnected).c_str(), 1);
            publishedAt = Clock::now();
            std::thread(publish, port, eventBytes).detach();
        }
        if (published && delivered + failed == count)
            break;
        const int n = ::epoll_wait(poller, events.data(), int(events.size()), 100);
        for (int e = 0; e < n; ++e) {
            Subscriber& subscriber = subscribers[events[size_t(e)].data.u32];
            if (subscriber.phase == Phase::Connecting && (events[size_t(e)].events & EPOLLOUT)) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(subscriber.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0 || ::send(subscriber.fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
                    subscriber.phase = Phase::Failed;
                    ++failed;
                    ::epoll_ctl(poller, EPOLL_CTL_DEL, subscriber.fd, nullptr);
                    continue;
                }
                subscriber.phase = Phase::WaitingReady;
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.u32 = events[size_t(e)].data.u32;
                ::epoll_ctl(poller, EPOLL_CTL_MOD, subscriber.fd, &event);
            }
            if (!(events[size_t(e)].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                continue;
            for (;;) {
                const ssize_t got = ::recv(subscriber.fd, chunk, sizeof chunk, 0);
                if (got > 0) {
                    subscriber.buffer.append(chunk, size_t(got));
                    continue;
                }
                if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    if (subscriber.phase != Phase::Delivered && subscriber.phase != Phase::Failed) {
                        subscriber.phase = Phase::Failed;
                        ++failed;
                    }
                    ::epoll_ctl(poller, EPOLL_CTL_DEL, subscriber.fd, nullptr);
                }
                break;
            }
            if (subscriber.phase == Phase::WaitingReady && takeReady(subscriber, webSocket)) {
                subscriber.phase = Phase::Ready;
                ++ready;
            }
            if (subscriber.phase == Phase::Ready && published && eventComplete(subscriber, webSocket)) {
                subscriber.phase = Phase::Delivered;
                subscriber.deliveredAt = Clock::now();
                ++delivered;
            }
        }
    }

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
    // What the server holds once the event is out to everyone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long memoryAfter = residentKiB(serverPID);
    for (Subscriber& subscriber : subscribers) {
        if (subscriber.fd >= 0)
            ::close(subscriber.fd);
    }
    std::printf("{\"kind\":\"%s\",\"subscribers\":%d,\"failed\":%d,\"delivered\":%d,\"connect_s\":%.3f,"
                "\"deliveries_per_s\":%.0f,\"p99_ms\":%.2f,\"memory_before_kib\":%ld,\"memory_connected_kib\":%s,"
                "\"memory_after_kib\":%ld}\n",
                webSocket ? "ws" : "sse", count, failed, delivered, seconds(connectedAt - connectStart),
                latencies.empty() ? 0.0 : double(latencies.size()) / std::max(seconds(last - publishedAt), 1e-9), p99,
                memoryBefore, getenv("FANOUT_MEMORY_CONNECTED") ? getenv("FANOUT_MEMORY_CONNECTED") : "0", memoryAfter);
    return delivered == count ? 0 : 1;
}
