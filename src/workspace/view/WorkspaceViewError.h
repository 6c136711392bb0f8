#pragma once

#include <QHashFunctions>
#include <QString>

// What the workspace screens show in their alert when an operation of the workspace view model
// did not go through. A plain value, not an exception: the view model never throws to the
// screens. The texts are looked up in the string tables in the user's chosen language, with
// the English text as the key, so a missing translation shows the English text.
class WorkspaceViewError {
public:
    enum class Kind { loadFailed, saveFailed, invalidDirectory, codexSessionStoreUnavailable };

    constexpr explicit WorkspaceViewError(Kind kind) : m_kind(kind) {}

    static constexpr WorkspaceViewError loadFailed() { return WorkspaceViewError(Kind::loadFailed); }
    static constexpr WorkspaceViewError saveFailed() { return WorkspaceViewError(Kind::saveFailed); }
    static constexpr WorkspaceViewError invalidDirectory() { return WorkspaceViewError(Kind::invalidDirectory); }
    static constexpr WorkspaceViewError codexSessionStoreUnavailable()
    {
        return WorkspaceViewError(Kind::codexSessionStoreUnavailable);
    }

    constexpr Kind kind() const { return m_kind; }

    // The alert's title and message.
    QString title() const;
    QString message() const;

    constexpr bool operator==(const WorkspaceViewError& other) const = default;

private:
    Kind m_kind;
};

inline size_t qHash(WorkspaceViewError error, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(error.kind()), seed);
}
