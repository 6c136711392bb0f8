// Feeds arbitrary bytes to the WebSocket frame reader the way a connection does: frames are
// taken from the front of the buffer until it runs short or the client breaks the protocol,
// text is checked as UTF-8 and pings get their pong. Besides the sanitizers' findings it checks
// that every frame consumes bytes it was given and respects the payload limits.
#include "transport/realtime/AgentWebSocketFraming.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>

namespace Framing = AgentWebSocketFraming;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray buffer(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    while (true) {
        const Framing::Parsed parsed = Framing::takeFrame(buffer);
        if (parsed.kind == Framing::Parsed::Kind::incomplete)
            break;
        if (parsed.kind == Framing::Parsed::Kind::violation) {
            require(parsed.closeCode >= 1000 && parsed.closeCode <= 1011);
            break;
        }
        require(parsed.consumed > 0 && parsed.consumed <= buffer.size());
        require(parsed.payload.size() < parsed.consumed);
        require(parsed.payload.size() <= Framing::kMaxPayloadBytes);
        if (parsed.opcode >= Framing::close)
            require(parsed.payload.size() <= Framing::kMaxControlPayloadBytes);
        buffer.remove(0, parsed.consumed);
        if (Framing::closeCodeForOpcode(parsed.opcode) != 0)
            break;
        if (parsed.opcode == Framing::text) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = decoder(parsed.payload);
            (void)text;
        } else if (parsed.opcode == Framing::ping) {
            const QByteArray pong = Framing::makeFrame(Framing::pong, parsed.payload);
            require(pong.size() == parsed.payload.size() + 2);
        } else if (parsed.opcode == Framing::close) {
            break;
        }
    }
    return 0;
}
