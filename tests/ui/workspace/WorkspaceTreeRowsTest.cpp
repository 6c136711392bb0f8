/*
 * Checks the rows of the workspace tree: what they say, where their parts are drawn, and how they
 * react to mouse and keyboard. The fixture fills the repository, each test shows a screen over it,
 * and helpers read a visible row's data from the model or compute its layout through the delegate.
 * Tests open and close rows through the model or by real events on the list's viewport, then
 * compare titles, rectangles or pixel colours. Row numbers count visible rows, so they shift
 * whenever something above them opens or closes.
 */
#include "core/preferences/AppPreferences.h"
#include "core/text/DisplayFormat.h"
#include "ui/look/AppColor.h"
#include "ui/workspace/WorkspaceTreeDelegate.h"
#include "ui/workspace/WorkspaceTreeModel.h"
#include "ui/workspace/WorkspaceTreeView.h"
#include "ui/workspace/WorkspaceView.h"

#include "WorkspaceViewTestSupport.h"

#include <QImage>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace workspacetreerowstest {

using workspaceviewtesting::WorkspaceViewFixture;

// A shown screen over one root ("alpha") holding one project ("app") with one session, and a
// second root without projects; the tree fully expanded unless a test closes it.
class WorkspaceTreeRowsTest : public WorkspaceViewFixture {
protected:
    // The base comes first because it provides the repository filled here. No screen is made yet,
    // so a test can still change the data before its screen shows it.
    void SetUp() override
    {
        WorkspaceViewFixture::SetUp();
        alpha = repository->addRoot(QStringLiteral("alpha"));
        app = repository->addProject(alpha, QStringLiteral("app"));
        empty = repository->addProject(alpha, QStringLiteral("empty-project"));
        // 90 seconds old, which the rows give as one whole minute.
        session = repository->addSession(app, QStringLiteral("Fix the build"), now.addSecs(-90));
        bare = repository->addRoot(QStringLiteral("bare"));
    }

