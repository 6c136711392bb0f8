#pragma once

#include "api/front/CanonicalPath.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "security/envelope/EncryptedEnvelopePayload.h"
#include "security/envelope/EnvelopeCipher.h"

#include "support/APITestAgent.h"
#include "support/RawHTTPClient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

// The metadata a phone seals a request to the path with, the number its request id too.
inline EnvelopeMetadata requestMetadata(const APITestAgent::Device& device, const QString& path, quint64 sequence,
                                        const QString& type = QStringLiteral("http.request"),
                                        const QString& method = QStringLiteral("POST"))
{
    return {device.id, QStringLiteral("req-%1").arg(sequence), sequence, method, canonicalPath(path, {}), type};
}

// A request's head from the device, as its bytes on the wire up to its blank line: sealed with
// `sequence` when one is given, with Content-Length `bodyBytes` and any extra header lines.
inline QByteArray requestHead(const APITestAgent::Device& device, const QString& method, const QString& path,
                              qsizetype bodyBytes, std::optional<quint64> sequence = std::nullopt,
                              const QByteArray& extraLines = {})
{
    QByteArray head = method.toUtf8() + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
        + device.accessToken.toUtf8() + "\r\n";
    if (sequence)
        head += "X-Ostrel-Envelope: 1\r\nX-Ostrel-Envelope-Sequence: " + QByteArray::number(*sequence)
            + "\r\nX-Request-Id: " + requestMetadata(device, path, *sequence).requestID.toUtf8() + "\r\n";
    return head + extraLines + "Content-Length: " + QByteArray::number(bodyBytes) + "\r\n\r\n";
}

// The envelope a phone sends for a body.
inline QByteArray sealedBody(const APITestAgent::Device& device, const QString& method, const QString& path,
                             quint64 sequence, const QByteArray& body)
{
    return EnvelopeCipher::seal(writeJSON(QJsonObject{{"body", QString::fromLatin1(body.toBase64())}}),
                                requestMetadata(device, path, sequence, QStringLiteral("http.request"), method),
                                device.key)
        .toJSON()
        .toJSON();
}

// A request with a JSON body of about `bytes`, from the device, as its bytes on the wire: sealed
// as a phone seals it when `sequence` is given.
inline QByteArray bodyRequest(const APITestAgent::Device& device, const QString& path, qsizetype bytes,
                              std::optional<quint64> sequence = std::nullopt)
{
    const QByteArray json = writeJSON(QJsonObject{{"text", QString(bytes, QLatin1Char('q'))}, {"kind", "long"}});
    const QByteArray body = sequence ? sealedBody(device, QStringLiteral("POST"), path, *sequence, json) : json;
    return requestHead(device, QStringLiteral("POST"), path, body.size(), sequence) + body;
}

// A sealed request without a body, as a phone sends a GET.
inline QByteArray sealedGet(const APITestAgent::Device& device, const QString& path, quint64 sequence)
{
    const QByteArray body = sealedBody(device, QStringLiteral("GET"), path, sequence, {});
    return requestHead(device, QStringLiteral("GET"), path, body.size(), sequence) + body;
}

// The JSON a sealed reply holds.
inline QJsonObject openedReply(const WireReply& reply, const APITestAgent::Device& device, const QString& path,
                               quint64 sequence, const QString& method = QStringLiteral("POST"))
{
    const QByteArray plaintext = EnvelopeCipher::open(EncryptedEnvelopePayload::fromJSON(parseJSON(reply.body)),
                                                      requestMetadata(device, path, sequence,
                                                                      QStringLiteral("http.response"), method),
                                                      device.key);
    return QJsonDocument::fromJson(QByteArray::fromBase64(parseJSON(plaintext).toString().toLatin1())).object();
}
