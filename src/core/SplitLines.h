#pragma once

#include <QString>
#include <QStringList>

// The non-empty lines of a text. Every line feed, vertical tab, form feed, carriage return,
// next line (U+0085), line separator (U+2028) and paragraph separator (U+2029) ends a line; empty
// pieces are dropped, so blank lines vanish and CR LF counts as one break.
QStringList splitLines(QStringView text);
