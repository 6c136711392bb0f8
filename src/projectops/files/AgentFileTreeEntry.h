#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One row of a folder listing.
struct AgentFileTreeEntry {
    QString name;
    // Project-relative, without leading or trailing "/".
    QString path;
    // "directory" or "file".
    QString type;
    // Absent for a folder.
    std::optional<qint64> size;
    QDateTime modifiedAt;

    // Keys are the field names; "size" is left out when absent.
    QJsonObject toJSON() const;
    // The bytes the JSON writer gives for toJSON(), written straight into `out`: a listing of
    // a large folder is written once, without an object per row.
    void appendJSON(QByteArray& out) const;
    // Throws JSONDecodeError.
    static AgentFileTreeEntry fromJSON(const QJsonValue& value);

    bool operator==(const AgentFileTreeEntry&) const = default;
};
