/*
 * Cuts a text into its non-empty lines in a single pass.
 */
#include "core/SplitLines.h"

namespace {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

} // namespace

QStringList splitLines(QStringView text)
{
    QStringList lines;
    qsizetype start = 0;
    // Runs one step past the last character so the end also closes a line. For "a\r\nb", index 1
    // yields "a", index 2 yields nothing, and index 4 yields "b".
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text[i])) {
            if (i > start)
                lines.append(text.mid(start, i - start).toString());
            start = i + 1;
        }
    }
    return lines;
}
