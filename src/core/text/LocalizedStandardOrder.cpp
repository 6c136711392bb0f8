/*
 * Compares two names in step, with one FoldedReader on each. Where both readers stand on a digit,
 * whole numbers are taken and compared; otherwise one folded code point from each side is. The
 * first difference decides, and if there is none, the name that ends first sorts first.
 */
#include "core/text/LocalizedStandardOrder.h"

#include <QChar>

namespace {

// Walks a text code point by code point, case-folded.
class FoldedReader {
public:
    explicit FoldedReader(QStringView text) : m_text(text) {}

    bool atEnd() const { return m_position >= m_text.size(); }

    // Needs atEnd() to be false, as advance() does. An unpaired surrogate is read as a code point
    // of its own.
    char32_t peek() const
    {
        const QChar first = m_text.at(m_position);
        if (first.isHighSurrogate() && m_position + 1 < m_text.size() && m_text.at(m_position + 1).isLowSurrogate())
            return QChar::toCaseFolded(QChar::surrogateToUcs4(first, m_text.at(m_position + 1)));
        return QChar::toCaseFolded(char32_t(first.unicode()));
    }

    void advance()
    {
        const QChar first = m_text.at(m_position);
        m_position += (first.isHighSurrogate() && m_position + 1 < m_text.size()
                       && m_text.at(m_position + 1).isLowSurrogate())
            ? 2
            : 1;
    }

    bool atASCIIDigit() const { return !atEnd() && m_text.at(m_position).unicode() >= u'0' && m_text.at(m_position).unicode() <= u'9'; }

    // The run of ASCII digits that starts here, without its leading zeros; the reader moves past it.
    QStringView takeNumber()
    {
        qsizetype start = m_position;
        while (atASCIIDigit())
            ++m_position;
        // Stops before the last digit, so "000" becomes "0" rather than an empty view, and "007"
        // becomes "7".
        while (start < m_position - 1 && m_text.at(start) == u'0')
            ++start;
        return m_text.mid(start, m_position - start);
    }

private:
    QStringView m_text;
    qsizetype m_position = 0;
};

} // namespace

int localizedStandardCompare(QStringView a, QStringView b)
{
    FoldedReader left(a);
    FoldedReader right(b);
    while (!left.atEnd() && !right.atEnd()) {
        if (left.atASCIIDigit() && right.atASCIIDigit()) {
            // Numbers of any length: more significant digits is larger, else digit by digit.
            const QStringView x = left.takeNumber();
            const QStringView y = right.takeNumber();
            // With equal leading parts, "file2" against "file10" compares "2" with "10" here: one
            // digit against two, so -1. No conversion to an integer means no overflow.
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
            const int digits = x.compare(y);
            if (digits != 0)
                return digits < 0 ? -1 : 1;
            // takeNumber() has already moved both readers past their digits, so advancing again
            // would skip a character.
            continue;
        }
        const char32_t x = left.peek();
        const char32_t y = right.peek();
        if (x != y)
            return x < y ? -1 : 1;
        left.advance();
        right.advance();
    }
    if (left.atEnd() && right.atEnd())
        return 0;
    return left.atEnd() ? -1 : 1;
}
