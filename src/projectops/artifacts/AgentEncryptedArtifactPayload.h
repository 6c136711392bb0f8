#pragma once

#include <QJsonObject>
#include <QString>

// A whole artifact sealed for one ticket with AES-256-GCM. "iv", "tag" and "ciphertext" are
// base64url without padding; "checksum" is the recorded SHA-256 of the plain file, not of the
// ciphertext.
struct AgentEncryptedArtifactPayload {
    QString artifactId;
    QString name;
    QString algorithm;
    QString iv;
    QString tag;
    QString ciphertext;
    QString checksum;

    // Keys as the field names, all strings.
    QJsonObject toJSON() const;
};

// One byte range of an artifact, sealed on its own (its own nonce and tag; ranges are not
// chained). No "name"; "totalSize" is the recorded size, "checksum" that of the whole file.
struct AgentEncryptedArtifactChunkPayload {
    QString artifactId;
    qint64 offset = 0;
    qint64 totalSize = 0;
    bool isFinal = false;
    QString algorithm;
    QString iv;
    QString tag;
    QString ciphertext;
    QString checksum;

    QJsonObject toJSON() const;
};
