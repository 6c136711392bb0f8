#pragma once

#include <QString>

// The last `count` user-perceived characters (extended grapheme clusters) of the text, never
// splitting one; the whole text when it has no more than that.
QString lastGraphemes(const QString& text, qsizetype count);

// The first `count` user-perceived characters (extended grapheme clusters) of the text, never
// splitting one; the whole text when it has no more than that.
QString leadingGraphemes(const QString& text, qsizetype count);
