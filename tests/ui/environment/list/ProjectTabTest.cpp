/*
 * Drives the project tab of the Xcode, Android and Web kinds on real view models over in-memory
 * repositories, and checks what its widgets show. The tests build a TabFixture, put projects into
 * its repository as needed and show a tab made by it. They then act by click, key or view model
 * call, and read the outcome from the widgets and from the calls the repository recorded. Seeding
 * writes to the repository alone: a tab reads it when it is shown, and one already on screen shows
 * a later seed only after loadProjects().
 */
#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "ui/environment/list/ProjectListHeader.h"
#include "ui/environment/list/ProjectTabFor.h"
#include "ui/widgets/AlertDialog.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/EmptyStatePanel.h"

#include "ui/environment/list/ProjectTabTestSupport.h"
#include "support/CleanPreferencesTest.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {


// Starts the tab tests from clean preferences and in English, because many expectations compare
// with literal English texts.
class ProjectTabTest : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first, so that the language chosen next is the one the test body
        // starts with.
        CleanPreferencesTest::SetUp();
        AppPreferences::shared().setLanguage(AppLanguage::english);
    }
};

// What the tab shows now: "empty", or the list as "header", "divider" and "row" in their order.
QStringList projectTabShape(const ProjectTab& tab)
{
    // Without a list the result is {"empty"}, or no entries at all if the empty state is hidden
    // too, so a tab that shows nothing does not pass for an empty one.
    if (!tab.list())
        return tab.emptyState()->isVisible() ? QStringList{"empty"} : QStringList{};
    QStringList shape;
    // If the list and the empty state were visible together, "empty" would stand before "header",
    // and a comparison with a plain list shape would fail.
    if (tab.emptyState()->isVisible())
        shape << "empty";
    // Read from the layout, whose items follow the order on screen; a search through the child
    // widgets would give the order in which they were made.
    const QLayout* layout = tab.list()->layout();
    for (int index = 0; index < layout->count(); ++index) {
        // Null for a spacer item. qobject_cast passes null through, and the divider branch tests
        // for it before it reads the object name, so spacers add nothing to the shape.
        const QWidget* widget = layout->itemAt(index)->widget();
        if (qobject_cast<const ProjectListHeader*>(widget))
            shape << "header";
        else if (qobject_cast<const ProjectRow*>(widget))
            shape << "row";
        else if (widget && widget->objectName() == QLatin1String("projectTab.divider"))
            shape << "divider";
    }
    return shape;
}

// Takes the full text of each cell, not the part that fits, so comparisons do not depend on the
// width of the tab or on the font.
QStringList projectTabCellTexts(const ProjectRow& row)
{
    QStringList texts;
    for (const ElidedLabel* cell : row.cells())
        texts << cell->fullText();
    return texts;
}

// Takes one kind of tab from no project to one and then to three on the same widget, comparing the
// shape at each step. Every project adds a divider and a row below the single header, so three
// projects give 1 + 3 * 2 = 7 entries.
template <class Kind>
void projectTabCheckShapes(const char* kind)
{
    // Puts the kind into each failure message; the three kinds would otherwise fail on the same
    // lines with nothing to tell them apart.
    SCOPED_TRACE(kind);
    projecttabtest::TabFixture<Kind> fixture;
    auto tab = fixture.makeTab();
    // A failed ASSERT returns from this helper only, so the test still goes on to the next kind.
    ASSERT_TRUE(testsupport::showAndWait(tab.get()));
    EXPECT_EQ(projectTabShape(*tab), QStringList{"empty"});
    EXPECT_EQ(tab->emptyState()->titleLabel()->text(), localizedString(Kind::texts().emptyTitleKey));
    EXPECT_GE(tab->emptyState()->height(), 280);

    fixture.seed(QStringLiteral("/work/one"));
    fixture.viewModel.loadProjects();
    EXPECT_EQ(projectTabShape(*tab), (QStringList{"header", "divider", "row"}));

    fixture.seed(QStringLiteral("/work/two"));
    fixture.seed(QStringLiteral("/work/three"));
    fixture.viewModel.loadProjects();
    EXPECT_EQ(projectTabShape(*tab), (QStringList{"header", "divider", "row", "divider", "row", "divider", "row"}));
    // Keyed and ordered as the view model lists them, newest first.
    QList<QUuid> shownIDs;
    // A row carries its project's id in its object name, after the prefix "projectRow.". Cutting
    // the prefix off gives the id back; a rest that is no id parses to a null QUuid, which makes
    // the comparison below fail.
    for (const ProjectRow* row : tab->rows())
        shownIDs << QUuid(row->objectName().mid(QStringLiteral("projectRow.").size()));
    QList<QUuid> listedIDs;
    for (const auto& project : fixture.viewModel.projects())
        listedIDs << project.id;
    EXPECT_EQ(shownIDs, listedIDs);
}

