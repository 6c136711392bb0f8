/*
 * Carries a folder-tree summary to and from JSON. toJSON() and fromJSON() are mirror images over
 * the same key names, so a key renamed in one has to be renamed in the other or encoded snapshots
 * no longer decode. The counts are copied as they stand, with no cross-check between them.
 */
#include "projectops/files/AgentProjectFileSnapshot.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

QJsonObject AgentProjectFileSnapshot::toJSON() const
{
    QJsonObject object{
        {QStringLiteral("projectId"), projectId},
        {QStringLiteral("path"), path},
        {QStringLiteral("snapshotId"), snapshotId},
        {QStringLiteral("generatedAt"), iso8601(generatedAt)},
        {QStringLiteral("fileCount"), fileCount},
        {QStringLiteral("directoryCount"), directoryCount},
        {QStringLiteral("totalBytes"), totalBytes},
        {QStringLiteral("scannedEntries"), scannedEntries},
        {QStringLiteral("truncated"), truncated},
    };
    // A null date is never written in place of a missing one; the key itself disappears, which is
    // what fromJSON() tests for.
    if (latestModifiedAt)
        object.insert(QStringLiteral("latestModifiedAt"), iso8601(*latestModifiedAt));
    return object;
}

AgentProjectFileSnapshot AgentProjectFileSnapshot::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentProjectFileSnapshot snapshot;
    snapshot.projectId = reader.requiredString(QStringLiteral("projectId"));
    snapshot.path = reader.requiredString(QStringLiteral("path"));
    snapshot.snapshotId = reader.requiredString(QStringLiteral("snapshotId"));
    snapshot.generatedAt = reader.requiredDate(QStringLiteral("generatedAt"));
    snapshot.fileCount = reader.requiredInteger(QStringLiteral("fileCount"));
    snapshot.directoryCount = reader.requiredInteger(QStringLiteral("directoryCount"));
    snapshot.totalBytes = reader.requiredInteger(QStringLiteral("totalBytes"));
    // The string read only probes for presence; the date is then parsed by the same strict call as
    // "generatedAt". Calling requiredDate() without the probe would reject snapshots that have no
    // modification time.
    if (reader.optionalString(QStringLiteral("latestModifiedAt")))
        snapshot.latestModifiedAt = reader.requiredDate(QStringLiteral("latestModifiedAt"));
    snapshot.scannedEntries = reader.requiredInteger(QStringLiteral("scannedEntries"));
    snapshot.truncated = reader.requiredBool(QStringLiteral("truncated"));
    return snapshot;
}
