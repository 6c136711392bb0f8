#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// A window of a UTF-8 text file, with the version (SHA-256) of the whole file.
struct AgentFileContentView {
    // Project-relative.
    QString path;
    // Always "utf-8".
    QString encoding;
    // The window's text as its UTF-8 bytes, exactly as the file holds them: a window of
    // megabytes goes into its reply without being decoded and encoded again.
    QByteArray content;
    // SHA-256 of every byte of the file, 64 lower-case hexadecimal digits.
    QString baseHash;
    bool readOnly = false;
    // The whole file's size in bytes.
    qint64 size = 0;
    // Where the window starts and how many bytes it holds, on character boundaries.
    qint64 offset = 0;
    qint64 limit = 0;
    // Bytes of the file follow the window.
    bool truncated = false;

    QJsonObject toJSON() const;
    // The bytes the JSON writer gives for toJSON(), written straight into `out`.
    void appendJSON(QByteArray& out) const;
    // At least as many bytes as appendJSON writes: a reply that has room for them is written
    // without growing.
    qsizetype jsonBytes() const;
    // Throws JSONDecodeError.
    static AgentFileContentView fromJSON(const QJsonValue& value);

    bool operator==(const AgentFileContentView&) const = default;
};
