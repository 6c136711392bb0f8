#pragma once

#include <QString>

#include <optional>

// Where a Codex session stands. The raw values are what the store keeps and the API shows, so
// they never change spelling.
enum class CodexSessionState { Live, Restorable, Imported, ReadOnly, Unavailable, Failed };

// "live", "restorable", "imported", "readOnly", "unavailable" or "failed".
QString rawValue(CodexSessionState state);

// Only one of the six raw values exactly as written (letter case significant, no trimming)
// gives a state; anything else gives nothing.
std::optional<CodexSessionState> codexSessionStateFromRawValue(const QString& rawValue);

size_t qHash(CodexSessionState state, size_t seed = 0) noexcept;
