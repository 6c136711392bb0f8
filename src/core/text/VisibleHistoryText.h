#pragma once

#include <QString>

// Whether a message text from a Codex session file is something the user or the assistant
// said. Codex writes its own context into the conversation as user or developer messages
// (instructions from AGENTS.md, the environment block, permissions, mode switches); those are
// hidden from the phone and never become a session's title. The test is on the text as given,
// lower-cased; callers pass it trimmed. Pure; any thread.
bool isVisibleHistoryText(const QString& text);
