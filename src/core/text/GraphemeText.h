#pragma once

#include <QString>

// The last `count` user-perceived characters (extended grapheme clusters) of the text, never
// splitting one; the whole text when it has no more than that.
QString lastGraphemes(const QString& text, qsizetype count);

// The first `count` user-perceived characters (extended grapheme clusters) of the text, never
// splitting one; the whole text when it has no more than that.
QString leadingGraphemes(const QString& text, qsizetype count);

// The longest leading part of the text whose UTF-8 form has at most `maxBytes` bytes, never
// splitting a character (a surrogate pair stays whole); the whole text when it fits.
QString leadingUTF8Bytes(const QString& text, qsizetype maxBytes);

// How many bytes the text's UTF-8 form has, without making it.
qsizetype utf8ByteCount(QStringView text);
