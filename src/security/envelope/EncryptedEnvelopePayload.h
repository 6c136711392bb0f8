#pragma once

#include "core/json/JSONWriter.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

// The wire object of an envelope: "algorithm" ("A256GCM"), "nonce" (12 bytes), "ciphertext"
// (as long as the plaintext) and "tag" (16 bytes), the three byte fields in base64url without
// padding. Written with its members in that order, not sorted.
struct EncryptedEnvelopePayload {
    static inline const QString algorithmName = QStringLiteral("A256GCM");

    QString algorithm;
    QString nonce;
    QString ciphertext;
    QString tag;

    bool operator==(const EncryptedEnvelopePayload&) const = default;

    OrderedJSONObject toJSON() const;
    // The bytes toJSON() writes, written straight out: every sealed reply is one of these.
    QByteArray toJSONText() const;
    // All four keys are required, in any order, each with a text value; other keys are
    // ignored. Throws JSONDecodeError.
    static EncryptedEnvelopePayload fromJSON(const QJsonValue& json);

    // Reads a byte field leniently, as phones may send it: "-" and "_" become "+" and "/", "="
    // is appended up to a multiple of four, and the result must then be valid standard base64.
    // So padded or unpadded base64url, and standard base64, are all accepted.
    static std::optional<QByteArray> decodeField(const QString& field);
};
