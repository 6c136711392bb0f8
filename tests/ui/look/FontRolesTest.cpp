#include "ui/look/AppFont.h"

#include <QFontMetricsF>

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
    // The monospaced roles promise glyphs of one advance, which is what lines columns up; a
    // font's fixed-pitch flag depends on how the installed font describes itself (Noto Sans Mono
    // says it is not, though it is), so the advances are compared.
    for (const FontRole role : {FontRole::monospaced, FontRole::monospacedDigits}) {
        const QFontMetricsF metrics(appFont(role, base));
        const qreal advance = metrics.horizontalAdvance(QLatin1Char('M'));
        EXPECT_GT(advance, 0) << int(role);
        for (const QChar glyph : QStringLiteral("iMW.l0123456789"))
            EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(glyph), advance) << int(role) << " " << glyph.toLatin1();
    }
    // A proportional font fails that check, so it checks something.
    const QFontMetricsF proportional(appFont(FontRole::body, base));
    EXPECT_NE(proportional.horizontalAdvance(QLatin1Char('i')), proportional.horizontalAdvance(QLatin1Char('M')));
    EXPECT_EQ(semibold(base).weight(), QFont::DemiBold);
    EXPECT_EQ(medium(base).weight(), QFont::Medium);
    // A tiny base never gives an unreadable caption.
    base.setPointSizeF(7);
    EXPECT_GE(appFont(FontRole::caption2, base).pointSizeF(), 8.0);
}

} // namespace