    WorkspaceTreeModel& model() const { return screen->treeModel(); }
    // The position is among the rows visible now, not a fixed number for a root or project.
    WorkspaceTreeRow row(int position) const
    {
        return model().index(position).data(WorkspaceTreeModel::rowRole).value<WorkspaceTreeRow>();
    }
    QStringList titles() const
    {
        // The visible titles in order serve as a picture of the whole tree: equal lists before and
        // after an action mean that nothing opened or closed.
        QStringList shown;
        for (int position = 0; position < model().rowCount(); ++position)
            shown << row(position).title;
        return shown;
    }
    // Where the row's parts are drawn in the list's viewport.
    WorkspaceTreeDelegate::Layout layoutOf(int position) const
    {
        WorkspaceTreeView* tree = screen->treeView();
        QStyleOptionViewItem option;
        option.initFrom(tree->viewport());
        option.font = tree->font();
        // Set after initFrom, which puts the whole viewport's rectangle here. Without this, every
        // row would be laid out as if it filled the list.
        option.rect = tree->visualRect(model().index(position));
        return WorkspaceTreeDelegate::layout(option, row(position));
    }
    void clickAt(const QPoint& point)
    {
        // Sent to the viewport because that is the widget that receives a list's mouse events, and
        // because the layout rectangles are in its coordinates.
        QTest::mouseClick(screen->treeView()->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    }

    void expandAll()
    {
        // Opening a project does not show its sessions unless its root is open too, so both levels
        // are set.
        model().setRootExpanded(alpha.id, true);
        model().setRootExpanded(bare.id, true);
        model().setProjectExpanded(app.id, true);
        model().setProjectExpanded(empty.id, true);
    }

    WorkspaceRoot alpha;
    WorkspaceRoot bare;
    CodexProject app;
    CodexProject empty;
    CodexSession session;
    // Belongs to the derived fixture and is therefore destroyed before the base's view model,
    // which the screen uses.
    std::unique_ptr<WorkspaceView> screen;
};

TEST_F(WorkspaceTreeRowsTest, RowsNestTheirLevelsWithEmptyRowsIndentedAndTheChevronLast)
{
    screen = showScreen();
    expandAll();
    using Kind = WorkspaceTreeRow::Kind;
    struct Expected {
        Kind kind;
        const char* title;
        int indent;
        const char* symbol;
        const char* trailing;
    };
    // Each level adds 28 to the indent: 0 for roots, 28 for projects, 56 for sessions. An empty
    // row is indented like the child it stands in for, so the one for missing sessions is at 56
    // and the one for missing projects at 28. Headers end with the number of their children, and a
    // session ends with its age.
    const Expected expected[] = {
        {Kind::root, "alpha", 0, "folder", "2"},
        {Kind::project, "app", 28, "folder.fill", "1"},
        {Kind::session, "Fix the build", 56, "text.bubble", "1 minute ago"},
        {Kind::project, "empty-project", 28, "folder.fill", "0"},
        {Kind::noSessions, "No Codex sessions found", 56, "", ""},
        {Kind::root, "bare", 0, "folder", "0"},
        {Kind::noProjects, "No Codex projects found", 28, "", ""},
    };
    // A failed count ends the test here, before the loop could read past the end of the table.
    ASSERT_EQ(model().rowCount(), int(std::size(expected)));
    // The left edge of a root's content, from which the indents are measured.
    const int leading = screen->treeView()->visualRect(model().index(0)).left() + WorkspaceTreeDelegate::sideMargin;
    for (int position = 0; position < model().rowCount(); ++position) {
        const Expected& e = expected[position];
        const WorkspaceTreeRow shown = row(position);
        const WorkspaceTreeDelegate::Layout layout = layoutOf(position);
        EXPECT_EQ(shown.kind, e.kind) << e.title;
        EXPECT_EQ(shown.title, QString::fromUtf8(e.title));
        EXPECT_EQ(shown.symbol, QLatin1String(e.symbol)) << e.title;
        EXPECT_EQ(shown.trailing, QLatin1String(e.trailing)) << e.title;
        EXPECT_EQ(layout.area.left() - leading, e.indent) << e.title;
        if (shown.isHeader()) {
            EXPECT_TRUE(shown.expanded) << e.title;
            EXPECT_EQ(layout.chevron.size(), QSize(16, 20)) << e.title;
            // QRect::right() is the last column inside the rectangle, so the free space between
            // two parts is left minus right minus 1. A symbol covering 0 to 19 and a title
            // starting at 32 leave 32 - 19 - 1 = 12.
            EXPECT_GE(layout.chevron.left() - layout.trailing.right() - 1, 10) << e.title;
            EXPECT_EQ(layout.symbol.width(), 20) << e.title;
            EXPECT_EQ(layout.title.left() - layout.symbol.right() - 1, 12) << e.title;
        }
    }
    EXPECT_EQ(row(1).detail, app.canonicalPath);
    EXPECT_EQ(row(2).detail, session.providerSessionID);

    // Collapsing a root hides its whole body; opening it again shows what the tree holds now.
    model().setRootExpanded(alpha.id, false);
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("alpha"), QStringLiteral("bare"), QStringLiteral("No Codex projects found")}));
    EXPECT_FALSE(row(0).expanded);
    model().setRootExpanded(alpha.id, true);
    // All seven rows come back, which shows that the two projects stayed open while their root was
    // closed.
    EXPECT_EQ(model().rowCount(), int(std::size(expected)));
}

TEST_F(WorkspaceTreeRowsTest, AClickAnywhereInAHeaderOrSpaceOnItTogglesAndOtherRowsDoNothing)
{
    screen = showScreen();
    model().setRootExpanded(alpha.id, true);
    model().setProjectExpanded(app.id, true);
    model().setProjectExpanded(empty.id, true);
    // Makes sure that rows 2 and 4 are the leaves clicked later; row 3 between them is the empty
    // project.
    ASSERT_EQ(row(2).kind, WorkspaceTreeRow::Kind::session);
    ASSERT_EQ(row(4).kind, WorkspaceTreeRow::Kind::noSessions);

    // Every part of a header's rectangle, gaps included, for a root and a project.
    for (const int header : {3, 0}) {
        // Computed once for all the clicks. A header's toggle moves the rows below it but not the
        // header itself, so the points stay valid.
        const WorkspaceTreeDelegate::Layout layout = layoutOf(header);
        const QPoint points[] = {
            layout.symbol.center(),
            layout.title.center(),
            layout.detail.center(),
            QPoint(layout.trailing.left() - 6, layout.area.center().y()),
            layout.trailing.center(),
            layout.chevron.center(),
            QPoint(layout.area.left() + 1, layout.area.top() + 1),
        };
        for (const QPoint& point : points) {
            // Read afresh for each point, so every click has to flip the state the one before it
            // left.
            const bool before = row(header).expanded;
            clickAt(point);
            EXPECT_NE(row(header).expanded, before) << header << " at " << point.x() << "," << point.y();
        }
    }
    // Both headers were clicked an odd number of times.
    EXPECT_FALSE(row(0).expanded);
    // Both are opened again so that the leaf rows are back at 2 and 4 before the list of titles is
    // recorded.
    model().setRootExpanded(alpha.id, true);
    model().setProjectExpanded(empty.id, true);
    const QStringList open = titles();

    // Session and empty rows: a click changes nothing.
    for (const int leaf : {2, 4}) {
        clickAt(layoutOf(leaf).title.center());
        EXPECT_EQ(titles(), open) << leaf;
    }
    // Nor does it change which roots are selected (the clicks on alpha selected it).
    EXPECT_EQ(screen->treeView()->selectedRootIDs(), QList<QUuid>{alpha.id});

    // Space on the current header.
    WorkspaceTreeView* tree = screen->treeView();
    tree->setFocus();
    // Space acts on the current row of the focused list, so both are set before the key is sent.
    tree->setCurrentIndex(model().index(1));
    testsupport::pressKey(tree, Qt::Key_Space);
    EXPECT_FALSE(model().expandedProjectIDs().contains(app.id));
    testsupport::pressKey(tree, Qt::Key_Space);
    EXPECT_TRUE(model().expandedProjectIDs().contains(app.id));
    tree->setCurrentIndex(model().index(2));
    testsupport::pressKey(tree, Qt::Key_Space);
    // The second press on the project restored the open state and the press on the session row
    // changed nothing, so the titles match the recorded list.
    EXPECT_EQ(titles(), open);
}

