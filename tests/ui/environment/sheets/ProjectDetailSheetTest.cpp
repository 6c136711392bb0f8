/*
 * Builds the Xcode, Android and web project detail sheets as real widgets and compares what they
 * show, how they lay out and how they close with the stored project. Helper functions make a
 * project from its schemes, modules or scripts; a test may then change a field, constructs the
 * sheet, and looks its widgets up by object names that start with "projectDetail.". The app
 * language and the marquee wait are state shared beyond one sheet, so the fixture sets both before
 * a test and puts the wait back after it. A test that needs another language sets it before it
 * constructs the sheet.
 */
#include "core/preferences/AppPreferences.h"
#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "environments/android/AndroidProject.h"
#include "environments/web/WebProject.h"
#include "environments/xcode/MacProject.h"
#include "ui/environment/sheets/AndroidProjectDetailSheet.h"
#include "ui/environment/sheets/MacProjectDetailSheet.h"
#include "ui/environment/sheets/WebProjectDetailSheet.h"
#include "ui/widgets/MarqueeText.h"
#include "ui/widgets/TwoLineElidedLabel.h"
#include "ui/widgets/WrappingText.h"

#include "support/CleanPreferencesTest.h"
#include "support/Screenshots.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

// Noon local time, so the date reads the same day in every time zone.
const QDateTime detailSheetAddedAt(QDate(2025, 3, 5), QTime(12, 0));
// Must stay wider than the value column of the Xcode sheet: the sliding test expects the text to
// be wider than its widget, and a path that fits would have no reason to move.
const QString detailSheetLongPath = QStringLiteral(
    "/home/someone/Developer/clients/northwind-traders/mobile-applications/ios/NorthwindTraders/"
    "NorthwindTraders.xcodeproj");
// Would turn into a bold x in a label that detects rich text by itself, so it shows whether a
// sheet treats stored names as markup.
const QString detailSheetMarkup = QStringLiteral("<b>x</b>");

// The first field is derived from the name, so "iPhone" gives "family-iphone" each time. Two
// schemes that name the same destination therefore hold equal values, which the check for distinct
// destinations builds on.
XcodeDestination detailSheetDestination(const QString& name)
{
    return {QStringLiteral("family-") + name.toLower().replace(QLatin1Char(' '), QLatin1Char('-')),
            QStringLiteral("iOS"), name, std::nullopt};
}

// An empty destination list is allowed and gives a scheme for which the sheet has to show its
// empty text.
XcodeScheme detailSheetScheme(const QString& name, const QStringList& destinations)
{
    XcodeScheme scheme{name, {}};
    for (const QString& destination : destinations)
        scheme.destinations << detailSheetDestination(destination);
    return scheme;
}

// Takes the schemes by value and moves them in, so a caller can pass a list it goes on using. The
// fields are filled by position: a change in their order in MacProject has to be followed here.
MacProject detailSheetMacProject(QList<XcodeScheme> schemes)
{
    return {QUuid::createUuid(),   QStringLiteral("Northwind"), QStringLiteral("NorthwindTraders.xcodeproj"),
            detailSheetLongPath,   std::move(schemes),          std::nullopt,
            detailSheetAddedAt};
}

// The project name and the folder name differ on purpose, "Northwind" and "northwind-android", so
// a sheet that swaps the two rows fails its test.
AndroidProject detailSheetAndroidProject(QList<AndroidBuildModule> modules)
{
    return {QUuid::createUuid(), QStringLiteral("Northwind"), QStringLiteral("northwind-android"),
            QStringLiteral("/home/someone/Developer/clients/northwind-traders/mobile-applications/android/"
                           "northwind-android"),
            std::move(modules), detailSheetAddedAt};
}

// The package manager matters only to the tests about an empty web project, and they pass it
// themselves; the others get pnpm.
WebProject detailSheetWebProject(QList<WebProjectScript> scripts, WebPackageManager manager = WebPackageManager::pnpm)
{
    return {QUuid::createUuid(),
            QStringLiteral("Northwind"),
            QStringLiteral("northwind-web"),
            QStringLiteral("/home/someone/Developer/clients/northwind-traders/web-applications/storefront/"
                           "northwind-web"),
            manager,
            std::move(scripts),
            detailSheetAddedAt};
}

// Two of the three names belong in the build summary and "dev" does not, so the summary and the
// full list give different results from the same data.
const QList<WebProjectScript> detailSheetThreeScripts{
    {QStringLiteral("build"), QStringLiteral("vite build")},
    {QStringLiteral("build:prod"), QStringLiteral("vite build --mode production")},
    {QStringLiteral("dev"), QStringLiteral("vite")},
};

