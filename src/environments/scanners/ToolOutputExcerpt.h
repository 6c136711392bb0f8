#pragma once

#include <QtGlobal>

// How much of a developer tool's output a log line carries: its first 3000 user-perceived
// characters, given to the logger as an excerpt field, which escapes backslashes and line
// breaks so the line stays one line.
inline constexpr qsizetype toolOutputExcerptLength = 3000;
