#pragma once

#include "projectops/tasks/values/AgentArtifact.h"

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The JSON text columns of the task records: compact, "/" written as "\/", artifact dates as
// seconds since 2001-01-01 UTC. Writing never fails (a value that cannot be written is stored
// as the fallback); reading never fails (a column that does not read as the expected shape is
// an empty collection, so one bad artifact empties the whole list).
QString taskRecordJSONText(const QJsonValue& value, const QString& fallback);

QString taskRecordJSONText(const QStringList& list);
QString taskRecordJSONText(const QMap<QString, QString>& map);
QString taskRecordJSONText(const QList<AgentArtifact>& artifacts);

QStringList stringListFromTaskRecordJSON(const QString& text);
QMap<QString, QString> stringMapFromTaskRecordJSON(const QString& text);
QList<AgentArtifact> artifactsFromTaskRecordJSON(const QString& text);
