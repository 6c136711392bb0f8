#pragma once

#include "platform/AgentError.h"

// The object store could not be built (the file cannot be opened, or was written by a newer
// version). The application cannot work without it: the entry point reports this message and
// ends. `detail` says why, for the log.
class ModelContainerError : public AgentError {
public:
    enum class Kind { cannotInitialize };

    explicit ModelContainerError(QString detail)
        : AgentError(QStringLiteral("Unable to initialize the Mac project database.")), m_detail(std::move(detail))
    {
    }
    OSTREL_AGENT_ERROR(ModelContainerError)

    Kind kind() const noexcept { return Kind::cannotInitialize; }
    const QString& detail() const noexcept { return m_detail; }

private:
    QString m_detail;
};