// The whole text a value or list widget shows.
QString detailSheetText(QWidget* value)
{
    // Falls through one widget type after the other, because the rows of the three sheets use
    // different widgets for the same kind of value.
    if (auto* wrapping = qobject_cast<WrappingText*>(value))
        return wrapping->text();
    // This widget is itself a QLabel, as the baseline check further down uses it, so it has to be
    // asked before the plain QLabel case. Otherwise that case would take it and fullText() would
    // not be reached.
    if (auto* twoLines = qobject_cast<TwoLineElidedLabel*>(value))
        return twoLines->fullText();
    if (auto* label = qobject_cast<QLabel*>(value))
        return label->text();
    if (auto* marquee = qobject_cast<MarqueeText*>(value))
        return marquee->text();
    // A null pointer ends up here too, since qobject_cast returns null for null. A row that is
    // missing then shows as a readable mismatch in the comparison instead of a crash.
    return QStringLiteral("<no text>");
}

// Takes the short id, so "modules" looks up "projectDetail.modules".
QString detailSheetValue(QWidget& sheet, const QString& id)
{
    return detailSheetText(testsupport::findByName(&sheet, QStringLiteral("projectDetail.") + id));
}

// Collects the texts in the order in which findChildren meets the widgets, so a comparison with a
// list checks the order of the blocks as well as their texts. No match gives an empty list.
QStringList detailSheetTexts(QWidget& sheet, const QString& name)
{
    QStringList texts;
    for (QWidget* widget : sheet.findChildren<QWidget*>(name))
        texts << detailSheetText(widget);
    return texts;
}

// Counts by object name and does not look at visibility, so the sheet need not be shown first.
qsizetype detailSheetDividers(QWidget& sheet)
{
    return sheet.findChildren<QFrame*>(QStringLiteral("projectDetail.divider")).size();
}

// For a label only selection by mouse counts; one that allows the keyboard alone gives false. A
// widget that is neither a WrappingText nor a QLabel gives false as well.
bool detailSheetSelectable(QWidget* widget)
{
    if (auto* wrapping = qobject_cast<WrappingText*>(widget))
        return wrapping->isSelectable();
    auto* label = qobject_cast<QLabel*>(widget);
    return label && (label->textInteractionFlags() & Qt::TextSelectableByMouse);
}

// Starts from English, with the path label's wait cut short.
class ProjectDetailSheetTest : public CleanPreferencesTest {
protected:
    // The base class prepares the preferences first, so the language set here is not undone by it.
    // The old wait has to be read before it is overwritten, or there would be nothing to restore.
    void SetUp() override
    {
        CleanPreferencesTest::SetUp();
        AppPreferences::shared().setLanguage(AppLanguage::english);
        wait = MarqueeText::waitBeforeScrolling();
        MarqueeText::setWaitBeforeScrolling(std::chrono::milliseconds(10));
    }
    // The wait belongs to the MarqueeText class and not to one widget, so without this the short
    // value would carry over into later tests of the same process.
    void TearDown() override { MarqueeText::setWaitBeforeScrolling(wait); }

    // The wait found by SetUp, kept until TearDown.
    std::chrono::milliseconds wait{};
};

TEST_F(ProjectDetailSheetTest, TheXcodeSheetSummarisesDistinctDestinationsAndListsEachSchemeAsStored)
{
    // iPhone and Mac each occur in two schemes and the last scheme has no destination, so one
    // project covers duplicates, order and the empty case.
    MacProjectDetailSheet sheet(detailSheetMacProject({
        detailSheetScheme(QStringLiteral("Northwind"), {QStringLiteral("iPhone"), QStringLiteral("iPad")}),
        detailSheetScheme(QStringLiteral("Northwind macOS"), {QStringLiteral("Mac")}),
        detailSheetScheme(QStringLiteral("Northwind Catalyst"), {QStringLiteral("iPhone"), QStringLiteral("Mac")}),
        detailSheetScheme(QStringLiteral("Northwind Tests"), {}),
    }));
    EXPECT_EQ(detailSheetValue(sheet, QStringLiteral("project")), QStringLiteral("Northwind"));
    EXPECT_EQ(detailSheetValue(sheet, QStringLiteral("projectFile")), QStringLiteral("NorthwindTraders.xcodeproj"));
    // Each name appears once and the list is sorted, with the capital M ahead of the small i. The
    // order of first appearance would read iPhone, iPad, Mac.
    EXPECT_EQ(detailSheetValue(sheet, QStringLiteral("destination")), QStringLiteral("Mac · iPad · iPhone"));
    EXPECT_EQ(detailSheetValue(sheet, QStringLiteral("projectPath")), detailSheetLongPath);
    EXPECT_EQ(detailSheetTexts(sheet, QStringLiteral("projectDetail.blockName")),
              (QStringList{QStringLiteral("Northwind"), QStringLiteral("Northwind macOS"),
                           QStringLiteral("Northwind Catalyst"), QStringLiteral("Northwind Tests")}));
    // Inside a block nothing is merged or sorted: the third scheme still lists its iPhone although
    // the first has one too, and one line break separates two names.
    EXPECT_EQ(detailSheetTexts(sheet, QStringLiteral("projectDetail.blockEntries")),
              (QStringList{QStringLiteral("iPhone\niPad"), QStringLiteral("Mac"), QStringLiteral("iPhone\nMac"),
                           QStringLiteral("No destinations found")}));
    // Four blocks have three gaps between them.
    EXPECT_EQ(detailSheetDividers(sheet), 3);

    // The empty text of a scheme is a caption that cannot be selected; the names can.
    const QList<WrappingText*> entries = sheet.findChildren<WrappingText*>(QStringLiteral("projectDetail.blockEntries"));
    // Index 0 is the block with iPhone and iPad, index 3 the scheme without destinations.
    EXPECT_TRUE(detailSheetSelectable(entries[0]));
    EXPECT_FALSE(detailSheetSelectable(entries[3]));
    EXPECT_LT(entries[3]->font().pointSizeF(), entries[0]->font().pointSizeF());

    // Without any scheme the summary row carries the empty text and the section keeps its title,
    // but no separate empty widget is made. The web sheet does make one when it has no scripts.
    MacProjectDetailSheet empty(detailSheetMacProject({}));
    EXPECT_EQ(detailSheetValue(empty, QStringLiteral("destination")), QStringLiteral("No destinations found"));
    EXPECT_EQ(detailSheetTexts(empty, QStringLiteral("projectDetail.sectionTitle")), QStringList{QStringLiteral("Scheme")});
    EXPECT_EQ(empty.findChild<QWidget*>(QStringLiteral("projectDetail.sectionEmpty")), nullptr);
}

