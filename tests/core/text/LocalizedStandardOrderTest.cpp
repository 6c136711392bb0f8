/*
 * Checks an ordering of names that reads runs of ASCII digits as numbers, ignores case and
 * otherwise goes by code point. The first test compares pairs in both directions; the second feeds
 * the same comparison to a stable sort, where names that compare equal have to keep their incoming
 * order.
 */
#include "core/text/LocalizedStandardOrder.h"

#include "support/TestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Reduces a comparison result to -1, 0 or 1, so that the tests depend on its direction and not its
// size: 7 gives 1 - 0 = 1.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

TEST(LocalizedStandardOrderTest, ComparesNamesAsPeopleReadThem)
{
    struct Case {
        const char* name;
        QString a;
        QString b;
        int expected;
    };
    // U+1F600 is stored as a surrogate pair starting with D83D, so comparing UTF-16 units would
    // wrongly put it before U+FF5E. The Arabic-Indic 2 sorts after 1 and 0 because 0662 is above
    // 0661; read as numbers, 2 would come before 10.
    const QList<Case> cases = {
        {"numbers by value", QStringLiteral("file2"), QStringLiteral("file10"), -1},
        {"shorter name first", QStringLiteral("a"), QStringLiteral("A9"), -1},
        {"case ignored around numbers", QStringLiteral("A9"), QStringLiteral("a10"), -1},
        {"letters after the numbers run", QStringLiteral("A10"), QStringLiteral("B"), -1},
        {"names equal but for case", QStringLiteral("Readme"), QStringLiteral("README"), 0},
        {"leading zeros", QStringLiteral("file01"), QStringLiteral("file1"), 0},
        {"longer numbers than 64 bits", QStringLiteral("v99999999999999999999"), QStringLiteral("v100000000000000000000"), -1},
        {"digit against a letter by code point", QStringLiteral("a1"), QStringLiteral("a_"), -1},
        {"other scripts' digits are characters", QStringLiteral("x\u0662"), QStringLiteral("x\u0661\u0660"), 1},
        {"ASCII digit before another script's digit", QStringLiteral("file10"), QStringLiteral("file\u0662"), -1},
        {"beyond the basic plane by code point", QStringLiteral("\U0001F600"), QStringLiteral("\uFF5E"), 1},
        {"non-ASCII letters folded", QStringLiteral("\u00C9cole"), QStringLiteral("\u00E9cole"), 0},
        {"empty first", QString(), QStringLiteral("a"), -1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sign(localizedStandardCompare(row.a, row.b)), row.expected);
        // Swapping the arguments has to flip the sign, since a sort needs a consistent order.
        EXPECT_EQ(sign(localizedStandardCompare(row.b, row.a)), -row.expected);
    }
}

TEST(LocalizedStandardOrderTest, StableSortKeepsEqualNamesInTheirIncomingOrder)
{
    const auto sorted = [](QStringList names) {
        std::stable_sort(names.begin(), names.end(),
                         [](const QString& a, const QString& b) { return localizedStandardCompare(a, b) < 0; });
        return names;
    };
    EXPECT_EQ(sorted({"README", "file10", "b", "Readme", "file1", "file01", "B", "A10", "a", "A9"}),
              (QStringList{"a", "A9", "A10", "b", "B", "file1", "file01", "file10", "README", "Readme"}));
    // The equal pairs arrive the other way round than above and leave that way, so no hidden
    // tie-break decides between them.
    EXPECT_EQ(sorted({"Readme", "file01", "file1", "README"}), (QStringList{"file01", "file1", "Readme", "README"}));
}

} // namespace
