/*
 * Defines an error value that carries one of two kinds, made from a kind through the two named
 * factories because that constructor is private.
 */
#pragma once

#include "platform/AgentError.h"

// Why a Web project could not be read. The cases carry no text for people.
class WebProjectScannerError : public AgentError {
public:
    enum class Kind { invalidProjectRoot, unreadablePackageManifest };

    static WebProjectScannerError invalidProjectRoot() { return WebProjectScannerError(Kind::invalidProjectRoot); }
    static WebProjectScannerError unreadablePackageManifest()
    {
        return WebProjectScannerError(Kind::unreadablePackageManifest);
    }

    Kind kind() const { return m_kind; }
    bool operator==(const WebProjectScannerError& other) const { return m_kind == other.m_kind; }
    OSTREL_AGENT_ERROR(WebProjectScannerError)

private:
    // The base class gets the full case name as text. The conditional treats every kind other than
    // invalidProjectRoot as unreadablePackageManifest, so a third kind needs a branch of its own.
    explicit WebProjectScannerError(Kind kind)
        : AgentError(kind == Kind::invalidProjectRoot ? QStringLiteral("WebProjectScannerError.invalidProjectRoot")
                                                      : QStringLiteral("WebProjectScannerError.unreadablePackageManifest")),
          m_kind(kind)
    {
    }
    Kind m_kind;
};