// Each kind has its own fixture inside the helper, so no project carries over from one call to the
// next.
TEST_F(ProjectTabTest, ShowsTheEmptyStateOrTheListWithADividerBetweenRows)
{
    projectTabCheckShapes<MacProjectTabKind>("xcode");
    projectTabCheckShapes<AndroidProjectTabKind>("android");
    projectTabCheckShapes<WebProjectTabKind>("web");
}

// The header and the rows are separate widgets with layouts of their own. The test compares every
// title with the first row's cell in the same column, for position and for width, at 900 pixels
// and at the narrowest width the tab allows.
TEST_F(ProjectTabTest, HeaderTitlesStandAboveTheirColumnsAtAnyWidth)
{
    projecttabtest::TabFixture<WebProjectTabKind> fixture;
    fixture.seed(QStringLiteral("/work/site"));
    auto tab = fixture.makeTab();
    ASSERT_TRUE(testsupport::showAndWait(tab.get()));
    // The narrowest is the tab's own minimum: below it the build commands would have no room.
    for (const int width : {900, tab->minimumSizeHint().width()}) {
        tab->resize(width, 400);
        // A resize leaves layout requests in the event queue; they are delivered here so that the
        // positions read below are the new ones.
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(testsupport::waitUntil([&] { return tab->width() == width; }));
        auto* header = tab->list()->findChild<ProjectListHeader*>();
        ASSERT_NE(header, nullptr);
        ProjectRow* row = tab->rows().value(0);
        ASSERT_NE(row, nullptr);
        // Checked before the loop, which uses one index for both lists.
        ASSERT_EQ(header->titles().size(), row->cells().size());
        for (qsizetype column = 0; column < row->cells().size(); ++column) {
            const QLabel* title = header->titles().at(column);
            const ElidedLabel* cell = row->cells().at(column);
            // Title and cell have different parents, so their own x() values cannot be compared.
            // mapTo() turns the top left corner of each into the tab's coordinates first.
            EXPECT_EQ(title->mapTo(tab.get(), QPoint()).x(), cell->mapTo(tab.get(), QPoint()).x()) << width << column;
            EXPECT_EQ(title->width(), cell->width()) << width << column;
        }
        // The fixed columns keep their widths (or what their titles need, if more) at any width.
        const QList<int> fixedWidths{112, 148, 108};
        // Columns 0 to 2. The bounds leave 8 pixels for a title that needs more room, so the first
        // column may measure from 112 to 120.
        for (qsizetype column = 0; column < fixedWidths.size(); ++column) {
            EXPECT_EQ(row->cells().at(column)->width(), projectListColumnWidth(webProjectListColumns().at(column))) << width;
            EXPECT_GE(row->cells().at(column)->width(), fixedWidths.at(column)) << width;
            EXPECT_LE(row->cells().at(column)->width(), fixedWidths.at(column) + 8) << width;
        }
        // The delete button's parent holds the row's buttons and keeps its width at both sizes.
        // With the first three columns fixed as well, a change of the tab's width has to be taken
        // up by the last column, which must not fall below its minimum.
        EXPECT_EQ(row->deleteButton()->parentWidget()->width(), 84);
        EXPECT_EQ(row->cells().first()->mapTo(row, QPoint()).x(), 12);
        EXPECT_GE(row->cells().last()->width(), ProjectListMetrics::flexibleMinimumWidth) << width;
    }
}

