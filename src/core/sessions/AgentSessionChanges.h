#pragma once

#include "core/sessions/AgentSessionChangedFile.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// What a Codex turn changed in the project: the files and the whole diff as one text.
struct AgentSessionChanges {
    QList<AgentSessionChangedFile> files;
    QString diff;

    QJsonObject toJSON() const;
    // Throws JSONDecodeError.
    static AgentSessionChanges fromJSON(const QJsonValue& value);

    friend bool operator==(const AgentSessionChanges&, const AgentSessionChanges&) = default;
};
