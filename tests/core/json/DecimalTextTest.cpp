/*
 * Runs parseSignedDecimal over a table of texts and compares the optional it returns, so a refused
 * text must give nullopt and not 0.
 */
#include "core/json/JSONNumberText.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(DecimalTextTest, SignedDecimalsTakeOneSignAndDigitsOnly)
{
    struct Case {
        const char* text;
        std::optional<qint64> value;
    };
    // The range is exact: both ends of qint64 parse, and one step past either end gives nullopt
    // instead of wrapping or clamping. Leading zeros are allowed, spaces around the digits are
    // not.
    const Case cases[] = {
        {"30", 30},
        {"+10", 10},
        {"-5", -5},
        {"0", 0},
        {"-0", 0},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"--5", std::nullopt},
        {"+-5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"abc", std::nullopt},
        {"\xd9\xa3", std::nullopt}, // an Arabic-Indic digit
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseSignedDecimal(QString::fromUtf8(c.text)), c.value) << c.text;
}

} // namespace
