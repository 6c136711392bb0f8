/*
 * Checks that each environment target survives a round trip through its raw string, that
 * configuration rows stop being equal when a single field differs, and that a sheet is set to
 * paint its own background in the window colour.
 */
#include "ui/values/EnvironmentConfiguration.h"
#include "ui/values/EnvironmentTarget.h"
#include "ui/values/ModalBackground.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(EnvironmentValues, TargetsParseExactlyInDeclaredOrderAndRowsCompareWhole)
{
    QStringList raws;
    for (const EnvironmentTarget target : allCases<EnvironmentTarget>())
        raws << rawValue(target);
    EXPECT_EQ(raws, QStringList({"basic", "xcode", "android", "web", "weixin", "windows"}));
    for (const QString& raw : raws)
        EXPECT_EQ(rawValue(*fromRawValue<EnvironmentTarget>(raw)), raw);
    // Lookup is exact: a capital letter, an empty string, an unlisted name and a trailing space
    // each give no value.
    for (const char* text : {"Android", "", "ios", "web "})
        EXPECT_FALSE(fromRawValue<EnvironmentTarget>(QString::fromLatin1(text))) << text;

    const EnvironmentConfiguration row{EnvironmentTarget::web, "a", "b", "c"};
    EXPECT_EQ(row, (EnvironmentConfiguration{EnvironmentTarget::web, "a", "b", "c"}));
    EXPECT_NE(row, (EnvironmentConfiguration{EnvironmentTarget::web, "a", "b", "d"}));
}

TEST(EnvironmentValues, ASheetFillsItsBackgroundWithTheWindowColour)
{
    QWidget sheet;
    applyModalBackground(sheet);
    EXPECT_TRUE(sheet.autoFillBackground());
    EXPECT_EQ(sheet.backgroundRole(), QPalette::Window);
}

} // namespace