TEST_F(ProjectDetailSheetTest, TheAndroidSheetKeepsModulesInStoredOrderAndItsEmptyTextsEnglish)
{
    // Has to come before the sheet is constructed. In Chinese a translated empty text would differ
    // from the English one expected below; in English the two could not be told apart.
    AppPreferences::shared().setLanguage(AppLanguage::simplifiedChinese);
    // ":wear" stands before ":app", the reverse of the alphabet, so a sheet that sorted its
    // modules would fail.
    AndroidProjectDetailSheet sheet(detailSheetAndroidProject({
        {QStringLiteral(":wear"), {QStringLiteral("assembleDebug"), QStringLiteral("bundleRelease")}},
        {QStringLiteral(":app"), {}},
    }));
    EXPECT_EQ(detailSheetValue(sheet, QStringLiteral("modules")), QStringLiteral(":wear · :app"));
    EXPECT_EQ(detailSheetValue(sheet, QStringLiteral("projectRoot")), QStringLiteral("northwind-android"));
    EXPECT_EQ(detailSheetTexts(sheet, QStringLiteral("projectDetail.blockEntries")),
              (QStringList{QStringLiteral("assembleDebug\nbundleRelease"), QStringLiteral("No build tasks found")}));
    // Unlike the Xcode sheet's empty text, this one reads like the task names and can be copied.
    const QList<WrappingText*> entries = sheet.findChildren<WrappingText*>(QStringLiteral("projectDetail.blockEntries"));
    EXPECT_TRUE(detailSheetSelectable(entries[1]));
    EXPECT_EQ(entries[1]->font().pointSizeF(), entries[0]->font().pointSizeF());
    // The title does follow the language: the expected text is looked up under the Chinese set
    // above, while the section title below is compared with the literal translation.
    EXPECT_EQ(detailSheetTexts(sheet, QStringLiteral("projectDetail.title")),
              QStringList{localizedString(QStringLiteral("Android Project Details"))});
    EXPECT_EQ(detailSheetTexts(sheet, QStringLiteral("projectDetail.sectionTitle")), QStringList{QStringLiteral("构建任务")});

    // No modules means no blocks and so no dividers; the summary row alone says that nothing was
    // found, in English as above.
    AndroidProjectDetailSheet empty(detailSheetAndroidProject({}));
    EXPECT_EQ(detailSheetValue(empty, QStringLiteral("modules")), QStringLiteral("No modules found"));
    EXPECT_EQ(detailSheetDividers(empty), 0);
    EXPECT_EQ(empty.findChild<QWidget*>(QStringLiteral("projectDetail.sectionEmpty")), nullptr);
}

