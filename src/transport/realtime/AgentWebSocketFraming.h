#pragma once

#include <QByteArray>

// The bytes of the server side of an RFC 6455 WebSocket: the handshake reply and the frames.
// Pure functions.
namespace AgentWebSocketFraming {

constexpr qint64 kMaxPayloadBytes = 4194304; // exactly this much is accepted
constexpr qint64 kMaxControlPayloadBytes = 125;

enum Opcode : quint8 { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

enum CloseCode : quint16 {
    normalClosure = 1000,
    goingAway = 1001,
    protocolError = 1002,
    unsupportedData = 1003,
    invalidPayload = 1007,
    policyViolation = 1008,
    messageTooBig = 1009,
    internalError = 1011,
    // The server has no room for this client just now; it may come back.
    tryAgainLater = 1013,
};

// Base64 of SHA-1(key + the RFC 6455 GUID); the key is used exactly as given.
QByteArray acceptValue(const QByteArray& key);
// "HTTP/1.1 101 Switching Protocols" with Upgrade, Connection and Sec-WebSocket-Accept only.
QByteArray handshakeResponse(const QByteArray& key);

// One final, unmasked frame with the shortest length form.
QByteArray makeFrame(quint8 opcode, const QByteArray& payload);
// The 4-byte close frame carrying the code and no reason.
QByteArray closeFrame(quint16 code);

// What the front of a receive buffer holds.
struct Parsed {
    enum class Kind {
        incomplete, // more bytes are needed; nothing is consumed
        frame,      // one complete frame: opcode and unmasked payload
        violation,  // the client broke the protocol: close with closeCode
    };
    Kind kind = Kind::incomplete;
    quint8 opcode = 0;
    QByteArray payload;
    qsizetype consumed = 0;
    quint16 closeCode = 0;
    // With incomplete, once the length is in: the bytes the whole frame takes (header, mask and
    // payload); 0 before.
    qsizetype frameBytes = 0;
};

// Reads the next client frame. Client frames must be final, masked, without reserved bits,
// at most 4 MiB (refused as soon as the length is readable), control frames at most 125 bytes;
// a close frame with a one-byte payload is refused. The opcode itself is not judged here.
Parsed takeFrame(const QByteArray& buffer);

// The close code for a frame whose opcode this side does not serve (0, 3-7, 11-15), or 0.
quint16 closeCodeForOpcode(quint8 opcode);

} // namespace AgentWebSocketFraming
