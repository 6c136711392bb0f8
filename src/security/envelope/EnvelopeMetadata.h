#pragma once

#include <QByteArray>
#include <QString>

// What an envelope is bound to without being encrypted: the device, the exchange, its sequence
// number, method, canonical path and purpose. Its JSON text is the additional authenticated
// data of the cipher, so both ends must produce it byte for byte: keys sorted ("deviceID",
// "method", "path", "payloadType", "requestID", "sequence"), compact, strings escaped by the
// Agent's JSON writer ("/" as "\/"), the sequence as bare decimal digits.
struct EnvelopeMetadata {
    QString deviceID;
    QString requestID;
    quint64 sequence = 0;
    QString method;
    QString path;
    QString payloadType; // "http.request", "http.response", or a stream message's type

    bool operator==(const EnvelopeMetadata&) const = default;

    // The exact bytes authenticated with the envelope: the six members as compact JSON in
    // sorted key order, written as the Agent's JSON writer writes them.
    QByteArray authenticatedData() const;

    // Reads the JSON text of the object that authenticatedData() writes: all six keys are
    // required, the texts as strings and "sequence" as bare decimal digits anywhere in the
    // unsigned 64-bit range, read exactly from the text; other keys are ignored. Throws
    // JSONDecodeError.
    static EnvelopeMetadata fromJSON(const QByteArray& json);
};
