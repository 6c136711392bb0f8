#pragma once

#include <QString>

#include <optional>

// The phone's decision word in Codex's own word: "accept", "acceptForSession", "cancel" or
// "decline". Words are compared lower-cased; a word Codex would not understand gives none.
std::optional<QString> normalizedApprovalDecision(const QString& word);
