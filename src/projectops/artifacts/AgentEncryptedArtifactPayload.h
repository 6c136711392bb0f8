#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// A whole artifact sealed for one ticket with AES-256-GCM. "iv", "tag" and "ciphertext" are
// base64url without padding, kept as ASCII bytes (a ciphertext text runs to megabytes);
// "checksum" is the recorded SHA-256 of the plain file, not of the ciphertext.
struct AgentEncryptedArtifactPayload {
    QString artifactId;
    QString name;
    QString algorithm;
    QByteArray iv;
    QByteArray tag;
    QByteArray ciphertext;
    QString checksum;

    // The reply's JSON text: keys as the field names, sorted, all strings. Throws JSONWriteError.
    QByteArray toJSONText() const;
};

// One byte range of an artifact, sealed on its own (its own nonce and tag; ranges are not
// chained). No "name"; "totalSize" is the recorded size, "checksum" that of the whole file.
struct AgentEncryptedArtifactChunkPayload {
    QString artifactId;
    qint64 offset = 0;
    qint64 totalSize = 0;
    bool isFinal = false;
    QString algorithm;
    QByteArray iv;
    QByteArray tag;
    QByteArray ciphertext;
    QString checksum;

    // The reply's JSON text: keys as the field names, sorted. Throws JSONWriteError.
    QByteArray toJSONText() const;
    // Every key is required, the integers within signed 64 bits. Throws JSONDecodeError.
    static AgentEncryptedArtifactChunkPayload fromJSON(const QJsonValue& value);
};
