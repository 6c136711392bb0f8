/*
 * Translates session states to their stored strings and back through a single table, so the two
 * directions cannot drift apart.
 */
#include "workspace/catalogue/CodexSessionState.h"

#include <QHashFunctions>

#include <array>
#include <utility>

namespace {

// Built on first use and shared afterwards. A new enum value needs a row here and a larger array
// size; without the row it would be written as "unavailable" and read back as Unavailable.
const std::array<std::pair<CodexSessionState, QString>, 6>& rawValues()
{
    static const std::array<std::pair<CodexSessionState, QString>, 6> table{{
        {CodexSessionState::Live, QStringLiteral("live")},
        {CodexSessionState::Restorable, QStringLiteral("restorable")},
        {CodexSessionState::Imported, QStringLiteral("imported")},
        {CodexSessionState::ReadOnly, QStringLiteral("readOnly")},
        {CodexSessionState::Unavailable, QStringLiteral("unavailable")},
        {CodexSessionState::Failed, QStringLiteral("failed")},
    }};
    return table;
}

} // namespace

QString rawValue(CodexSessionState state)
{
    for (const auto& [candidate, text] : rawValues()) {
        if (candidate == state)
            return text;
    }
    // Reached only by a value that has no row in the table.
    return QStringLiteral("unavailable");
}

std::optional<CodexSessionState> codexSessionStateFromRawValue(const QString& rawValue)
{
    for (const auto& [state, text] : rawValues()) {
        if (text == rawValue)
            return state;
    }
    return std::nullopt;
}

// Hashes the raw string, so the result follows the spelling and not the order of the enum.
size_t qHash(CodexSessionState state, size_t seed) noexcept
{
    return ::qHash(rawValue(state), seed);
}
