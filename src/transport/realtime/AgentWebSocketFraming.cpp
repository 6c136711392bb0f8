/*
 * Builds and parses the bytes of a WebSocket without keeping state between calls. Outgoing
 * messages go through makeFrame(), which closeFrame() also uses. Incoming bytes go through
 * takeFrame(), which looks only at the front of the buffer and leaves it unchanged, so the caller
 * must drop `consumed` bytes before asking for the next frame. An unserved opcode still parses as
 * a frame; closeCodeForOpcode() judges it separately.
 */
#include "transport/realtime/AgentWebSocketFraming.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace AgentWebSocketFraming {

namespace {

Parsed violation(quint16 code)
{
    Parsed parsed;
    parsed.kind = Parsed::Kind::violation;
    parsed.closeCode = code;
    return parsed;
}

} // namespace

QByteArray acceptValue(const QByteArray& key)
{
    // Base64 is taken of the 20 raw digest bytes, not of their hex text, which gives 28
    // characters.
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
}

QByteArray handshakeResponse(const QByteArray& key)
{
    return "HTTP/1.1 101 Switching Protocols\r\n"
           "Upgrade: websocket\r\n"
           "Connection: Upgrade\r\n"
           "Sec-WebSocket-Accept: "
           + acceptValue(key) + "\r\n\r\n";
}

QByteArray makeFrame(quint8 opcode, const QByteArray& payload)
{
    QByteArray frame;
    // The longest header is 2 bytes plus an 8-byte length; there is no mask to make room for.
    frame.reserve(payload.size() + 10);
    frame.append(char(0x80 | (opcode & 0x0F)));
    const quint64 length = quint64(payload.size());
    // 126 and 127 in this byte announce a longer length field, so 125 is the last length it holds
    // itself; 300 is written as 126, 0x01, 0x2C.
    if (length < 126) {
        frame.append(char(length));
    } else if (length < 65536) {
        frame.append(char(126));
        char bytes[2];
        qToBigEndian(quint16(length), bytes);
        frame.append(bytes, 2);
    } else {
        frame.append(char(127));
        char bytes[8];
        qToBigEndian(length, bytes);
        frame.append(bytes, 8);
    }
    frame.append(payload);
    return frame;
}

QByteArray closeFrame(quint16 code)
{
    char bytes[2];
    qToBigEndian(code, bytes);
    return makeFrame(Opcode::close, QByteArray(bytes, 2));
}

Parsed takeFrame(const QByteArray& buffer)
{
    if (buffer.size() < 2)
        return {};
    // Unsigned, because as a signed char 0x81 would be negative and fail the range test on the
    // first byte.
    const auto* bytes = reinterpret_cast<const uchar*>(buffer.constData());
    const uchar b0 = bytes[0];
    const uchar b1 = bytes[1];
    // FIN set and no reserved bit, and every client frame masked.
    if (b0 < 0x80 || b0 > 0x8F || !(b1 & 0x80))
        return violation(protocolError);
    const quint8 opcode = b0 & 0x0F;
    const bool control = opcode >= 8;
    quint64 length = b1 & 0x7F;
    qsizetype header = 2;
    if (length == 127) {
        if (buffer.size() < 10)
            return {};
        length = qFromBigEndian<quint64>(bytes + 2);
        if (length >> 63)
            return violation(messageTooBig);
        // Comes before the general limit, so a ping claiming 5 MiB closes with 1002 rather than
        // 1009.
        if (control && length > quint64(kMaxControlPayloadBytes))
            return violation(protocolError);
        if (length > quint64(kMaxPayloadBytes))
            return violation(messageTooBig);
        header = 10;
    } else if (length == 126) {
        if (buffer.size() < 4)
            return {};
        length = qFromBigEndian<quint16>(bytes + 2);
        // A longer length form than needed is accepted, so only the length itself counts.
        if (control && length > quint64(kMaxControlPayloadBytes))
            return violation(protocolError);
        header = 4;
    }
    // The length is at most 4 MiB by now, so neither the cast nor the sum can overflow; a 5-byte
    // text takes 2 + 4 + 5 = 11 bytes.
    const qsizetype total = header + 4 + qsizetype(length);
    if (buffer.size() < total) {
        Parsed incomplete;
        incomplete.frameBytes = total;
        return incomplete;
    }
    // A close payload is either empty or starts with a two-byte code.
    if (opcode == Opcode::close && length == 1)
        return violation(protocolError);
    Parsed parsed;
    parsed.kind = Parsed::Kind::frame;
    parsed.opcode = opcode;
    parsed.consumed = total;
    const uchar* mask = bytes + header;
    parsed.payload = buffer.sliced(header + 4, qsizetype(length));
    char* payload = parsed.payload.data();
    for (qsizetype i = 0; i < parsed.payload.size(); ++i)
        payload[i] = char(payload[i] ^ mask[i % 4]);
    return parsed;
}

quint16 closeCodeForOpcode(quint8 opcode)
{
    switch (opcode) {
    case Opcode::text:
    case Opcode::binary:
    case Opcode::close:
    case Opcode::ping:
    case Opcode::pong:
        return 0;
    default:
        return unsupportedData;
    }
}

} // namespace AgentWebSocketFraming