TEST_F(WorkspaceTreeRowsTest, WhileHeldAHeaderShowsThePressedHighlightOverItsWholeRectangle)
{
    screen = showScreen();
    WorkspaceTreeView* tree = screen->treeView();
    // No root is open yet, so row 0 is alpha and row 1 is bare.
    const WorkspaceTreeDelegate::Layout layout = layoutOf(0);
    // A point in the gap between the lines and the count, where nothing else is drawn.
    const QPoint gap(layout.trailing.left() - 6, layout.area.top() + 1);
    // Draws the list anew on each call, so a colour belongs to the moment it is asked for.
    const auto colourAt = [&] { return tree->viewport()->grab().toImage().pixelColor(gap); };
    const QColor before = colourAt();

    QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, layout.title.center());
    EXPECT_EQ(tree->pressedIndex(), model().index(0));
    const QColor accent = appColor(ColorRole::accent, tree->palette());
    // Taken while the button is down; the move below ends the pressed state and the colour could
    // not be had afterwards.
    QColor highlighted = colourAt();
    // The selection of the root lies under it: compare the pressed drawing with the same row
    // selected but not pressed.
    QTest::mouseMove(tree->viewport(), layoutOf(1).title.center() + QPoint(0, 200));
    // Leaving the header clears the pressed row even though the button has not been released,
    // while the selection stays.
    EXPECT_FALSE(tree->pressedIndex().isValid());
    const QColor selectedOnly = colourAt();
    const auto blend = [&](const QColor& under) {
        // The pressed highlight is 16 percent accent over what lies beneath. A channel of 200
        // under an accent of 0 becomes 200 * 0.84 = 168. The comparison allows a difference of 3
        // for rounding.
        return QColor::fromRgbF(under.redF() * 0.84 + accent.redF() * 0.16, under.greenF() * 0.84 + accent.greenF() * 0.16,
                                under.blueF() * 0.84 + accent.blueF() * 0.16);
    };
    const QColor expected = blend(selectedOnly);
    EXPECT_NEAR(highlighted.red(), expected.red(), 3);
    EXPECT_NEAR(highlighted.green(), expected.green(), 3);
    EXPECT_NEAR(highlighted.blue(), expected.blue(), 3);
    // Guards against a highlight that cannot be told from the row at rest.
    EXPECT_NE(before, highlighted);
    // Released away from the header: no toggle.
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, layoutOf(1).title.center() + QPoint(0, 200));
    EXPECT_FALSE(row(0).expanded);
}

