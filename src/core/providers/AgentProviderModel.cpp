/*
 * Supplies the fixed list of models for Codex sessions and converts a single model to JSON and
 * back; the status and capability types build their model lists from these conversions.
 */
#include "core/providers/AgentProviderModel.h"

#include "core/json/JSONObjectReader.h"

#include <QJsonArray>

QList<AgentProviderModel> AgentProviderModel::codexModels()
{
    const QString low = QStringLiteral("low");
    const QString medium = QStringLiteral("medium");
    const QString high = QStringLiteral("high");
    return {
        {QStringLiteral("gpt-5.4"), QStringLiteral("GPT-5.4"), {low, medium, high, QStringLiteral("xhigh")}},
        {QStringLiteral("gpt-5.4-mini"), QStringLiteral("GPT-5.4 Mini"), {low, medium, high}},
        {QStringLiteral("gpt-5.3-codex"), QStringLiteral("GPT-5.3 Codex"), {low, medium, high}},
    };
}

QJsonObject AgentProviderModel::toJSON() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("displayName"), displayName},
            {QStringLiteral("reasoningEfforts"), QJsonArray::fromStringList(reasoningEfforts)}};
}

AgentProviderModel AgentProviderModel::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    // The values fill the struct by position, so their order has to follow the declaration; id and
    // displayName are both QString, and swapping them would still compile.
    return {reader.requiredString(QStringLiteral("id")), reader.requiredString(QStringLiteral("displayName")),
            reader.requiredStringList(QStringLiteral("reasoningEfforts"))};
}
