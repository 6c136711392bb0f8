#pragma once

#include <QByteArray>
#include <QtEndian>

// A WebSocket frame as a client sends it: masked with a fixed key (or not, to test refusal),
// with the payload length in the given form: 7, 16 or 64 bits, or 0 for the shortest.
inline QByteArray webSocketClientFrame(quint8 firstByte, const QByteArray& payload, int lengthForm = 0,
                                       bool masked = true)
{
    QByteArray frame(1, char(firstByte));
    const quint64 length = quint64(payload.size());
    const char maskBit = masked ? char(0x80) : char(0);
    if (lengthForm == 7 || (lengthForm == 0 && length < 126)) {
        frame.append(char(maskBit | char(length)));
    } else if (lengthForm == 16 || (lengthForm == 0 && length < 65536)) {
        frame.append(char(maskBit | 126));
        char bytes[2];
        qToBigEndian(quint16(length), bytes);
        frame.append(bytes, 2);
    } else {
        frame.append(char(maskBit | 127));
        char bytes[8];
        qToBigEndian(length, bytes);
        frame.append(bytes, 8);
    }
    const QByteArray key("\x37\xfa\x21\x3d", 4);
    if (masked)
        frame.append(key);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(masked ? char(payload[i] ^ key[i % 4]) : payload[i]);
    return frame;
}
