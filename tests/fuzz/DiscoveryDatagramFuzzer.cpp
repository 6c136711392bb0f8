// Feeds the discovery handler a run of datagrams from sources and at moments the input
// chooses, through one reply gate on a clock the input moves. Each record is: one byte of
// milliseconds to wait, one byte choosing the source's form (IPv4, IPv6, or IPv4 mapped into
// IPv6), the address's 4 or 16 bytes, one byte of length and the datagram. Besides the
// sanitizers' findings it checks that only the exact request from a local source is answered
// and that no stretch of one window's length answers more than the rates allow.
#include "transport/discovery/AgentDiscoveryReplyGate.h"
#include "transport/discovery/AgentDiscoveryService.h"

#include <QHash>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool take(std::size_t count, const std::uint8_t** bytes)
    {
        if (size - at < count)
            return false;
        *bytes = data + at;
        at += count;
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Clock = AgentDiscoveryReplyGate::Clock;
    const AgentDiscoveryReplyGate::Rates rates{3, 10, std::chrono::milliseconds(100)};
    Clock::time_point now{};
    AgentDiscoveryReplyGate gate(rates, [&now] { return now; });

    // The gate counts in fixed windows, so any stretch of one window's length overlaps at most
    // two of them: never more than twice the rate in it.
    QHash<QHostAddress, std::deque<Clock::time_point>> perSource;
    std::deque<Clock::time_point> overall;
    auto count = [&](std::deque<Clock::time_point>& replies, int limit) {
        replies.push_back(now);
        while (now - replies.front() >= rates.window)
            replies.pop_front();
        require(replies.size() <= std::size_t(2 * limit));
    };

    Reader reader{data, size};
    const std::uint8_t* step = nullptr;
    const std::uint8_t* form = nullptr;
    while (reader.take(1, &step) && reader.take(1, &form)) {
        now += std::chrono::milliseconds(*step);
        const std::uint8_t* address = nullptr;
        QHostAddress source;
        if (*form % 3 == 0) {
            if (!reader.take(4, &address))
                break;
            quint32 ipv4 = 0;
            for (int i = 0; i < 4; ++i)
                ipv4 = (ipv4 << 8) | address[i];
            source = QHostAddress(ipv4);
        } else if (*form % 3 == 1) {
            if (!reader.take(16, &address))
                break;
            source = QHostAddress(address);
        } else {
            if (!reader.take(4, &address))
                break;
            quint8 mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
            std::memcpy(mapped + 12, address, 4);
            source = QHostAddress(mapped);
        }
        const std::uint8_t* length = nullptr;
        const std::uint8_t* bytes = nullptr;
        if (!reader.take(1, &length) || !reader.take(*length, &bytes))
            break;
        const QByteArray datagram(reinterpret_cast<const char*>(bytes), *length);

        if (!AgentDiscoveryService::answers(datagram, source, gate))
            continue;
        require(datagram == AgentDiscoveryService::requestDatagram);
        require(AgentDiscoveryReplyGate::isLocalSource(source));
        bool isIPv4 = false;
        const quint32 ipv4 = source.toIPv4Address(&isIPv4);
        const QHostAddress key = isIPv4 ? QHostAddress(ipv4) : source;
        count(perSource[key], rates.perSource);
        count(overall, rates.overall);
    }
    return 0;
}
