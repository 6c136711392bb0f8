#pragma once

#include "platform/AgentError.h"

// A settings change that could not be stored (nothing of that change was kept), or settings
// that could not be read; `detail` holds the store's own words for the log.
class AgentSettingsError : public AgentError {
public:
    enum class Kind { saveFailed, readFailed };

    static AgentSettingsError saveFailed(QString detail)
    {
        return AgentSettingsError(Kind::saveFailed, QStringLiteral("Agent settings could not be saved."),
                                  std::move(detail));
    }
    static AgentSettingsError readFailed(QString detail)
    {
        return AgentSettingsError(Kind::readFailed, QStringLiteral("Agent settings could not be read."),
                                  std::move(detail));
    }

    Kind kind() const { return m_kind; }
    const QString& detail() const { return m_detail; }
    OSTREL_AGENT_ERROR(AgentSettingsError)

private:
    AgentSettingsError(Kind kind, const QString& message, QString detail)
        : AgentError(message), m_kind(kind), m_detail(std::move(detail))
    {
    }
    Kind m_kind;
    QString m_detail;
};
