#include "ui/look/AppFont.h"

#include <QFontInfo>

#include <gtest/gtest.h>

namespace {

TEST(AppFont, RolesAreSizedAndWeightedRelativeToTheBaseFont)
{
    QFont base;
    base.setPointSizeF(13);
    struct Case {
        FontRole role;
        qreal pointSize;
        bool bold;
    };
    const Case cases[] = {
        {FontRole::title2, 17, false}, {FontRole::title3, 15, false}, {FontRole::headline, 13, true},
        {FontRole::body, 13, false},   {FontRole::caption, 11, false}, {FontRole::caption2, 10, false},
    };
    for (const Case& c : cases) {
        const QFont font = appFont(c.role, base);
        EXPECT_DOUBLE_EQ(font.pointSizeF(), c.pointSize) << int(c.role);
        EXPECT_EQ(font.weight() >= QFont::Bold, c.bold) << int(c.role);
    }
    EXPECT_TRUE(QFontInfo(appFont(FontRole::monospaced, base)).fixedPitch());
    EXPECT_EQ(semibold(base).weight(), QFont::DemiBold);
    EXPECT_EQ(medium(base).weight(), QFont::Medium);
    // A tiny base never gives an unreadable caption.
    base.setPointSizeF(7);
    EXPECT_GE(appFont(FontRole::caption2, base).pointSizeF(), 8.0);
}

} // namespace
