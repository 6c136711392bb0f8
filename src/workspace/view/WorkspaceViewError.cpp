/*
 * Turns the kind of a workspace error into the title and message shown to the user. Each public
 * method picks the English text for its kind, then passes it as the lookup key with the app's
 * current locale. Nothing is cached, so a text asked for after a language change follows the new
 * locale.
 */
#include "workspace/view/WorkspaceViewError.h"

#include "core/text/Localisation.h"

namespace {

// The English texts double as the string-table keys.
QString englishTitle(WorkspaceViewError::Kind kind)
{
    using Kind = WorkspaceViewError::Kind;
    switch (kind) {
    case Kind::loadFailed:
        return QStringLiteral("Unable to Load Workspace");
    case Kind::saveFailed:
        return QStringLiteral("Unable to Save Changes");
    case Kind::invalidDirectory:
        return QStringLiteral("Unable to Add Workspace Directory");
    case Kind::codexSessionStoreUnavailable:
        return QStringLiteral("Codex Sessions Unavailable");
    }
    // Each kind returns from the switch, so this point is not reached. A new kind needs a case
    // here and in englishMessage, or the call has undefined behaviour.
    Q_UNREACHABLE();
}

QString englishMessage(WorkspaceViewError::Kind kind)
{
    using Kind = WorkspaceViewError::Kind;
    switch (kind) {
    case Kind::loadFailed:
        return QStringLiteral("The local workspace could not be opened. Try again to recover.");
    case Kind::saveFailed:
        return QStringLiteral("The change was not saved. Check local storage and try again.");
    case Kind::invalidDirectory:
        return QStringLiteral("Select an existing directory to authorize as a workspace.");
    case Kind::codexSessionStoreUnavailable:
        return QStringLiteral(
            "The local Codex session store could not be read. Open Codex once, then reload the workspace.");
    }
    Q_UNREACHABLE();
}

} // namespace

QString WorkspaceViewError::title() const
{
    return localizedString(englishTitle(m_kind), appLocale());
}

QString WorkspaceViewError::message() const
{
    return localizedString(englishMessage(m_kind), appLocale());
}
