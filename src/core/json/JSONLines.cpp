/*
 * Cuts a text into records, with the caller's position as the only state between calls.
 */
#include "core/json/JSONLines.h"

std::optional<QStringView> nextJSONLine(QStringView text, qsizetype& position)
{
    while (position < text.size()) {
        const qsizetype start = position;
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        // Set before the trimming below: "a\r\nb" gives "a" and position 3.
        position = end < text.size() ? end + 1 : end;
        if (end > start && text[end - 1] == u'\r')
            --end;
        if (end > start)
            return text.sliced(start, end - start);
    }
    return std::nullopt;
}