TEST_F(ProjectDetailSheetTest, TheWebSheetSummarisesBuildScriptsAndListsEveryScriptWithItsCommand)
{
    WebProjectDetailSheet sheet(detailSheetWebProject(detailSheetThreeScripts));
    // Each build script is written as name, colon and command, with a middle dot between two
    // scripts. "dev" is left out here but still gets a block of its own below.
    EXPECT_EQ(detailSheetValue(sheet, QStringLiteral("buildCommands")),
              QStringLiteral("build: vite build · build:prod: vite build --mode production"));
    EXPECT_EQ(detailSheetValue(sheet, QStringLiteral("packageManager")), QStringLiteral("pnpm"));
    EXPECT_EQ(detailSheetTexts(sheet, QStringLiteral("projectDetail.blockName")),
              (QStringList{QStringLiteral("build"), QStringLiteral("build:prod"), QStringLiteral("dev")}));
    EXPECT_EQ(detailSheetTexts(sheet, QStringLiteral("projectDetail.blockEntries")),
              (QStringList{QStringLiteral("vite build"), QStringLiteral("vite build --mode production"),
                           QStringLiteral("vite")}));
    // The dividers follow the first two blocks: none after the last.
    const QList<QFrame*> dividers = sheet.findChildren<QFrame*>(QStringLiteral("projectDetail.divider"));
    // Stops the test on a wrong count, since the lines below index into the list.
    ASSERT_EQ(dividers.size(), 2);
    const QList<WrappingText*> names = sheet.findChildren<WrappingText*>(QStringLiteral("projectDetail.blockName"));
    // The positions come from the layout, which is applied at the latest when the sheet is shown;
    // compared earlier, they could still be the initial ones.
    sheet.show();
    // The second divider lies above the third name and the first divider below the first name,
    // which leaves no divider for the end of the list.
    EXPECT_LT(dividers[1]->y(), names[2]->y());
    EXPECT_GT(dividers[0]->y(), names[0]->y());

    // Runs all four pairs of manager and language, because the texts of the empty web sheet do not
    // all react to the language.
    for (const WebPackageManager manager : {WebPackageManager::unknown, WebPackageManager::npm}) {
        for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
            AppPreferences::shared().setLanguage(language);
            WebProjectDetailSheet empty(detailSheetWebProject({}, manager));
            // "Unknown" is expected in both languages, unlike the empty texts checked next, which
            // go through localizedString.
            EXPECT_EQ(detailSheetValue(empty, QStringLiteral("packageManager")),
                      manager == WebPackageManager::unknown ? QStringLiteral("Unknown") : QStringLiteral("npm"));
            EXPECT_EQ(detailSheetValue(empty, QStringLiteral("buildCommands")),
                      localizedString(QStringLiteral("No build commands found")));
            // The web sheet gives an empty section a widget of its own, so exactly one text is
            // expected here.
            EXPECT_EQ(detailSheetTexts(empty, QStringLiteral("projectDetail.sectionEmpty")),
                      QStringList{localizedString(QStringLiteral("No scripts found"))});
            EXPECT_EQ(detailSheetDividers(empty), 0);
        }
    }
}

