#pragma once

#include "core/sessions/AgentSessionChanges.h"

#include <QString>

#include <optional>

// The rules by which a Codex session file's messages become stored messages; the run itself
// is AgentSessionStore::importHistory. Pure functions; any thread.

// Every message imported from Codex history has an id with this prefix; the Agent's own
// messages never do.
inline constexpr QLatin1StringView importedMessageIDPrefix("msg_ext_");

// The text with every run of white space made one space and both ends trimmed.
QString normalizedHistoryText(const QString& text);

// The id of an imported message: "msg_ext_content_" for a key beginning with "content:",
// otherwise "msg_ext_source_", followed by the first 24 hexadecimal digits of the SHA-256 of
// the session key, U+0000 and the key. The same file imported into the same session always
// gives the same ids; two sessions never share one.
QString importedMessageID(const QString& sessionID, const QString& key);

// The changes a message holds after new ones are attached: files by path (a new file replaces
// the stored one of the same path), listed by ascending path; the two diffs, empty ones
// dropped and the new one also when the stored diff already contains it, sorted and joined
// by a line feed.
AgentSessionChanges mergedChanges(const std::optional<AgentSessionChanges>& stored, const AgentSessionChanges& added);
