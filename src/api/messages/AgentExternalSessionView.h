#pragma once

#include "core/json/JSONWriter.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// One Codex session found by a scan of the Codex data folder.
struct AgentExternalSessionView {
    QString provider;
    QString providerSessionId;
    QString title;
    QString projectPath;
    QString sourceFilePath;
    QDateTime lastActivityAt;

    QJsonObject toJSON() const
    {
        return {
            {QStringLiteral("provider"), provider},
            {QStringLiteral("providerSessionId"), providerSessionId},
            {QStringLiteral("title"), title},
            {QStringLiteral("projectPath"), projectPath},
            {QStringLiteral("sourceFilePath"), sourceFilePath},
            {QStringLiteral("lastActivityAt"), iso8601(lastActivityAt)},
        };
    }
};

// The reply of the Codex scan: the sessions in the order the scan found them.
struct AgentExternalSessionList {
    QList<AgentExternalSessionView> sessions;

    QJsonObject toJSON() const
    {
        QJsonArray array;
        for (const AgentExternalSessionView& session : sessions)
            array.append(session.toJSON());
        return {{QStringLiteral("sessions"), array}};
    }
};
