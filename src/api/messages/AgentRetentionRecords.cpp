/*
 * Builds a JSON object from six key and number pairs; a repeated key keeps its last value.
 */
#include "api/messages/AgentRetentionRecords.h"

QJsonObject retentionJSON(const std::array<std::pair<QString, qint64>, 6>& fields)
{
    QJsonObject object;
    for (const auto& [key, value] : fields)
        object.insert(key, value);
    return object;
}
