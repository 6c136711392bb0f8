/*
 * Carries the values of one workspace root and writes them as a JSON object, with the creation
 * time passed through iso8601().
 */
#pragma once

#include "core/json/JSONWriter.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

// One workspace root as the workspace-root routes return it.
struct AgentWorkspaceRootView {
    QString rootId;
    QString name;
    QString path;
    bool enabled = false;
    QDateTime createdAt;

    QJsonObject toJSON() const
    {
        // QJsonObject sorts its keys, so the order here does not reach the reply.
        return {
            {QStringLiteral("rootId"), rootId},
            {QStringLiteral("name"), name},
            {QStringLiteral("path"), path},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("createdAt"), iso8601(createdAt)},
        };
    }
};