// Runs once by mouse and once by keyboard, each time with a fresh fixture that holds a single
// project. Nothing is waited for between the click or key and the checks, so the tab has to drop
// the row and bring back the empty state while it handles the delete.
TEST_F(ProjectTabTest, DeletingTheLastProjectByClickOrSpaceShowsTheEmptyStateAtOnce)
{
    for (const bool bySpace : {false, true}) {
        SCOPED_TRACE(bySpace ? "space" : "click");
        projecttabtest::TabFixture<AndroidProjectTabKind> fixture;
        fixture.seed(QStringLiteral("/work/app"));
        auto tab = fixture.makeTab();
        ASSERT_TRUE(testsupport::showAndWait(tab.get()));
        // Read after the tab is shown, because showing it is what loads the seeded project into
        // the view model.
        const QUuid id = fixture.viewModel.projects().value(0).id;
        ProjectRow* row = tab->row(id);
        ASSERT_NE(row, nullptr);
        QToolButton* trash = row->deleteButton();
        if (bySpace) {
            tab->activateWindow();
            tab->addButton()->setFocus(Qt::TabFocusReason);
            // Walks from the Add button by Tab, as a keyboard user would. The limit of 20 steps
            // ends the loop if the delete button cannot be reached, and the check after it then
            // reports that.
            for (int step = 0; step < 20 && QApplication::focusWidget() != trash; ++step)
                testsupport::pressKey(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), trash);
            testsupport::pressKey(trash, Qt::Key_Space);
        } else {
            testsupport::click(trash);
        }
        // No question asked and no turn of the event loop needed.
        EXPECT_EQ(fixture.repository->deletes, QList<QUuid>{id});
        EXPECT_EQ(projectTabShape(*tab), QStringList{"empty"});
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// Follows the widgets and not just the texts: row pointers taken before the changes must still be
// the tab's rows after them, less the deleted ones. The list runs newest first, so ids[0] is
// /work/four, ids[1] is /work/three and ids[3] is /work/one.
TEST_F(ProjectTabTest, ADeleteOrAnAssociationChangeUpdatesRowsInPlace)
{
    projecttabtest::TabFixture<WebProjectTabKind> fixture;
    for (const char* site : {"/work/one", "/work/two", "/work/three", "/work/four"})
        fixture.seed(QString::fromLatin1(site), QStringLiteral("alpha"));
    const CodexProject alpha = pvmtest::codexProjectNamed(QStringLiteral("alpha"));
    const CodexProject beta = pvmtest::codexProjectNamed(QStringLiteral("beta"));
    auto tab = fixture.makeTab({alpha, beta});
    ASSERT_TRUE(testsupport::showAndWait(tab.get()));
    QList<QUuid> ids;
    for (const WebProject& project : fixture.viewModel.projects())
        ids << project.id;
    ASSERT_EQ(ids.size(), 4);
    // QPointer turns null when its row is destroyed, which lets the test check the deletion
    // without touching a dead widget.
    QList<QPointer<ProjectRow>> before;
    for (const QUuid& id : ids)
        before << QPointer<ProjectRow>(tab->row(id));

    // A middle row's delete: that row goes, the others are the same widgets, lines between each two.
    testsupport::click(before[1]->deleteButton());
    EXPECT_EQ(projectTabShape(*tab), (QStringList{"header", "divider", "row", "divider", "row", "divider", "row"}));
    EXPECT_EQ(tab->row(ids[1]), nullptr);
    EXPECT_EQ(tab->rows(), (QList<ProjectRow*>{before[0], before[2], before[3]}));
    // The row is removed during a click on its own button, so its widget goes by a deferred
    // delete. Ordinary event processing leaves such deletes alone; naming the event type has them
    // carried out here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(before[1].isNull());

    // An association change redraws that row's cell and gives its buttons the newer project.
    fixture.viewModel.updateCodexProject(ids[0], beta);
    EXPECT_EQ(tab->rows(), (QList<ProjectRow*>{before[0], before[2], before[3]}));
    // Rows 0 and 2 both began with "alpha". Checking the two together shows that the change
    // reached its own row and left the other as it was.
    EXPECT_EQ(projectTabCellTexts(*before[0]).first(), QStringLiteral("beta"));
    EXPECT_EQ(projectTabCellTexts(*before[2]).first(), QStringLiteral("alpha"));
    testsupport::click(before[0]->editButton());
    ASSERT_NE(tab->editSheet(), nullptr);
    EXPECT_EQ(tab->editingProject()->codexProjectName, QStringLiteral("beta"));
    EXPECT_EQ(tab->editSheet()->selectedProjectID(), beta.id);
    testsupport::click(tab->editSheet()->cancelButton());
    // The sheet may outlive the click that closes it, so the test waits for it to go before it
    // presses another button.
    EXPECT_TRUE(testsupport::waitUntil([&] { return tab->editSheet() == nullptr; }));

    // The first row's delete: the next row moves up under the header's line, with no line of its own.
    testsupport::click(before[0]->deleteButton());
    // Two rows are left, so the shape has 1 + 2 * 2 = 5 entries; a divider left behind by the
    // deleted row would make it six.
    EXPECT_EQ(projectTabShape(*tab), (QStringList{"header", "divider", "row", "divider", "row"}));
    EXPECT_EQ(tab->rows(), (QList<ProjectRow*>{before[2], before[3]}));
    // In the order of the clicks: the middle row first, then the top one.
    EXPECT_EQ(fixture.repository->deletes, (QList<QUuid>{ids[1], ids[0]}));
}

// Rows are kept across changes of the list, and a new project's row goes on top (newest first)
// though it was made last: the Tab key still walks the rows' buttons top to bottom, after the
// header's buttons.
TEST_F(ProjectTabTest, TabWalksTheRowsTopToBottomAfterTheListReorders)
{
    projecttabtest::TabFixture<WebProjectTabKind> fixture;
    fixture.seed(QStringLiteral("/work/one"));
    auto tab = fixture.makeTab();
    ASSERT_TRUE(testsupport::showAndWait(tab.get()));
    tab->activateWindow();
    // Keyboard focus needs an active window; until then QApplication::focusWidget() may be null
    // and the key presses below would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
    // Loading after each seed makes the rows one at a time: one, two, three. They are shown as
    // three, two, one. Qt's default Tab order follows creation, so it would walk them from the
    // bottom up unless the tab sets the order itself.
    for (const char* site : {"/work/two", "/work/three"}) {
        fixture.seed(QString::fromLatin1(site));
        fixture.viewModel.loadProjects();
    }
    // A rename through the edit sheet's path: the rows stay, their order stays newest first.
    fixture.viewModel.updateCodexProject(fixture.viewModel.projects().last().id,
                                         pvmtest::codexProjectNamed(QStringLiteral("renamed")));
    // New rows show once control is back in the event loop.
    QCoreApplication::sendPostedEvents();
    const QList<ProjectRow*> rows = tab->rows();
    // Guards the walk below: with no rows the expected list would be empty and the comparison
    // would pass without a single key press.
    ASSERT_EQ(rows.size(), 3);

    QList<QWidget*> expected;
    for (const ProjectRow* row : rows)
        expected << row->editButton() << row->detailsButton() << row->deleteButton();
    // Begins on the header's last button, so the first Tab has to land on the top row's edit
    // button. Three rows of three buttons make nine steps.
    tab->scanButton()->setFocus(Qt::TabFocusReason);
    QList<QWidget*> reached;
    for (qsizetype step = 0; step < expected.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget();
    }
    EXPECT_EQ(reached, expected);
}

// Counts fetches: one after the first showing, still one while the other page covers the tab, two
// when the tab comes back. The stacked widget hides and shows its pages, so the tab gets real hide
// and show events.
TEST_F(ProjectTabTest, EachShowingLoadsOnce)
{
    projecttabtest::TabFixture<MacProjectTabKind> fixture;
    QStackedWidget stack;
    // The stack takes ownership in addWidget(), so the tab is released from its unique_ptr. The
    // stack is declared after the fixture and is destroyed before it, which takes the tab away
    // while its view model still lives.
    auto* tab = fixture.makeTab().release();
    auto* other = new QWidget;
    stack.addWidget(tab);
    stack.addWidget(other);
    ASSERT_TRUE(testsupport::showAndWait(&stack));
    EXPECT_EQ(fixture.repository->fetches, 1);
    stack.setCurrentWidget(other);
    EXPECT_EQ(fixture.repository->fetches, 1);
    stack.setCurrentWidget(tab);
    EXPECT_EQ(fixture.repository->fetches, 2);
}

// Has both alerts up at once, the duplicate alert raised by its flag and the import error raised
// by a failing load, then dismisses the second and checks that the first and the list are
// untouched.
TEST_F(ProjectTabTest, AFailedLoadKeepsTheListAndItsAlertClearsOnlyItsOwnFlag)
{
    projecttabtest::TabFixture<WebProjectTabKind> fixture;
    fixture.seed(QStringLiteral("/work/site"));
    QStackedWidget stack;
    auto* tab = fixture.makeTab().release();
    auto* other = new QWidget;
    stack.addWidget(tab);
    stack.addWidget(other);
    ASSERT_TRUE(testsupport::showAndWait(&stack));
    ASSERT_EQ(tab->rows().size(), 1);

    fixture.viewModel.setShowingDuplicateProjectAlert(true);
    ASSERT_NE(tab->duplicateAlert(), nullptr);
    // Raised only after the first showing has loaded the one project, so there is a list to keep
    // when the next fetch throws.
    fixture.repository->failFetches = true;
    // Going to the other page and back is a new showing, and that is what starts the failing load.
    stack.setCurrentWidget(other);
    stack.setCurrentWidget(tab);
    EXPECT_EQ(tab->rows().size(), 1);
    EXPECT_TRUE(fixture.viewModel.isShowingImportError());
    auto* alert = qobject_cast<AlertDialog*>(tab->importErrorAlert());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->titleLabel()->text(), QStringLiteral("Unable to Add Web Project"));
    EXPECT_EQ(alert->messageLabel()->text(),
              QStringLiteral("The Web project could not be scanned or saved. Verify the package.json file and try again."));

    testsupport::click(alert->okButton());
    EXPECT_FALSE(fixture.viewModel.isShowingImportError());
    EXPECT_TRUE(fixture.viewModel.isShowingDuplicateProjectAlert());
    EXPECT_NE(tab->duplicateAlert(), nullptr);
    EXPECT_EQ(tab->rows().size(), 1);
}

