#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The non-empty lines of a text. Every line feed, vertical tab, form feed, carriage return,
// next line (U+0085), line separator (U+2028) and paragraph separator (U+2029) ends a line; empty
// pieces are dropped, so blank lines vanish and CR LF counts as one break.
QStringList splitLines(QStringView text);

// The same lines one at a time: the next non-empty line at or after `position`, which moves past
// it; none when the text holds no more. For a reader that may stop after the first few lines.
std::optional<QStringView> nextLine(QStringView text, qsizetype& position);