TEST_F(ProjectDetailSheetTest, DividersFollowEveryBlockButOneNamedLikeTheLast)
{
    // The number of dividers is written out for each case and not computed, so the test does not
    // repeat the rule it checks.
    struct Case {
        const char* name;
        QStringList blocks;
        qsizetype dividers;
    };
    // In the last case the first ":lib" gets no divider because its name equals the last one,
    // ":app" gets one, and the closing ":lib" gets none, which makes 1. Three different names give
    // 2.
    const Case cases[] = {
        {"no blocks", {}, 0},
        {"one block", {QStringLiteral(":app")}, 0},
        {"three blocks", {QStringLiteral(":app"), QStringLiteral(":lib"), QStringLiteral(":wear")}, 2},
        // Items are told apart by name: a repeat of the last name is taken for the last.
        {"the last name repeated", {QStringLiteral(":lib"), QStringLiteral(":app"), QStringLiteral(":lib")}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<AndroidBuildModule> modules;
        for (const QString& name : c.blocks)
            modules.append({name, {QStringLiteral("assembleDebug")}});
        AndroidProjectDetailSheet sheet(detailSheetAndroidProject(modules));
        EXPECT_EQ(detailSheetDividers(sheet), c.dividers);
        // A repeated name costs a divider but not a block: three modules still make three block
        // names.
        EXPECT_EQ(sheet.findChildren<WrappingText*>(QStringLiteral("projectDetail.blockName")).size(), c.blocks.size());
    }
}

TEST_F(ProjectDetailSheetTest, StoredValuesShowAsPlainTextAndOnlyTheSelectableOnesCanBeSelected)
{
    // The markup is used for the module name, the task, the script name and the command, so every
    // stored text of a block is covered.
    AndroidProjectDetailSheet android(detailSheetAndroidProject({{detailSheetMarkup, {detailSheetMarkup}}}));
    WebProjectDetailSheet web(detailSheetWebProject({{detailSheetMarkup, detailSheetMarkup}}));
    for (QWidget* sheet : {static_cast<QWidget*>(&android), static_cast<QWidget*>(&web)}) {
        // QLabel::text() returns the source string whether or not it is drawn as rich text, so
        // comparing texts would prove nothing here; the format has to be checked.
        for (QLabel* label : sheet->findChildren<QLabel*>()) {
            // Labels without the markup may have any format; only those that hold a stored text
            // are held to plain text.
            if (label->text().contains(QLatin1Char('<'))) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << qPrintable(label->objectName());
            }
        }
        EXPECT_EQ(detailSheetTexts(*sheet, QStringLiteral("projectDetail.blockName")), QStringList{detailSheetMarkup});
        EXPECT_EQ(detailSheetTexts(*sheet, QStringLiteral("projectDetail.blockEntries")), QStringList{detailSheetMarkup});
    }

    // Lists the rows of one kind of sheet by their short ids, split into those whose text the user
    // can select and those where it stays fixed.
    struct Case {
        const char* kind;
        QWidget* sheet;
        QStringList selectable;
        QStringList fixed;
    };
    // Has no schemes, so its destination row shows the empty text and is still expected to be
    // selectable, other than the empty caption inside a scheme block.
    MacProjectDetailSheet mac(detailSheetMacProject({}));
    // The path is the row that differs most: it slides in the Xcode sheet and cannot be selected,
    // while the Android and web sheets show it in a label that allows selection. The package
    // manager and the date are fixed.
    const Case cases[] = {
        {"xcode", &mac, {"project", "projectFile", "destination"}, {"projectPath", "addedAt"}},
        {"android", &android, {"project", "projectRoot", "modules", "projectPath"}, {"addedAt"}},
        {"web", &web, {"project", "projectRoot", "buildCommands", "projectPath"}, {"packageManager", "addedAt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        for (const QString& id : c.selectable)
            EXPECT_TRUE(detailSheetSelectable(testsupport::findByName(c.sheet, QStringLiteral("projectDetail.") + id)))
                << qPrintable(id);
        for (const QString& id : c.fixed)
            EXPECT_FALSE(detailSheetSelectable(testsupport::findByName(c.sheet, QStringLiteral("projectDetail.") + id)))
                << qPrintable(id);
    }
}

TEST_F(ProjectDetailSheetTest, TheSheetKeepsItsWidthGrowsWithItsContentAndNeverScrolls)
{
    // Twelve schemes with two destinations each make the sheet much taller than an empty one,
    // which is where a scroll area would be tempting.
    QList<XcodeScheme> many;
    for (int i = 0; i < 12; ++i)
        many << detailSheetScheme(QStringLiteral("Scheme %1").arg(i), {QStringLiteral("iPhone"), QStringLiteral("Mac")});
    // Only the two texts that can wrap are lengthened; the schemes stay as they are.
    MacProject longNames = detailSheetMacProject(many);
    longNames.codexProjectName = QStringLiteral("Northwind Traders customer storefront and the back office tools of "
                                                "the warehouse team, all in one workspace");
    // One word wider than the value column.
    longNames.projectFileName = QStringLiteral("NorthwindTradersCustomerStorefrontAndWarehouseBackOfficeToolsForTheWholeTeam"
                                               ".xcodeproj");
    // Holds a builder instead of a sheet, so that each sheet is made inside its own loop pass and
    // destroyed at the end of it.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ProjectDetailSheet>()> build;
        int width;
    };
    // The empty Xcode sheet has to stay first: its height is the measure for the sheet with many
    // schemes. The web sheet is the one with the larger width, 680 against 620.
    const Case cases[] = {
        {"xcode, nothing scanned", [] { return std::make_unique<MacProjectDetailSheet>(detailSheetMacProject({})); }, 620},
        {"xcode, many schemes and a long name", [&] { return std::make_unique<MacProjectDetailSheet>(longNames); }, 620},
        {"android", [] { return std::make_unique<AndroidProjectDetailSheet>(detailSheetAndroidProject({})); }, 620},
        {"web", [] { return std::make_unique<WebProjectDetailSheet>(detailSheetWebProject(detailSheetThreeScripts)); }, 680},
    };
    // Zero means that no height has been measured yet.
    int emptyHeight = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ProjectDetailSheet> sheet = c.build();
        // The sizes below are read only after the sheet is on screen, when its layout has been
        // applied.
        ASSERT_TRUE(testsupport::showAndWait(sheet.get()));
        EXPECT_EQ(sheet->width(), c.width);
        EXPECT_TRUE(sheet->findChildren<QScrollArea*>().isEmpty());
        EXPECT_EQ(testsupport::layoutProblems(*sheet), QStringList{});
        // Every wrapped text has the height of all its lines, and every value stays inside the
        // margins.
        for (WrappingText* text : sheet->findChildren<WrappingText*>())
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << qPrintable(text->text());
        // The pattern matches the prefix shared by the named widgets of the sheet, whatever their
        // type.
        for (QWidget* value : sheet->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^projectDetail\\.")))) {
            // geometry() is relative to the parent, so only direct children of the sheet can be
            // compared with the sheet's own width.
            if (value->isVisible() && value->parentWidget() == sheet.get()) {
                EXPECT_LE(value->geometry().right(), c.width - ProjectDetailSheet::margin) << qPrintable(value->objectName());
            }
        }
        if (emptyHeight == 0) {
            // Reached in the first pass only, as a sheet on screen has a height above zero.
            emptyHeight = sheet->height();
        } else if (qobject_cast<MacProjectDetailSheet*>(sheet.get())) {
            // Asks for more than 240 pixels over the empty sheet, that is more than 20 for each of
            // the 12 schemes. The cast leaves the Android and web sheets out, whose height says
            // nothing about this.
            EXPECT_GT(sheet->height(), emptyHeight + 12 * 20);
        }
    }
}