TEST_F(ProjectTabTest, AProjectSavedThroughTheViewModelAppearsWithoutAClick)
{
    projecttabtest::TabFixture<AndroidProjectTabKind> fixture;
    auto tab = fixture.makeTab();
    ASSERT_TRUE(testsupport::showAndWait(tab.get()));
    ASSERT_EQ(projectTabShape(*tab), QStringList{"empty"});

    const CodexProject codex = pvmtest::codexProjectNamed(QStringLiteral("shop"));
    const QString root = QStringLiteral("/work/shop-android");
    // The module order, :lib before :app, is not alphabetical, so the last cell checked below also
    // shows that modules keep the order of the scan.
    fixture.scanner->scans.succeed(root, ScannedAndroidProject{root, {AndroidBuildModule{":lib", {}}, AndroidBuildModule{":app", {}}}});
    // The candidate's codex.id has to match a project in the list handed to the import; the name
    // of that project, "shop", is what the new row shows in its first cell. The final false marks
    // the candidate as not yet added.
    fixture.viewModel.setBatchCandidates({BatchAndroidProjectCandidate{QUuid::createUuid(), root, codex.id, false}});
    pvmtest::runToEnd(fixture.viewModel.importBatchCandidates({codex}));

    ASSERT_EQ(tab->rows().size(), 1);
    EXPECT_EQ(projectTabCellTexts(*tab->rows().first()),
              (QStringList{"shop", "shop-android", QStringLiteral(":lib \u00B7 :app")}));
}

