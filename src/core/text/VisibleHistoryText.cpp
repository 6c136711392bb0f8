/*
 * Decides visibility by matching a lower-cased copy of the text against two fixed lists: one
 * tested at the start only, the other anywhere. One match in either hides the text.
 */
#include "core/text/VisibleHistoryText.h"

#include <QLatin1StringView>

#include <iterator>

namespace {

// Several of these lack their closing ">" on purpose, so that longer tag names beginning the
// same way ("<permissions_v2", "<systemd") are hidden too.
constexpr QLatin1StringView hiddenPrefixes[] = {
    QLatin1StringView("# agents.md instructions"),
    QLatin1StringView("<instructions>"),
    QLatin1StringView("<codex_internal_context"),
    QLatin1StringView("<turn_aborted>"),
    QLatin1StringView("<model_switch>"),
    QLatin1StringView("<permissions"),
    QLatin1StringView("<developer"),
    QLatin1StringView("<system"),
    QLatin1StringView("<app-context>"),
    QLatin1StringView("<environment_context>"),
    QLatin1StringView("<collaboration_mode>"),
    QLatin1StringView("<skills_instructions>"),
    QLatin1StringView("<plugins_instructions>"),
};

// Searched for in the whole text, so a message that merely quotes one of these further down is
// hidden as well.
constexpr QLatin1StringView hiddenMarkers[] = {
    QLatin1StringView("<codex_internal_context"),
    QLatin1StringView("filesystem sandboxing defines which files can be read or written."),
};

} // namespace

bool isVisibleHistoryText(const QString& text)
{
    // Only the text is lowered, so entries in both lists must be written in lower case or they
    // would never match.
    const QString lowered = text.toLower();
    for (QLatin1StringView prefix : hiddenPrefixes)
        if (lowered.startsWith(prefix))
            return false;
    for (QLatin1StringView marker : hiddenMarkers)
        if (lowered.contains(marker))
            return false;
    // An empty text matches nothing and counts as visible.
    return true;
}
