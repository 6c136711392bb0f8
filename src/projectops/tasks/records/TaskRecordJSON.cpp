/*
 * Turns lists, maps and artifacts into the text of a record's column and back. Every writer goes
 * through the first overload, which replaces a failed write by the caller's fallback; every reader
 * catches JSONDecodeError and returns an empty collection. A caller therefore can't tell an
 * unreadable column from an empty one.
 */
#include "projectops/tasks/records/TaskRecordJSON.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

#include <QJsonArray>
#include <QJsonObject>

// The fallback is returned unchecked, so it has to be JSON of the shape the column's reader
// expects, such as "[]" for a list.
QString taskRecordJSONText(const QJsonValue& value, const QString& fallback)
{
    try {
        return QString::fromUtf8(writeJSON(value));
    } catch (const JSONWriteError&) {
        return fallback;
    }
}

QString taskRecordJSONText(const QStringList& list)
{
    return taskRecordJSONText(QJsonArray::fromStringList(list), QStringLiteral("[]"));
}

QString taskRecordJSONText(const QMap<QString, QString>& map)
{
    return taskRecordJSONText(TaskJSONFields::stringMapJSON(map), QStringLiteral("{}"));
}

QString taskRecordJSONText(const QList<AgentArtifact>& artifacts)
{
    QJsonArray array;
    // The date form has to match the one in artifactsFromTaskRecordJSON(): ISO text here would
    // make each artifact fail there and the list read as empty.
    for (const AgentArtifact& artifact : artifacts)
        array.append(artifact.toJSON(TaskJSONFields::DateForm::referenceSeconds));
    return taskRecordJSONText(array, QStringLiteral("[]"));
}

namespace {

// Reads `text` as one member so that the reader's own rules (and errors) apply.
QJsonObject wrapped(const QString& text)
{
    // The readers look members up by key, while a column holds a bare value: ["a"] becomes
    // {"value": ["a"]}.
    return QJsonObject{{QStringLiteral("value"), parseJSON(text.toUtf8())}};
}

} // namespace

QStringList stringListFromTaskRecordJSON(const QString& text)
{
    try {
        return JSONObjectReader(wrapped(text)).requiredStringList(QStringLiteral("value"));
    } catch (const JSONDecodeError&) {
        return {};
    }
}

QMap<QString, QString> stringMapFromTaskRecordJSON(const QString& text)
{
    try {
        return TaskJSONFields::requiredStringMap(wrapped(text), QStringLiteral("value"));
    } catch (const JSONDecodeError&) {
        return {};
    }
}

QList<AgentArtifact> artifactsFromTaskRecordJSON(const QString& text)
{
    try {
        const QJsonValue value = parseJSON(text.toUtf8());
        if (!value.isArray())
            return {};
        QList<AgentArtifact> artifacts;
        for (const QJsonValue& element : value.toArray())
            artifacts.append(AgentArtifact::fromJSON(element, TaskJSONFields::DateForm::referenceSeconds));
        return artifacts;
    } catch (const JSONDecodeError&) {
        return {};
    }
}