TEST_F(ProjectTabTest, ConfirmingTheEditSheetUpdatesThatProjectOnceAndCancelNever)
{
    projecttabtest::TabFixture<MacProjectTabKind> fixture;
    fixture.seed(QStringLiteral("/work/First.xcodeproj"), QStringLiteral("alpha"));
    fixture.seed(QStringLiteral("/work/Second.xcodeproj"), QStringLiteral("beta"));
    const CodexProject alpha = pvmtest::codexProjectNamed(QStringLiteral("alpha"));
    const CodexProject beta = pvmtest::codexProjectNamed(QStringLiteral("beta"));
    auto tab = fixture.makeTab({alpha, beta});
    ASSERT_TRUE(testsupport::showAndWait(tab.get()));
    // First was seeded before Second and the list runs newest first, so it is at index 1. It is
    // copied because the view model's list changes later in the test, and the file name check
    // below guards the index.
    const MacProject first = fixture.viewModel.projects().at(1);
    ASSERT_EQ(first.projectFileName, QStringLiteral("First.xcodeproj"));

    // Cancel: nothing stored.
    testsupport::click(tab->row(first.id)->editButton());
    ASSERT_NE(tab->editSheet(), nullptr);
    EXPECT_EQ(tab->editingProject(), first);
    EXPECT_EQ(tab->editSheet()->selectedProjectID(), alpha.id);
    testsupport::click(tab->editSheet()->cancelButton());
    EXPECT_TRUE(fixture.repository->updates.isEmpty());
    EXPECT_TRUE(testsupport::waitUntil([&] { return tab->editSheet() == nullptr; }));
    EXPECT_FALSE(tab->editingProject());

    // Confirm: that project, that Codex project, once.
    testsupport::click(tab->row(first.id)->editButton());
    CodexProjectEditSheet* sheet = tab->editSheet();
    ASSERT_NE(sheet, nullptr);
    // The Codex projects follow one leading entry, which puts alpha at 1 and beta at 2.
    sheet->picker()->setCurrentIndex(2);
    testsupport::click(sheet->confirmButton());
    // Compares the whole record, so it fails on a second update, on an update of the other project
    // and on one left over from the cancelled sheet.
    EXPECT_EQ(fixture.repository->updates, (QList<QPair<QUuid, QString>>{{first.id, QStringLiteral("beta")}}));
    EXPECT_TRUE(testsupport::waitUntil([&] { return tab->editSheet() == nullptr; }));
    EXPECT_FALSE(tab->editingProject());
    EXPECT_EQ(projectTabCellTexts(*tab->row(first.id)).first(), QStringLiteral("beta"));
}