TEST_F(WorkspaceTreeRowsTest, CountsUseTheSystemLocaleWhileTimesFollowTheAppLanguage)
{
    // 999 more sessions and the one from the fixture make 1000, the smallest count that needs a
    // grouping mark. They are an hour old, so the 90-second one remains the newest.
    for (int n = 1; n < 1000; ++n)
        repository->addSession(app, QStringLiteral("Session %1").arg(n), now.addSecs(-3600));
    // Chosen before the screen is made, so that its texts are looked up in this language from the
    // start.
    AppPreferences::shared().setLanguage(AppLanguage::simplifiedChinese);
    screen = showScreen();
    model().setRootExpanded(alpha.id, true);
    model().setRootExpanded(bare.id, true);
    model().setProjectExpanded(app.id, true);
    // Made with the system's locale; a German system groups with a dot.
    const QLocale german(QLocale::German, QLocale::Germany);
    model().setCountsLocale(german);
    // A dot although the app language is Chinese: the count follows the locale given to the model
    // and not the language setting.
    EXPECT_EQ(row(1).trailing, QStringLiteral("1.000"));
    EXPECT_EQ(row(1).trailing, DisplayFormat::groupedCount(1000, german));
    EXPECT_EQ(row(0).trailing, QStringLiteral("2"));
    // The same 90 seconds as in the fixture, now worded in the app's language.
    EXPECT_EQ(row(2).trailing, QStringLiteral("1分钟前"));
    EXPECT_EQ(titles().last(), QStringLiteral("未找到 Codex 项目")) << "the empty row's text is looked up";

    // A second screen whose model is given no locale, to check the default. It has its own
    // expansion state, so the root must be opened here too before row 1 is the project.
    std::unique_ptr<WorkspaceView> systemScreen = makeScreen();
    systemScreen->treeModel().setRootExpanded(alpha.id, true);
    EXPECT_EQ(systemScreen->treeModel().index(1).data(WorkspaceTreeModel::rowRole).value<WorkspaceTreeRow>().trailing,
              DisplayFormat::groupedCount(1000, QLocale::system()));
}

TEST_F(WorkspaceTreeRowsTest, LongTextsAreCutTitlesAtTheEndPathsAndIdsInTheMiddleAndNamesShowLiterally)
{
    const QString longPath =
        QStringLiteral("/home/dev/") + QString(QStringLiteral("very-long-folder-name/")).repeated(12) + QStringLiteral("tail-end");
    const QString markup = QStringLiteral("<b>x</b>");
    // The lists keep the order of insertion from SetUp: roots[1] is bare and sessions[0] is the
    // single session. They are changed before the screen loads them.
    repository->lists.roots[1].path = longPath;
    repository->lists.roots[1].name = markup;
    repository->lists.sessions[0].title = QStringLiteral("A title that goes on ").repeated(10) + QStringLiteral("to its end");
    repository->lists.sessions[0].providerSessionID = QStringLiteral("0190-") + QString(QStringLiteral("abcdef")).repeated(20) + QStringLiteral("-9999");
    screen = showScreen();
    model().setRootExpanded(alpha.id, true);
    model().setProjectExpanded(app.id, true);
    // Narrow enough that the 282-character path, the 220-character title and the 130-character id
    // cannot fit on a line.
    screen->resize(520, 560);
    // Lets the list take in the new size before row rectangles are read from it.
    QCoreApplication::processEvents();

    // Looked up by id because the open rows of alpha push this root down.
    const WorkspaceTreeDelegate::Layout rootLayout = layoutOf(model().rowOfRoot(bare.id));
    EXPECT_TRUE(rootLayout.shownDetail.startsWith(QStringLiteral("/home/dev/very"))) << qPrintable(rootLayout.shownDetail);
    // A path's last folder tells most about it, so both ends stay and the cut falls between them;
    // the next check finds the ellipsis character there.
    EXPECT_TRUE(rootLayout.shownDetail.endsWith(QStringLiteral("tail-end"))) << qPrintable(rootLayout.shownDetail);
    EXPECT_TRUE(rootLayout.shownDetail.contains(QChar(0x2026)));
    EXPECT_EQ(rootLayout.shownTitle, markup);
    EXPECT_EQ(model().index(model().rowOfRoot(bare.id)).data(Qt::DisplayRole).toString(), markup);
    const QString tooltip = model().index(model().rowOfRoot(bare.id)).data(Qt::ToolTipRole).toString();
    QTextDocument document;
    // Read as rich text, the tooltip must give the name back character for character, which fails
    // if the name was put in as live markup.
    document.setHtml(tooltip);
    EXPECT_TRUE(document.toPlainText().startsWith(markup)) << qPrintable(tooltip);

    const WorkspaceTreeDelegate::Layout sessionLayout = layoutOf(2);
    EXPECT_TRUE(sessionLayout.shownTitle.startsWith(QStringLiteral("A title that goes on")));
    // A title keeps its beginning and ends in the ellipsis, unlike the id below, which keeps both
    // of its ends.
    EXPECT_TRUE(sessionLayout.shownTitle.endsWith(QChar(0x2026)));
    EXPECT_TRUE(sessionLayout.shownDetail.startsWith(QStringLiteral("0190-abc")));
    EXPECT_TRUE(sessionLayout.shownDetail.endsWith(QStringLiteral("-9999")));
    EXPECT_TRUE(sessionLayout.shownDetail.contains(QChar(0x2026)));
    // Each stays on one line inside its row.
    EXPECT_LE(QFontMetrics(screen->treeView()->font()).horizontalAdvance(sessionLayout.shownTitle),
              sessionLayout.title.width());
}

} // namespace workspacetreerowstest