TEST_F(ProjectDetailSheetTest, TheAndroidAndWebPathsCutAtTheirEndOverTwoLinesAndCopyWhole)
{
    // The folder name has 22 characters, so the path comes to 14 + 12 × 22 + 10 = 288, far more
    // than two lines of the value column hold.
    WebProject project = detailSheetWebProject({});
    project.projectPath = QStringLiteral("/home/someone/") + QStringLiteral("very-long-folder-name/").repeated(12)
        + QStringLiteral("storefront");
    WebProjectDetailSheet sheet(project);
    ASSERT_TRUE(testsupport::showAndWait(&sheet));
    auto* path = testsupport::findByName<TwoLineElidedLabel>(&sheet, QStringLiteral("projectDetail.projectPath"));
    ASSERT_NE(path, nullptr);
    // shownText() is the text after cutting, with a line break between the two lines; fullText()
    // would return the path unchanged.
    const QStringList lines = path->shownText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << qPrintable(path->shownText());
    // U+2026 is the ellipsis. It has to end the second line, and the next check makes sure that
    // the first line is an unchanged beginning of the path.
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    EXPECT_TRUE(project.projectPath.startsWith(lines[0]));
    // Emptied first, so that a path left from an earlier copy cannot make the check pass.
    QGuiApplication::clipboard()->clear();
    // Nothing has been selected, and the copy must still be the whole path and not the two lines
    // on show.
    testsupport::pressKey(path, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), project.projectPath);
}

TEST_F(ProjectDetailSheetTest, TheAndroidAndWebPathsStandLevelWithTheirLabelsAndTakeOnlyTheirLines)
{
    // One path that fits on a single line and one that needs both, so the height is checked for
    // each number of lines.
    const QString shortPath = QStringLiteral("/srv/site");
    const QString longPath = QStringLiteral("/home/someone/") + QStringLiteral("very-long-folder-name/").repeated(12);
    for (const QString& path : {shortPath, longPath}) {
        AndroidProject android = detailSheetAndroidProject({});
        android.projectPath = path;
        WebProject web = detailSheetWebProject({});
        web.projectPath = path;
        // Both sheets are held as QWidget because the checks need nothing specific to either of
        // them.
        std::unique_ptr<QWidget> sheets[] = {std::make_unique<AndroidProjectDetailSheet>(android),
                                             std::make_unique<WebProjectDetailSheet>(web)};
        for (const std::unique_ptr<QWidget>& sheet : sheets) {
            SCOPED_TRACE(sheet->metaObject()->className());
            ASSERT_TRUE(testsupport::showAndWait(sheet.get()));
            auto* label = testsupport::findByName<QLabel>(sheet.get(), QStringLiteral("projectDetail.label.projectPath"));
            auto* value = testsupport::findByName<TwoLineElidedLabel>(sheet.get(), QStringLiteral("projectDetail.projectPath"));
            ASSERT_NE(label, nullptr);
            ASSERT_NE(value, nullptr);
            // The label's line and the value's first line share their baseline.
            const auto baseline = [&](const QLabel& text) {
                // The first baseline lies one font ascent below the top of the contents, provided
                // the text starts at the top. Mapping into the sheet makes the two labels
                // comparable even if their parents or margins differ.
                return text.mapTo(sheet.get(), QPoint(0, text.contentsRect().top() + text.fontMetrics().ascent())).y();
            };
            // One pixel of difference is accepted, as fonts and rows are placed on whole pixels.
            EXPECT_NEAR(baseline(*label), baseline(*value), 1) << qPrintable(path);
            // As tall as the lines it shows: no empty line under a path that fits on one, before
            // the next row.
            const int lines = path == shortPath ? 1 : 2;
            // With a line spacing of 18, for example, the short path takes 18 pixels and the long
            // one 36. The contents rectangle leaves the margins out of the sum.
            EXPECT_EQ(value->contentsRect().height(), lines * value->fontMetrics().lineSpacing()) << qPrintable(path);
            auto* next = testsupport::findByName<QLabel>(sheet.get(), QStringLiteral("projectDetail.label.addedAt"));
            ASSERT_NE(next, nullptr);
            // bottom() of a QRect is its last row of pixels, so one is added to get the first row
            // below the text.
            const int below = value->mapTo(sheet.get(), QPoint(0, value->contentsRect().bottom() + 1)).y();
            // The distance from there to the next label may be the row spacing and one pixel of
            // rounding, which an empty second line would exceed.
            EXPECT_LE(next->mapTo(sheet.get(), QPoint(0, 0)).y() - below, ProjectDetailSheet::rowSpacing + 1) << qPrintable(path);
        }
    }
}

