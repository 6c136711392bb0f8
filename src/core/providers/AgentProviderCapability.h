/*
 * Holds one provider's identity, its capability flags, what is known of its executable and the
 * models it offers, with conversion to and from JSON. The defaults describe a provider that can do
 * nothing, so code filling one in sets just what applies.
 */
#pragma once

#include "core/providers/AgentProviderModel.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// What one session provider can do, as the provider list reports it.
struct AgentProviderCapability {
    QString provider;
    QString displayName;
    bool supported = false;
    bool defaultForProjects = false;
    bool canDetectInstall = false;
    bool canLocateSessionStore = false;
    bool canListExternalSessions = false;
    bool canImportSession = false;
    bool canCreateSession = false;
    bool canResumeSession = false;
    bool canSendMessage = false;
    bool canStreamOutput = false;
    bool canStopTurn = false;
    std::optional<QString> executablePath;
    std::optional<QString> executableError;
    bool canUseDefaultExec = false;
    std::optional<QString> guidance;
    QList<AgentProviderModel> supportedModels;

    // Absent optionals have no key.
    QJsonObject toJSON() const;
    // Throws JSONDecodeError.
    static AgentProviderCapability fromJSON(const QJsonValue& value);

    // Compares every field, so the same models in another order make two values unequal.
    bool operator==(const AgentProviderCapability&) const = default;
};
