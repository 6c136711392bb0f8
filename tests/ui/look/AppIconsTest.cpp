/*
 * Checks that the app's icon symbols can be drawn from the fallback theme alone in the colour of
 * their role, and that the palettes follow the chosen appearance. The icon test swaps the global
 * theme name for its own duration and then inspects the rendered pixels. The look test changes the
 * appearance of the whole application and leaves it light at the end.
 */
#include "ui/look/AppColor.h"
#include "ui/look/AppIcons.h"
#include "ui/look/AppLook.h"

#include "support/Screenshots.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QProxyStyle>
#include <QStyle>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Only the fallback theme can answer while the desktop's theme is one that does not exist.
struct OnlyFallbackIconTheme {
    // Initialised before the constructor body replaces the theme name, so the destructor can
    // restore the old one.
    QString before = QIcon::themeName();
    OnlyFallbackIconTheme() { QIcon::setThemeName(QStringLiteral("ostrel-absent-theme")); }
    ~OnlyFallbackIconTheme() { QIcon::setThemeName(before); }
};

TEST(AppIcons, EverySymbolResolvesWithOnlyTheFallbackThemeAndTakesItsRoleColour)
{
    // Lives until the end of the test, since icons are looked up throughout.
    const OnlyFallbackIconTheme onlyFallback;
    ASSERT_EQ(QIcon::fallbackThemeName(), QStringLiteral("Adwaita"));
    const QStringList symbols = AppIcons::symbols();
    for (const char* required : {"rectangle.3.group", "square.grid.2x2", "shippingbox", "network", "gearshape",
                                 "folder.badge.plus", "checkmark.circle.fill", "lock.shield.fill", "qrcode",
                                 "brain.head.profile", "chevron.down", "doc.text", "doc"})
        EXPECT_TRUE(symbols.contains(QLatin1String(required))) << required;

    // The colour comes from the palette of the widget the icon is drawn for, when it is drawn.
    QWidget owner;
    // Only this widget gets the dark palette, so a colour taken from elsewhere would show up.
    owner.setPalette(appearancePalette(AppearancePreference::dark));
    for (const ColorRole role : {ColorRole::red, ColorRole::green}) {
        const QColor color = appColor(role, owner.palette());
        for (const QString& symbol : symbols) {
            const QImage image = AppIcons::icon(symbol, role, &owner).pixmap(QSize(24, 24), 1.0).toImage().convertToFormat(
                QImage::Format_ARGB32);
            EXPECT_FALSE(image.isNull()) << qPrintable(symbol);
            if (image.isNull())
                continue;
            int opaque = 0;
            int offColour = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    // Only solid pixels are counted; soft edges are partly transparent and
                    // skipped.
                    if (pixel.alpha() < 255)
                        continue;
                    ++opaque;
                    // The comparison adds 1 or 0. A channel difference of 1 is accepted as
                    // rounding.
                    offColour += testsupport::channelDifference(pixel, color) > 1;
                }
            }
            // Without this an entirely transparent image would pass the colour check.
            EXPECT_GT(opaque, 0) << qPrintable(symbol);
            EXPECT_EQ(offColour, 0) << qPrintable(symbol);
        }
    }
    // An unknown symbol gives a null icon and not a substitute.
    EXPECT_TRUE(AppIcons::icon(QStringLiteral("no.such.symbol")).isNull());
    EXPECT_EQ(AppIcons::themeName(QStringLiteral("trash")), QStringLiteral("user-trash"));
}

TEST(AppLook, FusionPalettesAndRoleColoursFollowTheAppearance)
{
    // The application style is a proxy, so Fusion is found as its base style.
    const auto* style = qobject_cast<const QProxyStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name(), QStringLiteral("fusion"));
    const QPalette light = appearancePalette(AppearancePreference::light);
    const QPalette dark = appearancePalette(AppearancePreference::dark);
    EXPECT_FALSE(isDarkPalette(light));
    EXPECT_TRUE(isDarkPalette(dark));
    EXPECT_NE(appColor(ColorRole::red, light), appColor(ColorRole::red, dark));
    // The secondary colour is partly transparent.
    EXPECT_LT(appColor(ColorRole::secondary, dark).alphaF(), 1.0);
    EXPECT_EQ(appColor(ColorRole::controlBackground, dark), dark.color(QPalette::Base));

    // Every window takes the appearance, whichever asked for it: a sheet or chooser opened later
    // included.
    QWidget main;
    QWidget other;
    applyAppearance(main, AppearancePreference::dark);
    // Lets pending events run before the next widget is made, so that one starts under the dark
    // appearance.
    QCoreApplication::processEvents();
    QWidget later;
    EXPECT_TRUE(isDarkPalette(main.palette()));
    EXPECT_TRUE(isDarkPalette(other.palette()));
    EXPECT_TRUE(isDarkPalette(later.palette()));
    // This overload takes no window and must still reach those already there.
    applyAppearance(AppearancePreference::light);
    QCoreApplication::processEvents();
    EXPECT_FALSE(isDarkPalette(main.palette()));
    EXPECT_FALSE(isDarkPalette(other.palette()));
}

} // namespace