TEST_F(ProjectTabTest, StoredTextsShowAsTheyAre)
{
    projecttabtest::TabFixture<WebProjectTabKind> fixture;
    // Saved directly, because the fixture's seed() writes fixed scripts. Each stored text holds
    // markup, and the folder name "<i>site" is the last part of the path.
    fixture.repository->save(ScannedWebProject{QStringLiteral("/work/<i>site"), WebPackageManager::unknown,
                                               {WebProjectScript{QStringLiteral("build:<b>x</b>"), QStringLiteral("<b>x</b>")}}},
                             QStringLiteral("<b>x</b>"));
    auto tab = fixture.makeTab();
    ASSERT_TRUE(testsupport::showAndWait(tab.get()));
    ASSERT_EQ(tab->rows().size(), 1);
    const ProjectRow* row = tab->rows().first();
    EXPECT_EQ(projectTabCellTexts(*row),
              (QStringList{"<b>x</b>", "<i>site", "Unknown", "build:<b>x</b>: <b>x</b>"}));
    for (const ElidedLabel* cell : row->cells()) {
        // With its default format a QLabel takes text that looks like markup as rich text: the
        // tags would vanish and "x" would turn bold.
        EXPECT_EQ(cell->textFormat(), Qt::PlainText);
        EXPECT_TRUE(cell->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    }
    // The cells compared above gave their full texts; this one checks what is really drawn.
    EXPECT_EQ(row->cells().at(0)->shownText(), QStringLiteral("<b>x</b>"));
}

TEST_F(ProjectTabTest, ALanguageChangeRedrawsLookedUpTextsOnly)
{
    projecttabtest::TabFixture<MacProjectTabKind> mac;
    // The three projects are saved with nothing found in them, so their last cells show the
    // fallback texts whose translation is tested here.
    mac.repository->save(ScannedXcodeProject{QStringLiteral("/work/Bare.xcodeproj"), {}}, QStringLiteral("bare"), std::nullopt);
    projecttabtest::TabFixture<AndroidProjectTabKind> android;
    android.repository->save(ScannedAndroidProject{QStringLiteral("/work/bare"), {}}, QStringLiteral("bare"));
    projecttabtest::TabFixture<WebProjectTabKind> web;
    web.repository->save(ScannedWebProject{QStringLiteral("/work/bare"), WebPackageManager::unknown, {}}, QStringLiteral("bare"));
    auto macTab = mac.makeTab();
    auto androidTab = android.makeTab();
    auto webTab = web.makeTab();
    // A fourth tab without a project, since the empty state's title and description can only be
    // read where there is no list.
    auto emptyWeb = projecttabtest::TabFixture<WebProjectTabKind>();
    auto emptyTab = emptyWeb.makeTab();
    for (QWidget* tab : {static_cast<QWidget*>(macTab.get()), static_cast<QWidget*>(androidTab.get()),
                         static_cast<QWidget*>(webTab.get()), static_cast<QWidget*>(emptyTab.get())})
        ASSERT_TRUE(testsupport::showAndWait(tab));

    // Looks the widgets up anew on every call, so the texts come from what is on screen then,
    // whether the language change kept a row or replaced it.
    auto texts = [&] {
        ProjectRow* row = macTab->rows().value(0);
        auto* header = macTab->list()->findChild<ProjectListHeader*>();
        return QStringList{
            macTab->findChild<QLabel*>(QStringLiteral("projectTab.title"))->text(),
            macTab->addButton()->toolTip(),
            macTab->scanButton()->accessibleName(),
            header->titles().at(1)->text(),
            projectTabCellTexts(*row).at(2),
            row->deleteButton()->toolTip(),
            row->editButton()->accessibleName(),
            emptyTab->emptyState()->titleLabel()->text(),
            emptyTab->emptyState()->descriptionLabel()->text(),
            projectTabCellTexts(*webTab->rows().value(0)).at(3),
        };
    };
    // The English texts serve as the lookup keys too: the loop below gets the expected Chinese
    // text for each from the same list, so the order here has to match the order in the lambda.
    const QStringList english{"Xcode", "Add Project", "Scan Projects", "Project File", "No destinations found",
                              "Delete Project", "Edit Associated Project", "No Web Projects",
                              "Add a Web project to inspect its package manager and build scripts.",
                              "No build commands found"};
    EXPECT_EQ(texts(), english);

    AppPreferences::shared().setLanguage(AppLanguage::simplifiedChinese);
    const QLocale chinese = appLocale();
    QStringList expected;
    for (const QString& key : english)
        expected << localizedString(key, chinese);
    EXPECT_EQ(texts(), expected);
    // If a lookup gave the English text back, the comparison above could pass with nothing
    // redrawn, so each translation must differ from its key. Index 0, "Xcode", is left out because
    // that name may read the same in both languages.
    for (qsizetype index = 1; index < english.size(); ++index)
        EXPECT_NE(expected.at(index), english.at(index)) << qPrintable(english.at(index));
    // Stored values and the verbatim texts stay as they are.
    EXPECT_EQ(projectTabCellTexts(*androidTab->rows().value(0)), (QStringList{"bare", "bare", "No modules found"}));
    // Leaves out the fourth cell, a looked-up text that has changed and was compared above.
    EXPECT_EQ(projectTabCellTexts(*webTab->rows().value(0)).mid(0, 3), (QStringList{"bare", "bare", "Unknown"}));
}

TEST_F(ProjectTabTest, ButtonsAndSheetsGoThroughTheTabsFlows)
{
    projecttabtest::TabFixture<WebProjectTabKind> fixture;
    fixture.seed(QStringLiteral("/work/site"));
    const CodexProject codex = pvmtest::codexProjectNamed(QStringLiteral("site"));
    QStringList calls;
    // Starts from the default flows and replaces just the ones under watch, so the others work as
    // usual. The lambdas capture locals by reference; these are declared before the tab and so
    // outlive it.
    ProjectTabFlows<WebProjectTabKind> flows = webProjectTabFlows(nullptr);
    flows.addProject = [&](WebProjectsViewModel& viewModel, QWidget*) {
        calls << QStringLiteral("add");
        EXPECT_EQ(&viewModel, &fixture.viewModel);
    };
    flows.scanProjects = [&](WebProjectsViewModel&, QWidget*) { calls << QStringLiteral("scan"); };
    QList<CodexProject> handed;
    // A copy taken before the member is replaced. The new function records its argument and hands
    // on to this one; going through flows.batchSheet instead would make it call itself.
    const auto placeholderBatch = flows.batchSheet;
    flows.batchSheet = [&](WebProjectsViewModel& viewModel, const QList<CodexProject>& codexProjects, QWidget* parent) {
        handed = codexProjects;
        return placeholderBatch(viewModel, codexProjects, parent);
    };
    auto tab = fixture.makeTab({codex}, flows);
    ASSERT_TRUE(testsupport::showAndWait(tab.get()));

    EXPECT_EQ(tab->addButton()->toolTip(), QStringLiteral("Add Project"));
    EXPECT_EQ(tab->scanButton()->accessibleName(), QStringLiteral("Scan Projects"));
    // The header buttons show no text, so the tooltip and the accessible name have to carry the
    // words.
    EXPECT_TRUE(tab->addButton()->text().isEmpty());
    testsupport::click(tab->addButton());
    testsupport::click(tab->scanButton());
    EXPECT_EQ(calls, (QStringList{"add", "scan"}));

    // The batch sheet follows the view model's flag and lowers it when it ends.
    fixture.viewModel.setPresentingBatchSelection(true);
    ASSERT_NE(tab->batchSheet(), nullptr);
    EXPECT_EQ(handed, QList<CodexProject>{codex});
    tab->batchSheet()->reject();
    EXPECT_FALSE(fixture.viewModel.isPresentingBatchSelection());

    // The detail sheet holds the project as it was when its button was pressed.
    const WebProject project = fixture.viewModel.projects().first();
    testsupport::click(tab->row(project.id)->detailsButton());
    ASSERT_NE(tab->detailSheet(), nullptr);
    EXPECT_EQ(tab->selectedProject(), project);
    // Renamed behind the view model's back and then reloaded, so its list holds the new name while
    // the open sheet must still hold the project copied when the button was pressed.
    fixture.repository->updateCodexProjectName(project.id, QStringLiteral("renamed"));
    fixture.viewModel.loadProjects();
    EXPECT_EQ(tab->selectedProject(), project);
    tab->detailSheet()->reject();
    EXPECT_FALSE(tab->selectedProject());
}

} // namespace