TEST_F(ProjectDetailSheetTest, TheXcodePathSlidesOnOneLineAfterTheWait)
{
    MacProjectDetailSheet sheet(detailSheetMacProject({}));
    ASSERT_TRUE(testsupport::showAndWait(&sheet));
    auto* path = testsupport::findByName<MarqueeText>(&sheet, QStringLiteral("projectDetail.projectPath"));
    ASSERT_NE(path, nullptr);
    // One strip high means that the path stays on a single line however long it is.
    EXPECT_EQ(path->height(), MarqueeText::stripHeight);
    // The condition for sliding: the text is wider than the widget that shows it.
    EXPECT_LT(path->width(), path->textWidth());
    // The offset falls below zero when the text has moved to the left. The 10 ms wait set by the
    // fixture keeps this from taking the normal pause.
    EXPECT_TRUE(testsupport::waitUntil([&] { return path->isMarqueeActive() && path->offset() < 0; }));
}

TEST_F(ProjectDetailSheetTest, FixedTextsAndTheDateFollowTheAppLanguageWhileStoredTextsStayAsStored)
{
    // Expected texts for one language, written out so that a wrong translation cannot match
    // itself.
    struct Case {
        AppLanguage language;
        QString title;
        QString pathLabel;
        QString date;
        QString done;
    };
    const Case cases[] = {
        {AppLanguage::english, QStringLiteral("Web Project Details"), QStringLiteral("Project Path"),
         QStringLiteral("Mar 5, 2025 at 12:00 PM"), QStringLiteral("Done")},
        {AppLanguage::simplifiedChinese, QStringLiteral("Web 项目详情"), QStringLiteral("项目路径"),
         QStringLiteral("2025年3月5日 12:00"), QStringLiteral("完成")},
    };
    for (const Case& c : cases) {
        // Set before the sheet of this pass is constructed, so its texts and its date are made in
        // that language.
        AppPreferences::shared().setLanguage(c.language);
        WebProjectDetailSheet sheet(detailSheetWebProject(detailSheetThreeScripts));
        EXPECT_EQ(detailSheetTexts(sheet, QStringLiteral("projectDetail.title")), QStringList{c.title});
        EXPECT_EQ(detailSheetTexts(sheet, QStringLiteral("projectDetail.label.projectPath")), QStringList{c.pathLabel});
        EXPECT_EQ(detailSheetValue(sheet, QStringLiteral("addedAt")), c.date);
        // The literal above fixes the format itself; this line ties the sheet to the shared
        // formatter and the locale of the app.
        EXPECT_EQ(detailSheetValue(sheet, QStringLiteral("addedAt")),
                  DisplayFormat::abbreviatedDateTime(detailSheetAddedAt, appLocale()));
        EXPECT_EQ(sheet.doneButton()->text(), c.done);
        EXPECT_EQ(detailSheetTexts(sheet, QStringLiteral("projectDetail.blockName")),
                  (QStringList{QStringLiteral("build"), QStringLiteral("build:prod"), QStringLiteral("dev")}));
    }

    AppPreferences::shared().setLanguage(AppLanguage::simplifiedChinese);
    MacProjectDetailSheet mac(detailSheetMacProject({detailSheetScheme(QStringLiteral("Northwind"), {})}));
    // The Xcode sheet translates its empty text both in the summary and in the block, while the
    // Android sheet keeps its own in English. The scheme name stays as stored.
    EXPECT_EQ(detailSheetValue(mac, QStringLiteral("destination")), QStringLiteral("未找到运行目标"));
    EXPECT_EQ(detailSheetTexts(mac, QStringLiteral("projectDetail.blockEntries")), QStringList{QStringLiteral("未找到运行目标")});
    EXPECT_EQ(detailSheetTexts(mac, QStringLiteral("projectDetail.blockName")), QStringList{QStringLiteral("Northwind")});
    // Comes last, after sheets in both languages have looked up their texts, so that a key without
    // a translation would be on the list by now.
    EXPECT_EQ(missingStringKeys(), QList<MissingStringKey>{});
}

TEST_F(ProjectDetailSheetTest, DoneClosesTheSheetByClickAndBySpaceAfterTabbingToIt)
{
    for (const bool byKeyboard : {false, true}) {
        SCOPED_TRACE(byKeyboard ? "space" : "click");
        QWidget window;
        window.resize(800, 600);
        ASSERT_TRUE(testsupport::showAndWait(&window));
        // The window owns the sheet and deletes it at the end of the pass. The sheet is still read
        // after it has closed, so it must not delete itself on closing.
        auto* sheet = new MacProjectDetailSheet(detailSheetMacProject({}), &window);
        // Attached before the sheet opens, so that no finished signal is missed.
        QSignalSpy finished(sheet, &QDialog::finished);
        sheet->open();
        // Keyboard focus belongs to the active window, so a Tab sent earlier might not move the
        // focus inside the sheet.
        ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == sheet; }));
        if (byKeyboard) {
            QWidget* focus = nullptr;
            // Starts from null, so at least one Tab is sent even if the button already has the
            // focus. The limit of ten ends the loop when the button cannot be reached, and the
            // assertion below then fails.
            for (int i = 0; i < 10 && focus != sheet->doneButton(); ++i) {
                // Falls back to the sheet itself while no widget has the focus.
                testsupport::pressKey(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, Qt::Key_Tab);
                focus = QApplication::focusWidget();
            }
            ASSERT_EQ(focus, sheet->doneButton());
            testsupport::pressKey(focus, Qt::Key_Space);
        } else {
            testsupport::click(sheet->doneButton());
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return !sheet->isVisible(); }));
        // One signal exactly: a single click or key press must not finish the dialog twice.
        EXPECT_EQ(finished.size(), 1);
        // Return presses nothing: the button is no default.
        EXPECT_FALSE(sheet->doneButton()->isDefault());
    }
}

