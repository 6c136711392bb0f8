/*
 * Tests the sheet that gives each scanned project its Codex project before the import. The choices
 * live in the view model's batch candidates, not in the sheet: a pick is written there at once,
 * and a write from elsewhere shows in the pickers. The tests therefore set candidates, open the
 * sheet, pick by mouse or key, and read both the candidates and the state of Confirm. Because
 * every pick is stored straight away, Cancel closes the sheet without undoing any.
 */
#include "ui/environment/flows/ProjectFlowTestSupport.h"

#include "ui/environment/sheets/BatchProjectAssociationSheet.h"
#include "ui/environment/sheets/CodexProjectPicker.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/FlagPresenter.h"

#include "support/CleanPreferencesTest.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace batch_association_sheet_test {

using pvmtest::codexProjectNamed;
using projectflowtest::ScriptedTabs;
using Row = BatchProjectAssociationSheet::Row;

// Sets English on top of clean preferences, as the sheet's texts are compared literally.
class BatchProjectAssociationSheetTest : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        CleanPreferencesTest::SetUp();
        projectflowtest::useLanguage(AppLanguage::english);
    }
};

// The two optional values come in a different order than in the struct: here isAlreadyAdded is
// before codexProjectID, there it is after it. Each call makes a new id, so candidates with the
// same path still count as different ones.
BatchAndroidProjectCandidate sheetTestCandidate(const QString& path, bool isAlreadyAdded = false,
                                                std::optional<QUuid> codexProjectID = std::nullopt)
{
    return BatchAndroidProjectCandidate{QUuid::createUuid(), path, codexProjectID, isAlreadyAdded};
}

// The labels a picker offers, in order.
QStringList sheetTestOptions(const QComboBox& picker)
{
    QStringList labels;
    for (int index = 0; index < picker.count(); ++index)
        labels << picker.itemText(index);
    return labels;
}

// Picks an option with the mouse: opens the picker's list and clicks the option's line. An open
// list ignores a release for a double-click interval after it opened (a press that opened it
// must not choose too); the interval is set to nothing meanwhile, so the click counts at once.
void sheetTestPickWithMouse(QComboBox* picker, int index)
{
    QStyleHints* hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    hints->setMouseDoubleClickInterval(0);
    // Restored by a guard because the ASSERTs below return early, and the interval is shared by
    // the whole application; a zero left behind would reach the tests that run later.
    const auto restore = qScopeGuard([&] { hints->setMouseDoubleClickInterval(interval); });
    testsupport::click(picker);
    QAbstractItemView* list = picker->view();
    // The line's rectangle is asked for only once the list is visible and laid out; before that it
    // may be empty or out of date.
    ASSERT_TRUE(testsupport::waitUntil([&] { return list->isVisible(); }));
    const QRect line = list->visualRect(list->model()->index(index, 0));
    // The list's own zero-length wait runs out, then the pointer moves onto the line and clicks.
    QCoreApplication::processEvents();
    // The events go to the viewport, since that is the widget of an item view that receives the
    // mouse, and visualRect() is in its coordinates.
    QTest::mouseMove(list->viewport(), line.center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, line.center());
    // The closed list is the sign that the click was taken as a choice. A failure here ends this
    // helper only; the calling test goes on.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !list->isVisible(); }));
}

