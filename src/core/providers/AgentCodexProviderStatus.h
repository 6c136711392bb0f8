#pragma once

#include "core/providers/AgentProviderModel.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Whether Codex is installed here, which version, where its data folder is, which models.
struct AgentCodexProviderStatus {
    bool installed = false;
    // The version the executable printed, once its probe has finished.
    std::optional<QString> version;
    std::optional<QString> executablePath;
    std::optional<QString> executableError;
    std::optional<QString> sessionStorePath;
    bool sessionStoreReadable = false;
    bool canUseDefaultExec = false;
    std::optional<QString> guidance;
    QList<AgentProviderModel> supportedModels;

    // Absent optionals have no key.
    QJsonObject toJSON() const;
    // Throws JSONDecodeError.
    static AgentCodexProviderStatus fromJSON(const QJsonValue& value);

    bool operator==(const AgentCodexProviderStatus&) const = default;
};
