#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// One model a session may choose, with the reasoning efforts it offers.
struct AgentProviderModel {
    QString id;
    QString displayName;
    QStringList reasoningEfforts;

    // The fixed table offered for Codex sessions, in this order: "gpt-5.4" (the only one with
    // "xhigh"), "gpt-5.4-mini", "gpt-5.3-codex".
    static QList<AgentProviderModel> codexModels();

    QJsonObject toJSON() const;
    // Every key is required. Throws JSONDecodeError.
    static AgentProviderModel fromJSON(const QJsonValue& value);

    bool operator==(const AgentProviderModel&) const = default;
};