// Tests the rule by itself, without a sheet: one row that is not yet added and has some Codex id
// is enough. Whether that id belongs to an offered project plays no part.
TEST_F(BatchProjectAssociationSheetTest, ConfirmIsEnabledByTheFirstNewCandidateWithACodexProjectChosen)
{
    const QUuid chosen = QUuid::createUuid();
    struct Case {
        const char* name;
        QList<Row> candidates;
        bool enabled;
    };
    // A Row reads as its id, its path, the chosen Codex id and whether it was already added.
    const Case cases[] = {
        {"empty list", {}, false},
        {"new without a choice", {Row{QUuid::createUuid(), "/p/a", std::nullopt, false}}, false},
        {"new with a choice", {Row{QUuid::createUuid(), "/p/a", chosen, false}}, true},
        {"added without a choice", {Row{QUuid::createUuid(), "/p/a", std::nullopt, true}}, false},
        {"added with a choice never counts", {Row{QUuid::createUuid(), "/p/a", chosen, true}}, false},
        {"one chosen among new ones is enough",
         {Row{QUuid::createUuid(), "/p/a", std::nullopt, false}, Row{QUuid::createUuid(), "/p/b", chosen, false},
          Row{QUuid::createUuid(), "/p/c", std::nullopt, false}},
         true},
        {"added rows are walked past",
         {Row{QUuid::createUuid(), "/p/a", chosen, true}, Row{QUuid::createUuid(), "/p/b", chosen, false}},
         true},
        {"an id that no offered project has still counts", {Row{QUuid::createUuid(), "/p/a", QUuid::createUuid(), false}},
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isBatchConfirmEnabled(c.candidates), c.enabled) << c.name;
}

// Follows one sheet through its life: its first state, picks by mouse and by key, writes from the
// view model, and a new scan's list. After each step the candidates, the pickers and Confirm have
// to agree.
TEST_F(BatchProjectAssociationSheetTest, PickersWriteTheWholeListBackAndConfirmFollowsEveryChange)
{
    // Declared before the sheet, so the view model is still there when the sheet is destroyed.
    ScriptedTabs tabs;
    const CodexProject alpha = codexProjectNamed(QStringLiteral("alpha"));
    const CodexProject twinOne = codexProjectNamed(QStringLiteral("twin"));
    const CodexProject twinTwo = codexProjectNamed(QStringLiteral("twin"));
    // The slash at the end of the third path is there on purpose: the row must still be named
    // "second", not left blank.
    tabs.android.setBatchCandidates({sheetTestCandidate(QStringLiteral("/work/stored"), true),
                                     sheetTestCandidate(QStringLiteral("/work/first")),
                                     sheetTestCandidate(QStringLiteral("/work/second/"))});
    // Counts runs of the confirm action. It has to stay at zero to the end, since no pick or
    // redraw may set off the import.
    int confirmed = 0;
    BatchProjectAssociationSheet sheet(EnvironmentTarget::android, tabs.android, {alpha, twinOne, twinTwo},
                                       [&] { ++confirmed; });
    ASSERT_TRUE(testsupport::showAndWait(&sheet));
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_GE(sheet.minimumWidth(), 620);
    EXPECT_GE(sheet.minimumHeight(), 420);
    EXPECT_EQ(testsupport::findByName<QLabel>(&sheet, QStringLiteral("batchSheet.title"))->text(),
              QStringLiteral("Associate Android Projects"));
    EXPECT_EQ(testsupport::findByName<QLabel>(&sheet, QStringLiteral("batchSheet.subtitle"))->text(),
              QStringLiteral("Select the Codex project for each Android project to import."));

    // A fresh sheet: the stored row says so and has no picker; every picker on "Select Project".
    const QList<QWidget*> rows = sheet.rowWidgets();
    ASSERT_EQ(rows.size(), 3);
    QStringList names;
    for (QWidget* row : rows)
        names << testsupport::findByName<ElidedLabel>(row, QStringLiteral("batchSheet.name"))->fullText();
    EXPECT_EQ(names, (QStringList{QStringLiteral("stored"), QStringLiteral("first"), QStringLiteral("second")}));
    // picker() counts rows, not pickers. Row 0 is already added and has none, so the two pickers
    // answer to 1 and 2.
    EXPECT_EQ(sheet.picker(0), nullptr);
    EXPECT_EQ(testsupport::findByName<QLabel>(rows[0], QStringLiteral("batchSheet.alreadyAdded"))->text(),
              QStringLiteral("Already Added"));
    QComboBox* first = sheet.picker(1);
    QComboBox* second = sheet.picker(2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(testsupport::findByAccessibleName<QComboBox>(rows[1], QStringLiteral("Codex Project")), first);
    EXPECT_EQ(first->width(), 180);
    // Names as they are, two of one name each with its own id.
    EXPECT_EQ(sheetTestOptions(*first), (QStringList{QStringLiteral("Select Project"), QStringLiteral("alpha"),
                                                     QStringLiteral("twin"), QStringLiteral("twin")}));
    // Entry 0 is "Select Project" and the Codex projects follow from 1, so the twins are at 2 and
    // 3. Their labels are equal; only the id stored with each entry tells them apart.
    EXPECT_EQ(first->itemData(2).value<QUuid>(), twinOne.id);
    EXPECT_EQ(first->itemData(3).value<QUuid>(), twinTwo.id);
    EXPECT_EQ(first->currentIndex(), 0);
    EXPECT_EQ(second->currentIndex(), 0);
    EXPECT_FALSE(sheet.confirmButton()->isEnabled());

    // The second of the two twins, by mouse: only that candidate changes, in the view model.
    sheetTestPickWithMouse(second, 3);
    EXPECT_EQ(tabs.android.batchCandidates()[2].codexProjectID, std::optional<QUuid>(twinTwo.id));
    // The whole candidate list is written back on a pick, so the row above is checked to have come
    // through without a choice.
    EXPECT_FALSE(tabs.android.batchCandidates()[1].codexProjectID.has_value());
    EXPECT_TRUE(sheet.confirmButton()->isEnabled());
    EXPECT_EQ(sheet.picker(2), second) << "a choice moves the picker, it does not rebuild the row";

    // By keyboard: down to alpha in the first row, then the second row back to "Select Project".
    first->setFocus(Qt::TabFocusReason);
    // On a closed picker the Down key moves the choice by one entry, here from 0 to alpha at 1,
    // and it is stored without any list being opened.
    testsupport::pressKey(first, Qt::Key_Down);
    EXPECT_EQ(tabs.android.batchCandidates()[1].codexProjectID, std::optional<QUuid>(alpha.id));
    second->setFocus(Qt::TabFocusReason);
    // Home jumps from entry 3 to entry 0, which has to clear the stored id, not store a null one.
    testsupport::pressKey(second, Qt::Key_Home);
    EXPECT_FALSE(tabs.android.batchCandidates()[2].codexProjectID.has_value());
    // Still enabled, because the first row keeps alpha; it takes the Up key below to remove the
    // last choice.
    EXPECT_TRUE(sheet.confirmButton()->isEnabled());
    testsupport::pressKey(first, Qt::Key_Up);
    EXPECT_FALSE(tabs.android.batchCandidates()[1].codexProjectID.has_value());
    EXPECT_FALSE(sheet.confirmButton()->isEnabled()) << "no choice is left";

    // Writes by the view model redraw the sheet: a choice shows in its picker, an id that no
    // offered project has shows no choice but still enables Confirm.
    QList<BatchAndroidProjectCandidate> candidates = tabs.android.batchCandidates();
    // Changes a copy and sets it as a whole. The candidates keep their ids and the rows stay,
    // which is why the picker held in "first" can still be read afterwards.
    candidates[1].codexProjectID = twinOne.id;
    tabs.android.setBatchCandidates(candidates);
    EXPECT_EQ(first->currentIndex(), 2);
    EXPECT_TRUE(sheet.confirmButton()->isEnabled());
    candidates[1].codexProjectID = QUuid::createUuid();
    tabs.android.setBatchCandidates(candidates);
    // Index -1 means that no entry is current. That differs from 0, the "Select Project" entry,
    // which stands for a candidate without an id.
    EXPECT_EQ(first->currentIndex(), -1);
    EXPECT_TRUE(sheet.confirmButton()->isEnabled());

    // A new list (the next scan) rebuilds the rows.
    tabs.android.setBatchCandidates({sheetTestCandidate(QStringLiteral("/work/other"))});
    // The rows have been replaced, so the widgets held in "rows", "first" and "second" must not be
    // used from here on; the sheet is asked again.
    ASSERT_EQ(sheet.rowWidgets().size(), 1);
    EXPECT_EQ(sheet.picker(0)->currentIndex(), 0);
    EXPECT_FALSE(sheet.confirmButton()->isEnabled());
    EXPECT_EQ(confirmed, 0);
}

// Covers the ways in which there is nothing to pick: no rows, rows without pickers, and pickers
// without projects. In each case Confirm has to stay disabled even after a key press on every
// picker.
TEST_F(BatchProjectAssociationSheetTest, NothingToChooseLeavesConfirmDisabled)
{
    const CodexProject alpha = codexProjectNamed(QStringLiteral("alpha"));
    struct Case {
        const char* name;
        QList<BatchAndroidProjectCandidate> candidates;
        QList<CodexProject> codexProjects;
        // The number of candidates not yet added, since only those rows get a picker: 0, 0 and 2
        // for the cases below.
        int pickers;
    };
    const Case cases[] = {
        {"no candidates", {}, {alpha}, 0},
        {"all already added, one even with an id",
         {sheetTestCandidate(QStringLiteral("/w/a"), true, alpha.id), sheetTestCandidate(QStringLiteral("/w/b"), true)},
         {alpha},
         0},
        {"no Codex projects", {sheetTestCandidate(QStringLiteral("/w/a")), sheetTestCandidate(QStringLiteral("/w/b"))}, {}, 2},
    };
    for (const Case& c : cases) {
        ScriptedTabs tabs;
        // Set before the sheet is made, so the rows checked are those of a sheet that opens on
        // this list.
        tabs.android.setBatchCandidates(c.candidates);
        BatchProjectAssociationSheet sheet(EnvironmentTarget::android, tabs.android, c.codexProjects, [] {});
        ASSERT_TRUE(testsupport::showAndWait(&sheet)) << c.name;
        EXPECT_EQ(sheet.rowWidgets().size(), c.candidates.size()) << c.name;
        EXPECT_EQ(sheet.findChildren<QComboBox*>().size(), c.pickers) << c.name;
        for (QComboBox* picker : sheet.findChildren<QComboBox*>()) {
            EXPECT_EQ(sheetTestOptions(*picker), QStringList{QStringLiteral("Select Project")}) << c.name;
            picker->setFocus(Qt::TabFocusReason);
            // With "Select Project" as the single entry, Down has nowhere to go, so no id may be
            // stored.
            testsupport::pressKey(picker, Qt::Key_Down);
        }
        EXPECT_FALSE(sheet.confirmButton()->isEnabled()) << c.name;
        for (QWidget* row : sheet.rowWidgets()) {
            // A row without a picker has to say why, by its "already added" label.
            if (!row->findChild<QComboBox*>()) {
                EXPECT_NE(row->findChild<QLabel*>(QStringLiteral("batchSheet.alreadyAdded")), nullptr) << c.name;
            }
        }
    }
}

// Runs once with Confirm and once with Cancel, on a sheet opened through the view model's flag. By
// the time the confirm action runs, the sheet must be hidden and the flag lowered, so that
// whatever the action shows next does not meet a sheet still open.
TEST_F(BatchProjectAssociationSheetTest, ConfirmClosesTheSheetBeforeItsActionAndCancelKeepsTheChoices)
{
    const CodexProject alpha = codexProjectNamed(QStringLiteral("alpha"));
    for (const bool confirming : {true, false}) {
        ScriptedTabs tabs;
        QWidget tab;
        tab.resize(700, 500);
        ASSERT_TRUE(testsupport::showAndWait(&tab));
        // Shown as the tab shows it: by the view model's flag.
        struct Seen {
            int calls = 0;
            // This and flagUp start with the values that would fail, so the checks pass only if
            // the action really ran and saw both as false.
            bool sheetVisible = true;
            bool flagUp = true;
        } seen;
        // Becomes null when the sheet is destroyed. The wait for the sheet to go relies on that,
        // and so does the action, which tests the pointer before it asks for visibility.
        QPointer<BatchProjectAssociationSheet> shown;
        // The presenter gets the flag's change signal, a way to read the flag, a way to set it and
        // a function that makes the sheet. The test itself never calls show(); it just raises the
        // flag.
        FlagPresenter presenter(
            &tabs.android, &AndroidProjectsViewModel::isPresentingBatchSelectionChanged,
            [&] { return tabs.android.isPresentingBatchSelection(); },
            [&](bool presenting) { tabs.android.setPresentingBatchSelection(presenting); },
            [&]() -> QDialog* {
                shown = new BatchProjectAssociationSheet(EnvironmentTarget::android, tabs.android, {alpha},
                                                         [&] {
                                                             ++seen.calls;
                                                             seen.sheetVisible = shown && shown->isVisible();
                                                             seen.flagUp = tabs.android.isPresentingBatchSelection();
                                                         },
                                                         &tab);
                return shown;
            },
            &tab);
        // The candidates come before the flag, so the sheet opens with the row whose picker is
        // used below.
        tabs.android.setBatchCandidates({sheetTestCandidate(QStringLiteral("/w/a"))});
        tabs.android.setPresentingBatchSelection(true);
        ASSERT_TRUE(testsupport::waitUntil([&] { return shown && shown->isVisible(); }));
        // Entry 1 is alpha, the one Codex project offered.
        sheetTestPickWithMouse(shown->picker(0), 1);

        testsupport::click(confirming ? shown->confirmButton() : shown->cancelButton());
        ASSERT_TRUE(testsupport::waitUntil([&] { return !shown; })) << "the sheet goes when it closes";
        EXPECT_FALSE(tabs.android.isPresentingBatchSelection());
        if (confirming) {
            EXPECT_EQ(seen.calls, 1);
            EXPECT_FALSE(seen.sheetVisible) << "closed before the action ran";
            EXPECT_FALSE(seen.flagUp) << "the flag was lowered before the action ran";
        } else {
            EXPECT_EQ(seen.calls, 0);
        }
        // Either way the choice stays with the candidate.
        ASSERT_EQ(tabs.android.batchCandidates().size(), 1);
        EXPECT_EQ(tabs.android.batchCandidates()[0].codexProjectID, std::optional<QUuid>(alpha.id));
    }
}

// Covers both texts that can be too long for a row: the folder name beside the picker and the
// Codex project name inside it.
TEST_F(BatchProjectAssociationSheetTest, ALongNameShowsOnOneLineCutAtTheEnd)
{
    ScriptedTabs tabs;
    const QString longName = QStringLiteral("An-Extraordinarily-Long-Project-Folder-Name-That-Cannot-Possibly-Fit-Beside-"
                                            "The-Picker-In-One-Row-Of-The-Sheet");
    tabs.web.setBatchCandidates({BatchWebProjectCandidate{QUuid::createUuid(), QStringLiteral("/w/") + longName,
                                                          std::nullopt, false}});
    const QString longCodexName = QStringLiteral("northwind-traders-storefront-administration-console");
    BatchProjectAssociationSheet sheet(EnvironmentTarget::web, tabs.web,
                                       {codexProjectNamed(QStringLiteral("a")), codexProjectNamed(longCodexName)}, [] {});
    // Opened no larger than the smallest size the sheet test above expects, to leave the name
    // little room.
    sheet.resize(620, 420);
    ASSERT_TRUE(testsupport::showAndWait(&sheet));
    auto* name = testsupport::findByName<ElidedLabel>(&sheet, QStringLiteral("batchSheet.name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->fullText(), longName);
    // The character is the ellipsis. Together with the check of the beginning it shows that the
    // text was cut at the end and not in the middle or at the front.
    EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << qPrintable(name->shownText());
    EXPECT_TRUE(name->shownText().startsWith(QStringLiteral("An-Extra")));
    // The shortened name must end before the picker begins, so the two never overlap.
    EXPECT_LE(name->geometry().right(), sheet.picker(0)->geometry().left());

    // A Codex project name wider than the picker ends in an ellipsis, whole in the tooltip; a
    // short one shows whole, with no tooltip.
    auto* picker = qobject_cast<CodexProjectPicker*>(sheet.picker(0));
    ASSERT_NE(picker, nullptr);
    // Entry 2 is the long name and entry 1 is "a". Going from the long one to the short one also
    // shows that the old tooltip is cleared.
    picker->setCurrentIndex(2);
    EXPECT_TRUE(picker->shownText().endsWith(QChar(0x2026))) << qPrintable(picker->shownText());
    EXPECT_TRUE(picker->shownText().startsWith(QStringLiteral("northwind")));
    EXPECT_TRUE(picker->toolTip().contains(longCodexName));
    picker->setCurrentIndex(1);
    EXPECT_EQ(picker->shownText(), QStringLiteral("a"));
    EXPECT_TRUE(picker->toolTip().isEmpty());
}

TEST_F(BatchProjectAssociationSheetTest, TheSheetOpensOnItsFirstPickerAndTabsThroughThePickersBeforeTheButtons)
{
    ScriptedTabs tabs;
    // The added project stands first, so the first row and the first picker are not the same
    // thing: focus has to pass over row 0 and open on row 1.
    tabs.web.setBatchCandidates({BatchWebProjectCandidate{QUuid::createUuid(), QStringLiteral("/w/added"), std::nullopt, true},
                                 BatchWebProjectCandidate{QUuid::createUuid(), QStringLiteral("/w/one"), std::nullopt, false},
                                 BatchWebProjectCandidate{QUuid::createUuid(), QStringLiteral("/w/two"), std::nullopt, false}});
    BatchProjectAssociationSheet sheet(EnvironmentTarget::web, tabs.web, {codexProjectNamed(QStringLiteral("a"))}, [] {});
    sheet.resize(620, 420);
    ASSERT_TRUE(testsupport::showAndWait(&sheet));
    // The row already added has no picker; the first picker is the second row's.
    ASSERT_EQ(sheet.picker(0), nullptr);
    // Waited for because focus arrives only when the window system has made the sheet's window
    // active. The key presses below start from the focused widget and need it in place.
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::focusWidget() == sheet.picker(1); }));
    // The second picker, then Cancel (Confirm waits, disabled, for a choice).
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), sheet.picker(2));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), testsupport::findByName<QPushButton>(&sheet, QStringLiteral("batchSheet.cancel")));
}

} // namespace batch_association_sheet_test
