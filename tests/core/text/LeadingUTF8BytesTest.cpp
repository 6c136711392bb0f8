// A text cut to a number of UTF-8 bytes keeps whole characters only.
#include "core/text/GraphemeText.h"

#include <gtest/gtest.h>

namespace {

TEST(LeadingUTF8Bytes, CutsAtTheLastWholeCharacterWithinTheBound)
{
    struct Case {
        const char* name;
        QString text;
        qsizetype maxBytes;
        QString kept;
    };
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // four bytes, a surrogate pair
    // The bound counts UTF-8 bytes, not QString's UTF-16 units. Five two-byte letters under a
    // bound of 5 keep two, leaving a byte unused; "a" and two smiles are 9 bytes, so a bound of 8
    // keeps 1 + 4 and drops the second smile whole.
    const Case cases[] = {
        {"fits whole", QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {"ASCII cut", QStringLiteral("abcdef"), 4, QStringLiteral("abcd")},
        {"two-byte letters never split", QString(5, QChar(0x00e9)), 5, QString(2, QChar(0x00e9))},
        {"three-byte letters", QString(3, QChar(0x4e2d)), 8, QString(2, QChar(0x4e2d))},
        {"a pair stays whole", QStringLiteral("a") + smile + smile, 8, QStringLiteral("a") + smile},
        {"no room for the first", smile, 3, QString()},
        {"empty", QString(), 10, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(leadingUTF8Bytes(c.text, c.maxBytes), c.kept) << c.name;
}

} // namespace
