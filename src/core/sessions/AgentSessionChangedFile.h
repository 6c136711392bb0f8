#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// One file changed by a Codex turn. JSON keys equal the field names.
struct AgentSessionChangedFile {
    QString path;
    std::optional<QString> status;
    std::optional<qint64> additions;
    std::optional<qint64> deletions;
    std::optional<QString> diff;

    QJsonObject toJSON() const;
    // Throws JSONDecodeError.
    static AgentSessionChangedFile fromJSON(const QJsonValue& value);

    friend bool operator==(const AgentSessionChangedFile&, const AgentSessionChangedFile&) = default;
};
