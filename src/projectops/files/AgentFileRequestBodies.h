#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The request bodies of the editing operations. Each reads its keys exactly; a missing required
// key or a value of another JSON type throws JSONDecodeError before any operation runs.

struct AgentCreateFileBody {
    QString path;
    // "file" or "directory", compared exactly.
    QString type;
    // The new file's text; absent makes an empty file. Ignored for a folder.
    std::optional<QString> content;

    QJsonObject toJSON() const;
    static AgentCreateFileBody fromJSON(const QJsonValue& value);
};

struct AgentRenameFileBody {
    QString path;
    // The new last path component.
    QString newName;

    QJsonObject toJSON() const;
    static AgentRenameFileBody fromJSON(const QJsonValue& value);
};

struct AgentUpdateFileBody {
    QString path;
    // The complete new text.
    QString content;
    // The version the client last read.
    QString baseHash;

    QJsonObject toJSON() const;
    static AgentUpdateFileBody fromJSON(const QJsonValue& value);
};
