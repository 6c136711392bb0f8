#pragma once

#include <QString>

// What of a developer tool's output goes into a log line: every backslash doubled, every line
// feed written "\n", every carriage return "\r" (in that order, so the line stays one line),
// then the first 3000 user-perceived characters, even when the cut falls inside an escape.
// Pure; any thread. Costs time in the size of the output: call it off the main thread.
QString toolOutputExcerpt(const QString& output);

inline constexpr qsizetype toolOutputExcerptLength = 3000;
