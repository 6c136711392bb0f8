/*
 * Exercises the dialog that picks which Codex project an Xcode project is associated with: its
 * starting selection, its picker, its two buttons and the text shown for an empty list. The tests
 * build sheets through the fixture, whose callback appends every confirmed project to one list, so
 * that list tells whether a sheet confirmed and with what. Projects are told apart by id, since
 * names may repeat. Texts are matched literally, so the language has to be English before a sheet
 * is made.
 */
#include "core/preferences/AppPreferences.h"
#include "ui/environment/sheets/CodexProjectEditSheet.h"

#include "support/CleanPreferencesTest.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Every call draws a fresh id, so two projects made from "shop" share the name and the path
// /codex/shop but still differ.
CodexProject codexProjectEditSheetProject(const QString& name)
{
    CodexProject project;
    project.id = QUuid::createUuid();
    project.name = name;
    project.canonicalPath = QStringLiteral("/codex/") + name;
    return project;
}

class CodexProjectEditSheetTest : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        // The base goes first, so nothing it does to the preferences can undo the language chosen
        // next.
        CleanPreferencesTest::SetUp();
        AppPreferences::shared().setLanguage(AppLanguage::english);
    }

    // A sheet over `projects` for a project associated with `current`, recording what it confirms.
    std::unique_ptr<CodexProjectEditSheet> makeSheet(const QList<CodexProject>& projects, const QString& current)
    {
        // The callback captures the fixture, so a sheet must not outlive it; the tests hold theirs
        // in locals, which go first.
        auto sheet = std::make_unique<CodexProjectEditSheet>(
            QStringLiteral("App.xcodeproj"), QStringLiteral("/work/App.xcodeproj"), projects, current,
            [this](const CodexProject& project) { confirmed.append(project); });
        return sheet;
    }

    // Starts empty for each test, because gtest builds a new fixture every time.
    QList<CodexProject> confirmed;
};

TEST_F(CodexProjectEditSheetTest, StartsOnTheFirstProjectNamedExactlyLikeTheAssociation)
{
    const CodexProject shopA = codexProjectEditSheetProject(QStringLiteral("shop"));
    const CodexProject other = codexProjectEditSheetProject(QStringLiteral("Shop"));
    const CodexProject shopB = codexProjectEditSheetProject(QStringLiteral("shop"));
    // `expected` without a value means the sheet starts on the placeholder; `name` only labels a
    // failure.
    struct Case {
        const char* name;
        QList<CodexProject> projects;
        QString current;
        std::optional<QUuid> expected;
    };
    // shopB is listed ahead of shopA, though it was created later, so expecting its id shows that
    // list order decides. The empty-name case offers a project whose name is empty too, and still
    // nothing may be selected.
    const QList<Case> cases{
        {"no match", {other}, QStringLiteral("shop"), std::nullopt},
        {"case matters", {other, shopA}, QStringLiteral("shop"), shopA.id},
        {"empty name", {shopA, codexProjectEditSheetProject(QString())}, QString(), std::nullopt},
        {"empty list", {}, QStringLiteral("shop"), std::nullopt},
        {"two with the same name: the first", {other, shopB, shopA}, QStringLiteral("shop"), shopB.id},
        {"no trimming", {shopA}, QStringLiteral("shop "), std::nullopt},
    };
    for (const Case& test : cases) {
        // The rule is checked on its own and then through a built sheet, which has to start with
        // the same result.
        EXPECT_EQ(CodexProjectEditSheet::initialSelection(test.projects, test.current), test.expected) << test.name;
        auto sheet = makeSheet(test.projects, test.current);
        EXPECT_EQ(sheet->selectedProjectID(), test.expected) << test.name;
        EXPECT_EQ(sheet->confirmButton()->isEnabled(), test.expected.has_value()) << test.name;
        // The empty list is left out, since the picker is hidden in that case.
        if (!test.projects.isEmpty() && !test.expected) {
            EXPECT_EQ(sheet->picker()->currentText(), QStringLiteral("Select Project")) << test.name;
        }
    }
}

