/*
 * Converts a turn's changes to JSON and back, leaving each file to AgentSessionChangedFile. The
 * whole diff is a member of its own, neither built from the files' diffs nor compared with them.
 */
#include "core/sessions/AgentSessionChanges.h"

#include "core/json/JSONObjectReader.h"

#include <QJsonArray>

QJsonObject AgentSessionChanges::toJSON() const
{
    QJsonArray fileArray;
    for (const AgentSessionChangedFile& file : files)
        fileArray.append(file.toJSON());
    return QJsonObject{{QStringLiteral("files"), fileArray}, {QStringLiteral("diff"), diff}};
}

AgentSessionChanges AgentSessionChanges::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentSessionChanges changes;
    changes.files = reader.requiredList<AgentSessionChangedFile>(QStringLiteral("files"));
    changes.diff = reader.requiredString(QStringLiteral("diff"));
    return changes;
}
