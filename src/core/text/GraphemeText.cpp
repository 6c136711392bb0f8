/*
 * Cuts text at positions where neither a grapheme cluster nor a surrogate pair is split. The
 * grapheme functions let QTextBoundaryFinder walk from one end and cut where it stops; the byte
 * functions share utf8Width() to add up encoded sizes without encoding anything.
 */
#include "core/text/GraphemeText.h"

#include <QTextBoundaryFinder>

#include <utility>

QString lastGraphemes(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype taken = 0;
    // Arriving at position 0 is not counted, so asking for every grapheme ends in the whole-text
    // return: "abc" with count 2 stops at 1 and gives "bc", with count 3 it reaches 0 with taken
    // still 2. A count of zero or less gives an empty string.
    while (taken < count && finder.toPreviousBoundary() > 0)
        ++taken;
    if (taken < count)
        return text;
    return text.mid(finder.position());
}

QString leadingGraphemes(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    while (taken < count && finder.toNextBoundary() != -1)
        ++taken;
    if (taken < count || finder.position() < 0)
        return text;
    return text.left(finder.position());
}

namespace {

// The UTF-8 bytes of the character at `index`, and how many UTF-16 units it takes.
std::pair<qsizetype, qsizetype> utf8Width(QStringView text, qsizetype index)
{
    const char16_t unit = text.at(index).unicode();
    const bool pair = QChar::isHighSurrogate(unit) && index + 1 < text.size()
                      && QChar::isLowSurrogate(text.at(index + 1).unicode());
    // An unpaired surrogate falls into the three-byte case, the size of U+FFFD in UTF-8.
    return {pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3, pair ? 2 : 1};
}

} // namespace

QString leadingUTF8Bytes(const QString& text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype index = 0;
    while (index < text.size()) {
        const auto [width, units] = utf8Width(text, index);
        // Stops at the first character that does not fit, even if a shorter one follows: with 4
        // bytes allowed, "aé" uses 3 and a following emoji would make 7, so two units are
        // returned.
        if (bytes + width > maxBytes)
            return text.left(index);
        bytes += width;
        index += units;
    }
    return text;
}

qsizetype utf8ByteCount(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype index = 0; index < text.size();) {
        const auto [width, units] = utf8Width(text, index);
        bytes += width;
        index += units;
    }
    return bytes;
}
