/*
 * Scans for line breaks and hands out the pieces between them. splitLines() repeats nextLine() and
 * copies each view, which otherwise points into the caller's text.
 */
#include "core/text/SplitLines.h"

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

std::optional<QStringView> nextLine(QStringView text, qsizetype& position)
{
    qsizetype start = position;
    // Runs one step past the last character so that a final line without a break is returned too.
    for (qsizetype i = position; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text[i])) {
            if (i > start) {
                position = i == text.size() ? i : i + 1;
                return text.sliced(start, i - start);
            }
            // An empty piece: in "a\r\nb" the second call starts on the line feed, skips it here
            // and returns "b".
            start = i + 1;
        }
    }
    position = text.size();
    return std::nullopt;
}

QStringList splitLines(QStringView text)
{
    QStringList lines;
    qsizetype position = 0;
    while (const std::optional<QStringView> line = nextLine(text, position))
        lines.append(line->toString());
    return lines;
}
