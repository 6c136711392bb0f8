#pragma once

#include <QStringView>

#include <optional>

// The records of a JSON Lines text, as Codex writes its session files and index: a record ends
// at a line feed and nowhere else, a carriage return just before that line feed is dropped, and
// every other character (U+2028, U+2029, U+0085, a vertical tab, a form feed, a lone carriage
// return) is text of the record, as JSON allows raw inside a string. Not splitLines(), which
// ends a line of ordinary text at each of those.
//
// The next record at or after `position`, which moves past it and its line feed; empty lines
// are passed over. None when the text holds no more. Pure; any thread.
std::optional<QStringView> nextJSONLine(QStringView text, qsizetype& position);