TEST_F(ProjectDetailSheetTest, Screenshots)
{
    QList<XcodeScheme> schemes;
    for (const QString& name : {QStringLiteral("Northwind"), QStringLiteral("Northwind Staging"),
                                QStringLiteral("Northwind Widgets"), QStringLiteral("Northwind Watch"),
                                QStringLiteral("Northwind Tests")}) {
        // The last scheme gets no destinations, so the picture shows the empty caption next to
        // filled blocks.
        schemes << detailSheetScheme(name, name == QLatin1String("Northwind Tests")
                                               ? QStringList{}
                                               : QStringList{QStringLiteral("iPhone"), QStringLiteral("iPad"),
                                                             QStringLiteral("Mac")});
    }
    // One module has no tasks, for the same reason as the scheme without destinations.
    QList<AndroidBuildModule> modules{
        {QStringLiteral(":app"), {QStringLiteral("assembleDebug"), QStringLiteral("assembleRelease"),
                                  QStringLiteral("bundleRelease")}},
        {QStringLiteral(":wear"), {QStringLiteral("assembleDebug"), QStringLiteral("assembleRelease")}},
        {QStringLiteral(":feature:checkout"), {}},
        {QStringLiteral(":benchmark"), {QStringLiteral("assembleBenchmark")}},
    };
    // A copy: appending to it leaves the shared list of three scripts unchanged for the other
    // tests.
    QList<WebProjectScript> scripts = detailSheetThreeScripts;
    scripts << WebProjectScript{QStringLiteral("export"), QStringLiteral("next export --outdir dist/static")}
            << WebProjectScript{QStringLiteral("lint"), QStringLiteral("eslint . --ext .ts,.tsx --max-warnings 0")}
            << WebProjectScript{QStringLiteral("test"), QStringLiteral("vitest run --coverage")};
    WebProject web = detailSheetWebProject(scripts);
    web.projectPath = QStringLiteral("/home/someone/") + QStringLiteral("very-long-folder-name/").repeated(10)
        + QStringLiteral("storefront");

    // Passes a builder on to takeScreenshots, which decides when a sheet is made, so each builder
    // has to return a complete new sheet whenever it is called.
    struct Shot {
        QString name;
        std::function<std::unique_ptr<QWidget>()> build;
    };
    const Shot shots[] = {
        {QStringLiteral("project-detail-xcode"),
         [&] {
             // Made anew in each call, so the captured schemes stay untouched and repeated calls
             // give the same content.
             MacProject project = detailSheetMacProject(schemes);
             project.codexProjectName = QStringLiteral("Northwind Traders storefront, back office and warehouse tools");
             project.projectFileName =
                 QStringLiteral("NorthwindTradersCustomerStorefrontAndWarehouseBackOfficeToolsForTheWholeTeam.xcodeproj");
             return std::make_unique<MacProjectDetailSheet>(project);
         }},
        {QStringLiteral("project-detail-xcode-empty"),
         [] { return std::make_unique<MacProjectDetailSheet>(detailSheetMacProject({})); }},
        {QStringLiteral("project-detail-android"),
         [&] { return std::make_unique<AndroidProjectDetailSheet>(detailSheetAndroidProject(modules)); }},
        {QStringLiteral("project-detail-android-empty"),
         [] { return std::make_unique<AndroidProjectDetailSheet>(detailSheetAndroidProject({})); }},
        {QStringLiteral("project-detail-android-short-path"),
         [] {
             // Shows the path row with a single line, beside the long default path of the other
             // Android pictures.
             AndroidProject project = detailSheetAndroidProject({});
             project.projectPath = QStringLiteral("/srv/northwind-android");
             return std::make_unique<AndroidProjectDetailSheet>(project);
         }},
        {QStringLiteral("project-detail-web"), [&] { return std::make_unique<WebProjectDetailSheet>(web); }},
        {QStringLiteral("project-detail-web-empty"),
         [] { return std::make_unique<WebProjectDetailSheet>(detailSheetWebProject({}, WebPackageManager::unknown)); }},
    };
    // An empty list is the expected result, and a shot that fails does not keep the later ones
    // from being taken.
    for (const Shot& shot : shots)
        EXPECT_EQ(testsupport::takeScreenshots(shot.name, shot.build), QStringList{}) << qPrintable(shot.name);
}

} // namespace
