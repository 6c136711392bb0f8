#pragma once

#include "platform/AgentError.h"

// Why a scan of an Xcode project bundle failed, when the runner, the JSON reader or the file
// system did not fail first. The cases carry no text for people.
class XcodeProjectScannerError : public AgentError {
public:
    enum class Kind { commandFailed, invalidProject, noSchemes };

    // "scheme-list status=<n>" or "destination scheme=<name> status=<n>".
    static XcodeProjectScannerError commandFailed(const QString& detail) { return {Kind::commandFailed, detail}; }
    static XcodeProjectScannerError invalidProject() { return {Kind::invalidProject, {}}; }
    static XcodeProjectScannerError noSchemes() { return {Kind::noSchemes, {}}; }

    Kind kind() const { return m_kind; }
    // The commandFailed text; empty for the other cases.
    const QString& detail() const { return m_detail; }
    OSTREL_AGENT_ERROR(XcodeProjectScannerError)

private:
    XcodeProjectScannerError(Kind kind, QString detail)
        : AgentError(QStringLiteral("XcodeProjectScannerError.")
                     + (kind == Kind::commandFailed    ? QStringLiteral("commandFailed")
                        : kind == Kind::invalidProject ? QStringLiteral("invalidProject")
                                                       : QStringLiteral("noSchemes"))
                     + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail)),
          m_kind(kind), m_detail(std::move(detail))
    {
    }
    Kind m_kind;
    QString m_detail;
};