TEST_F(CodexProjectEditSheetTest, OffersEveryProjectInOrderAndConfirmsTheChosenOneBeforeClosing)
{
    const CodexProject first = codexProjectEditSheetProject(QStringLiteral("shop"));
    const CodexProject second = codexProjectEditSheetProject(QStringLiteral("<b>blog</b>"));
    const CodexProject twin = codexProjectEditSheetProject(QStringLiteral("shop"));
    auto sheet = makeSheet({first, second, twin}, QStringLiteral("shop"));
    ASSERT_TRUE(testsupport::showAndWait(sheet.get()));
    EXPECT_EQ(sheet->width(), 520);
    QStringList options;
    // The placeholder takes index 0, so project n of the list sits at index n, counting from one:
    // the twin, third in the list, is at index 3.
    for (int index = 0; index < sheet->picker()->count(); ++index)
        options << sheet->picker()->itemText(index);
    EXPECT_EQ(options, (QStringList{"Select Project", "shop", "<b>blog</b>", "shop"}));
    EXPECT_FALSE(sheet->emptyText()->isVisible());

    // Back to none disables Confirm; the twin is passed on as itself.
    sheet->picker()->setCurrentIndex(0);
    EXPECT_FALSE(sheet->selectedProjectID());
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    sheet->picker()->setCurrentIndex(3);
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    bool closedBeforeConfirm = false;
    // Looks at the list at the moment the dialog finishes: still empty would mean it closed ahead
    // of the callback. The flag also stays false if the dialog never finishes, which the
    // visibility check at the end rules out.
    QObject::connect(sheet.get(), &QDialog::finished, sheet.get(), [&] { closedBeforeConfirm = confirmed.isEmpty(); });
    testsupport::click(sheet->confirmButton());
    ASSERT_EQ(confirmed.size(), 1);
    // Only the id can show this is the twin, as the first project has the same name and path.
    EXPECT_EQ(confirmed.first().id, twin.id);
    EXPECT_FALSE(closedBeforeConfirm);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(CodexProjectEditSheetTest, ConfirmingTheCurrentAssociationStillConfirmsAndCancelNever)
{
    const CodexProject shop = codexProjectEditSheetProject(QStringLiteral("shop"));
    auto cancelled = makeSheet({shop}, QStringLiteral("shop"));
    ASSERT_TRUE(testsupport::showAndWait(cancelled.get()));
    testsupport::click(cancelled->cancelButton());
    EXPECT_FALSE(cancelled->isVisible());
    EXPECT_TRUE(confirmed.isEmpty());

    // Both sheets report into the same list, which was just seen to be empty, so the one entry
    // below comes from this sheet.
    auto kept = makeSheet({shop}, QStringLiteral("shop"));
    ASSERT_TRUE(testsupport::showAndWait(kept.get()));
    testsupport::click(kept->confirmButton());
    ASSERT_EQ(confirmed.size(), 1);
    EXPECT_EQ(confirmed.first().id, shop.id);
    EXPECT_FALSE(kept->isVisible());
}

TEST_F(CodexProjectEditSheetTest, ASelectionNoLongerOfferedConfirmsNothingAndStaysOpen)
{
    const CodexProject shop = codexProjectEditSheetProject(QStringLiteral("shop"));
    const CodexProject blog = codexProjectEditSheetProject(QStringLiteral("blog"));
    auto sheet = makeSheet({shop, blog}, QStringLiteral("shop"));
    ASSERT_TRUE(testsupport::showAndWait(sheet.get()));
    // Takes the selected project out of the offer while the sheet is open; the selection keeps its
    // id all the same.
    sheet->setCodexProjects({blog});
    EXPECT_EQ(sheet->selectedProjectID(), shop.id);
    // Called directly as well as by the button, because a click on a disabled button would never
    // reach the check inside.
    sheet->confirm();
    testsupport::click(sheet->confirmButton());
    EXPECT_TRUE(confirmed.isEmpty());
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(CodexProjectEditSheetTest, WithoutCodexProjectsATextStandsInForThePicker)
{
    auto sheet = makeSheet({}, QStringLiteral("shop"));
    ASSERT_TRUE(testsupport::showAndWait(sheet.get()));
    EXPECT_TRUE(sheet->emptyText()->isVisible());
    EXPECT_EQ(sheet->emptyText()->text(), QStringLiteral("No Codex projects found. Add a workspace directory first."));
    EXPECT_FALSE(sheet->picker()->isVisible());
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    // Cancel has to work without any project to choose, or the sheet could not be left by its
    // buttons.
    testsupport::click(sheet->cancelButton());
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(confirmed.isEmpty());
}

} // namespace
