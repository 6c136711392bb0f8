#pragma once

#include "platform/AgentError.h"

// Why a scan of an Android project failed, when the tool runner did not fail first. The cases
// carry no text for people; the view model words its own messages.
class AndroidProjectScannerError : public AgentError {
public:
    enum class Kind { commandFailed, invalidProjectRoot, missingGradleWrapper, noModules };

    // "projects status=<n>" or "tasks module=<module> status=<n>".
    static AndroidProjectScannerError commandFailed(const QString& detail) { return {Kind::commandFailed, detail}; }
    static AndroidProjectScannerError invalidProjectRoot() { return {Kind::invalidProjectRoot, {}}; }
    static AndroidProjectScannerError missingGradleWrapper() { return {Kind::missingGradleWrapper, {}}; }
    static AndroidProjectScannerError noModules() { return {Kind::noModules, {}}; }

    Kind kind() const { return m_kind; }
    // The commandFailed text; empty for the other cases.
    const QString& detail() const { return m_detail; }
    OSTREL_AGENT_ERROR(AndroidProjectScannerError)

private:
    AndroidProjectScannerError(Kind kind, QString detail)
        : AgentError(QStringLiteral("AndroidProjectScannerError.") + name(kind)
                     + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail)),
          m_kind(kind), m_detail(std::move(detail))
    {
    }
    static QString name(Kind kind)
    {
        switch (kind) {
        case Kind::commandFailed:
            return QStringLiteral("commandFailed");
        case Kind::invalidProjectRoot:
            return QStringLiteral("invalidProjectRoot");
        case Kind::missingGradleWrapper:
            return QStringLiteral("missingGradleWrapper");
        case Kind::noModules:
            break;
        }
        return QStringLiteral("noModules");
    }

    Kind m_kind;
    QString m_detail;
};
