/*
 * Drives the artifacts screen over the task service of a UI-testing environment whose clock stands
 * at a fixed noon. A test builds artifacts with times and expiries relative to that noon, stores
 * them as finished runs straight in the service's state, then makes a screen and shows it, which
 * is when the screen reads the list. What follows is checked through the filter segments, the
 * list's model, the empty panel and, for colours and layout, the drawn pixels. Runs stored after a
 * showing stay out of the screen until a reload or another showing, so the order of collecting and
 * showing matters. The free helpers find widgets by object name and report what is shown as plain
 * names or rows.
 */
#include "agent/AppEnvironment.h"
#include "core/text/ArtifactsTexts.h"
#include "projectops/tasks/AgentTaskService.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppIcons.h"
#include "ui/screens/artifacts/ArtifactsScreen.h"
#include "ui/screens/artifacts/ArtifactsScreenModel.h"
#include "ui/screens/artifacts/ArtifactsScreenRow.h"
#include "ui/widgets/EmptyStatePanel.h"

#include "support/CleanPreferencesTest.h"
#include "support/Screenshots.h"
#include "support/TestAgentRoot.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QAbstractButton>
#include <QImage>
#include <QListView>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// Noon of a fixed day, so that dates and statuses read the same on every run.
const QDateTime artifactsTestNoon(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);

// Makes an artifact aged in minutes before noon, so a larger number means an older one: 60 is
// 11:00 and 180 is 09:00 of the same day. The id and the path are built from the name, so
// artifacts of one test need different names. Without `expiresAt` the artifact has no expiry,
// which the row tests expect to show no status.
AgentArtifact artifactsTestArtifact(const QString& name, const QString& type, qint64 minutesBeforeNoon,
                                    std::optional<QDateTime> expiresAt = std::nullopt, qint64 size = 2048)
{
    AgentArtifact artifact;
    artifact.artifactId = QStringLiteral("artifact-") + name;
    artifact.projectId = QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    artifact.type = type;
    artifact.name = name;
    artifact.path = QStringLiteral("/tmp/") + name;
    artifact.size = size;
    artifact.checksum = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    // The minutes are negated and turned into seconds: 1500 gives -90000 seconds, which is 25
    // hours back and lands on 11:00 of the day before.
    artifact.createdAt = artifactsTestNoon.addSecs(-60 * minutesBeforeNoon);
    artifact.expiresAt = expiresAt;
    return artifact;
}

// Stores one finished run holding `artifacts`, as a run that collected them would.
void artifactsTestCollect(AgentTaskService& tasks, const QList<AgentArtifact>& artifacts)
{
    AgentTaskRun run;
    // A new id for each call, so two calls in one test leave two separate runs rather than one run
    // stored twice.
    run.taskRunId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run.taskId = QStringLiteral("build");
    run.projectId = QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    run.status = QStringLiteral("succeeded");
    run.exitCode = 0;
    // The start and finish are the same for every run stored here, so they cannot tell two runs
    // apart in time; what separates artifacts by age is their own `createdAt`.
    run.startedAt = artifactsTestNoon.addDays(-1);
    run.finishedAt = artifactsTestNoon.addDays(-1);
    // The loop variable is a copy because the run's id has to be written into it; the caller's
    // list is const and stays without one.
    for (AgentArtifact artifact : artifacts) {
        artifact.taskRunId = run.taskRunId;
        run.artifacts << artifact;
    }
    // A later call's run goes in front of an earlier one. A screen that merely joined the runs in
    // this order would fail the filter test, whose two runs overlap in time.
    tasks.state().runs.prepend(run);
    // The runs were changed directly in the service's state, so the save has to be asked for here.
    tasks.save();
}

// A UI-testing root whose clock stands at noon, with its task service at hand.
class ArtifactsScreenTest : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        CleanPreferencesTest::SetUp();
        // Set before the environment is built, so anything that reads the clock while it is being
        // built finds noon already.
        root.clock.set(artifactsTestNoon);
        environment = root.uiTesting();
        // `tasks()` dereferences this pointer unchecked. A fatal failure in SetUp keeps the test
        // body from running, so the check here covers every later use.
        ASSERT_NE(environment->agentRuntime->taskService(), nullptr);
    }

    // Const, yet it hands out a service that can be changed, because it goes through a pointer.
    // The reference holds for as long as `environment` does.
    AgentTaskService& tasks() const { return *environment->agentRuntime->taskService(); }

    // The screen works on the fixture's runtime and clock, so it must be gone before they are. A
    // screen held in a local of the test body is, since the locals end before the fixture's
    // members do.
    std::unique_ptr<ArtifactsScreen> makeScreen() const
    {
        auto screen = std::make_unique<ArtifactsScreen>(*environment->agentRuntime, environment->clock);
        // A fixed size gives the drawing test the same width to halve on every run.
        screen->resize(760, 560);
        return screen;
    }

    // Shows the screen and waits for the list its showing reads.
    static bool showAndLoad(ArtifactsScreen& screen, qsizetype expectedCount)
    {
        // The wait is skipped when showing fails, and a false result means one of the two did not
        // happen in time. `expectedCount` counts what the model has read, not the rows the filter
        // lets through: the reload test waits for 4 while its apk filter shows 3.
        return testsupport::showAndWait(&screen)
            && testsupport::waitUntil([&] { return screen.model().artifacts().size() == expectedCount; });
    }

    // Declared before `environment`, which is built from it, so that it is destroyed after it.
    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment;
};

// The names in shown order, top row first. The result is also empty when the list widget is
// missing or hidden, so a test that expects no names checks the panel as well to know which case
// it has.
QStringList artifactsTestShownNames(ArtifactsScreen& screen)
{
    auto* list = testsupport::findByName<QListView>(&screen, QStringLiteral("artifacts.list"));
    QStringList names;
    if (!list || list->isHidden())
        return names;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        names << list->model()->index(row, 0).data(Qt::DisplayRole).toString();
    return names;
}

// True when the panel has taken the list's place: both widgets must exist, one visible and the
// other not. `isVisible` is false under a parent that is not shown, so this cannot be true before
// the screen itself is shown.
bool artifactsTestPanelShown(ArtifactsScreen& screen)
{
    auto* panel = testsupport::findByName<EmptyStatePanel>(&screen, QStringLiteral("artifacts.empty"));
    auto* list = testsupport::findByName<QListView>(&screen, QStringLiteral("artifacts.list"));
    return panel && list && panel->isVisible() && !list->isVisible();
}

// The button is found by the filter's value, so "apk" looks for `artifacts.filter.apk`. Tests
// compare the same value with `selectedType()`.
QAbstractButton* artifactsTestSegment(ArtifactsScreen& screen, const char* value)
{
    return testsupport::findByName<QAbstractButton>(&screen, QStringLiteral("artifacts.filter.") + QLatin1String(value));
}

// Finds a row by its display name and returns a copy of what the model gives at that moment. The
// copy does not follow the clock, so after moving the clock a test has to ask again. With equal
// names the first row would win.
ArtifactsScreenRow artifactsTestRow(ArtifactsScreen& screen, const QString& name)
{
    const ArtifactsScreenModel& model = screen.model();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        if (index.data(Qt::DisplayRole).toString() == name)
            return index.data(ArtifactsScreenModel::rowRole).value<ArtifactsScreenRow>();
    }
    // A non-fatal failure, since the fatal assertions return without a value and cannot be used in
    // a function that returns a row. The caller gets a default row and goes on.
    ADD_FAILURE() << "no row named " << qPrintable(name);
    return {};
}

// Collects seven artifacts in two runs, then clicks through the segments and compares names in
// order, so a wrong match and a wrong order both fail.
TEST_F(ArtifactsScreenTest, TheFilterShowsExactTypeMatchesNewestFirstAndThePanelWhenNothingIsLeft)
{
    // Two runs, their artifacts' times interleaved, so the order is the service's by date.
    artifactsTestCollect(tasks(), {artifactsTestArtifact(QStringLiteral("app-debug.apk"), QStringLiteral("apk"), 60),
                                   artifactsTestArtifact(QStringLiteral("build.log"), QStringLiteral("log"), 180),
                                   artifactsTestArtifact(QStringLiteral("bundle.zip"), QStringLiteral("zip"), 240)});
    // This run spans 30 to 360 minutes before noon and the first spans 60 to 240, so its newest
    // comes before all of the first run's and its oldest after them.
    artifactsTestCollect(tasks(), {artifactsTestArtifact(QStringLiteral("LOUD.APK"), QStringLiteral("APK"), 30),
                                   artifactsTestArtifact(QStringLiteral("invite.png"), QStringLiteral("qr"), 120),
                                   artifactsTestArtifact(QStringLiteral("notes.txt"), QStringLiteral("file"), 300),
                                   artifactsTestArtifact(QStringLiteral("old.apk"), QStringLiteral("apk"), 360)});

    auto screen = makeScreen();
    // Nothing is read before the screen shows: the panel stands in for the empty list.
    EXPECT_TRUE(screen->model().artifacts().isEmpty());
    EXPECT_EQ(screen->selectedType(), QStringLiteral("all"));
    // Three artifacts from the first run and four from the second.
    ASSERT_TRUE(showAndLoad(*screen, 7));

    struct Case {
        const char* segment;
        QStringList shown; // empty: the panel shows
    };
    // The four typed segments account for 2 + 1 + 1 + 1 = 5 of the seven. The other two are
    // `LOUD.APK`, whose type "APK" differs from "apk" in case, and `bundle.zip`, whose type has no
    // segment. Ending on "all" also shows that rows come back after being filtered out.
    const Case cases[] = {
        {"apk", {QStringLiteral("app-debug.apk"), QStringLiteral("old.apk")}},
        {"qr", {QStringLiteral("invite.png")}},
        {"log", {QStringLiteral("build.log")}},
        {"file", {QStringLiteral("notes.txt")}},
        // Capitals and unknown types show only here.
        {"all",
         {QStringLiteral("LOUD.APK"), QStringLiteral("app-debug.apk"), QStringLiteral("invite.png"),
          QStringLiteral("build.log"), QStringLiteral("bundle.zip"), QStringLiteral("notes.txt"),
          QStringLiteral("old.apk")}},
    };
    for (const Case& c : cases) {
        QAbstractButton* segment = artifactsTestSegment(*screen, c.segment);
        ASSERT_NE(segment, nullptr) << c.segment;
        testsupport::click(segment);
        EXPECT_TRUE(segment->isChecked()) << c.segment;
        EXPECT_EQ(screen->selectedType(), QLatin1String(c.segment));
        EXPECT_EQ(artifactsTestShownNames(*screen), c.shown) << c.segment;
        EXPECT_FALSE(artifactsTestPanelShown(*screen)) << c.segment;
    }
}

TEST_F(ArtifactsScreenTest, ThePanelShowsWheneverTheShownListIsEmpty)
{
    auto screen = makeScreen();
    // Waits for the showing alone. The model starts out with no artifacts, so waiting for a count
    // of 0 through `showAndLoad` would be met at once and prove nothing.
    ASSERT_TRUE(testsupport::showAndWait(screen.get()));
    // Before the first read and with a store that holds no artifacts.
    EXPECT_TRUE(artifactsTestPanelShown(*screen));
    // Gives work queued by the showing a chance to run, so the second check comes after it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(artifactsTestPanelShown(*screen));

    // Only logs: the apk segment hides them all, "all" brings them back.
    artifactsTestCollect(tasks(), {artifactsTestArtifact(QStringLiteral("first.log"), QStringLiteral("log"), 20),
                                   artifactsTestArtifact(QStringLiteral("second.log"), QStringLiteral("log"), 10)});
    testsupport::click(testsupport::findByName<QAbstractButton>(screen.get(), QStringLiteral("artifacts.reload")));
    // Compared straight after the click, without a wait, so a reload has to be done by the time
    // the click returns. The log from 10 minutes before noon precedes the one from 20.
    EXPECT_EQ(artifactsTestShownNames(*screen), (QStringList{QStringLiteral("second.log"), QStringLiteral("first.log")}));
    testsupport::click(artifactsTestSegment(*screen, "apk"));
    EXPECT_TRUE(artifactsTestPanelShown(*screen));
    testsupport::click(artifactsTestSegment(*screen, "all"));
    EXPECT_FALSE(artifactsTestPanelShown(*screen));
    EXPECT_EQ(artifactsTestShownNames(*screen), (QStringList{QStringLiteral("second.log"), QStringLiteral("first.log")}));

    auto* panel = testsupport::findByName<EmptyStatePanel>(screen.get(), QStringLiteral("artifacts.empty"));
    EXPECT_EQ(panel->titleLabel()->text(), ArtifactsTexts::noArtifacts());
    EXPECT_EQ(panel->descriptionLabel()->text(), ArtifactsTexts::description());
}

// Walks the filter with the keyboard from "all" to "file" and one step back, checking after each
// press the selected type, the focus, the rows and the panel.
TEST_F(ArtifactsScreenTest, TheArrowKeysMoveTheFilterBetweenSegmentsAndStopAtTheEnds)
{
    artifactsTestCollect(tasks(), {artifactsTestArtifact(QStringLiteral("app.apk"), QStringLiteral("apk"), 10),
                                   artifactsTestArtifact(QStringLiteral("build.log"), QStringLiteral("log"), 20)});
    auto screen = makeScreen();
    ASSERT_TRUE(showAndLoad(*screen, 2));
    QAbstractButton* all = artifactsTestSegment(*screen, "all");
    // The first press needs a focused segment to go to; from then on the focus is expected to move
    // with the selection.
    all->setFocus(Qt::TabFocusReason);

    struct Step {
        Qt::Key key;
        const char* selected;
        QStringList shown;
    };
    // The segments run all, apk, qr, log, file. The first Left finds nothing before "all" and the
    // second Right on "file" finds nothing after it, so both stay put instead of wrapping round.
    // "qr" and "file" have no artifacts here and show the panel.
    const Step steps[] = {
        {Qt::Key_Left, "all", {QStringLiteral("app.apk"), QStringLiteral("build.log")}},
        {Qt::Key_Right, "apk", {QStringLiteral("app.apk")}},
        {Qt::Key_Right, "qr", {}},
        {Qt::Key_Right, "log", {QStringLiteral("build.log")}},
        {Qt::Key_Right, "file", {}},
        {Qt::Key_Right, "file", {}},
        {Qt::Key_Left, "log", {QStringLiteral("build.log")}},
    };
    for (const Step& step : steps) {
        // The key goes to whatever holds the focus now, not to a remembered button, so a selection
        // that moved without its focus would also upset the following steps.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        testsupport::pressKey(focused, step.key);
        EXPECT_EQ(screen->selectedType(), QLatin1String(step.selected));
        EXPECT_TRUE(artifactsTestSegment(*screen, step.selected)->hasFocus()) << step.selected;
        EXPECT_EQ(artifactsTestShownNames(*screen), step.shown) << step.selected;
        EXPECT_EQ(artifactsTestPanelShown(*screen), step.shown.isEmpty()) << step.selected;
    }
}

TEST_F(ArtifactsScreenTest, EachTypeDrawsItsSymbol)
{
    struct Case {
        const char* type;
        const char* symbol;
    };
    // The match is exact and in lower case: "apk", "qr" and "log" have symbols of their own, while
    // "APK", "Log" and "zip" fall back to the "doc" that "file" has.
    const Case cases[] = {
        {"apk", "shippingbox"}, {"qr", "qrcode"}, {"log", "doc.text"}, {"file", "doc"},
        {"APK", "doc"},         {"Log", "doc"},   {"zip", "doc"},      {"", "doc"},
    };
    QList<AgentArtifact> artifacts;
    // The type becomes part of the name, which gives the rows different names: `of-apk` and
    // `of-APK` differ in case, and the lookup compares case.
    for (const Case& c : cases)
        artifacts << artifactsTestArtifact(QStringLiteral("of-") + QLatin1String(c.type), QLatin1String(c.type), 5);
    artifactsTestCollect(tasks(), artifacts);
    auto screen = makeScreen();
    ASSERT_TRUE(showAndLoad(*screen, std::size(cases)));
    for (const Case& c : cases) {
        const ArtifactsScreenRow row = artifactsTestRow(*screen, QStringLiteral("of-") + QLatin1String(c.type));
        EXPECT_EQ(row.symbol, QLatin1String(c.symbol)) << c.type;
        // The name alone is not enough: the icon set must also have a picture for it.
        EXPECT_FALSE(AppIcons::icon(row.symbol).isNull()) << c.symbol;
    }
}

TEST_F(ArtifactsScreenTest, TheRowShowsTypeAndDecimalSizeAndAStatusOnlyForAnArtifactThatExpires)
{
    struct Case {
        const char* name;
        const char* type;
        qint64 size;
        std::optional<qint64> expiresInSeconds; // from the clock's now
        const char* detail;
        std::optional<ArtifactsScreenRow::Status> status;
    };
    using Status = ArtifactsScreenRow::Status;
    // Sizes count in thousands: 999 stays in bytes, 1000 becomes 1 KB, 2048 rounds to 2 KB and
    // 2,350,000,000 is 2.35 GB, where units of 1024 would give about 2.19. An expiry equal to now
    // already counts as expired, and one second more is still available.
    const Case cases[] = {
        {"release.apk", "apk", 1'500'000, std::nullopt, "APK · 1.5 MB", std::nullopt},
        {"expires-now.log", "log", 999, 0, "LOG · 999 bytes", Status::expired},
        {"expired.png", "qr", 2'048, -3600, "QR · 2 KB", Status::expired},
        {"one-second-left.txt", "file", 2'350'000'000, 1, "FILE · 2.35 GB", Status::available},
        // A name is shown as the characters it is, never read as markup.
        {"<b>bold</b>&amp;.zip", "zip", 1'000, 7200, "ZIP · 1 KB", Status::available},
    };
    QList<AgentArtifact> artifacts;
    for (const Case& c : cases) {
        std::optional<QDateTime> expiresAt;
        // Tests whether an offset was given, not its value, so 0 makes an expiry at exactly noon
        // while an absent one leaves the artifact without any.
        if (c.expiresInSeconds)
            expiresAt = artifactsTestNoon.addSecs(*c.expiresInSeconds);
        artifacts << artifactsTestArtifact(QLatin1String(c.name), QLatin1String(c.type), 5, expiresAt, c.size);
    }
    artifactsTestCollect(tasks(), artifacts);
    auto screen = makeScreen();
    // Fixes the decimal point and the unit names that the expected details spell out, whatever
    // locale the machine has.
    screen->model().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_TRUE(showAndLoad(*screen, std::size(cases)));
    for (const Case& c : cases) {
        const ArtifactsScreenRow row = artifactsTestRow(*screen, QLatin1String(c.name));
        EXPECT_EQ(row.name, QLatin1String(c.name));
        // The expected text holds a middle dot, two bytes in UTF-8; read as Latin-1 it would
        // become two characters and not match.
        EXPECT_EQ(row.detail, QString::fromUtf8(c.detail)) << c.name;
        EXPECT_EQ(row.status, c.status) << c.name;
        const QString statusText = !c.status                       ? QString()
            : *c.status == ArtifactsScreenRow::Status::available ? ArtifactsTexts::available()
                                                                 : ArtifactsTexts::expired();
        EXPECT_EQ(row.statusText, statusText) << c.name;
        EXPECT_EQ(row.checksum, QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"));
    }

    // The clock decides at every drawing: a second later the artifact that had one left is gone.
    root.clock.advance(1);
    // The clock now equals the artifact's expiry, the same boundary as the row with offset 0.
    // Nothing is reloaded in between, so the status has to come from the clock and not from the
    // time of reading.
    EXPECT_EQ(artifactsTestRow(*screen, QStringLiteral("one-second-left.txt")).status, Status::expired);
}

TEST_F(ArtifactsScreenTest, TheStatusIsDrawnGreenWhileAvailableAndRedOnceExpired)
{
    struct Case {
        const char* name;
        std::optional<qint64> expiresInSeconds;
        bool green;
        bool red;
    };
    const Case cases[] = {
        {"available", 60, true, false},
        {"expired-now", 0, false, true},
        {"no-expiry", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        // Leaves one artifact per pass, so a colour found in the picture can only belong to this
        // case's row.
        tasks().state().runs.clear();
        std::optional<QDateTime> expiresAt;
        if (c.expiresInSeconds)
            expiresAt = artifactsTestNoon.addSecs(*c.expiresInSeconds);
        artifactsTestCollect(tasks(), {artifactsTestArtifact(QLatin1String(c.name), QStringLiteral("file"), 5, expiresAt)});
        auto screen = makeScreen();
        ASSERT_TRUE(showAndLoad(*screen, 1));
        auto* list = testsupport::findByName<QListView>(screen.get(), QStringLiteral("artifacts.list"));
        const QImage image = list->viewport()->grab().toImage();
        // Both colours are resolved against the list's own palette, so they are the shades that
        // palette calls for.
        const QColor green = appColor(ColorRole::green, list->palette());
        const QColor red = appColor(ColorRole::red, list->palette());
        bool sawGreen = false;
        bool sawRed = false;
        for (int y = 0; y < image.height(); ++y) {
            // Looks at the right half alone, so coloured pixels left of the middle do not count as
            // a status.
            for (int x = image.width() / 2; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // One nearly exact pixel is enough. Blended pixels at the edges of letters fall
                // outside the tolerance of 1, so the solid inside of the drawing is what matches.
                sawGreen = sawGreen || testsupport::channelDifference(pixel, green) <= 1;
                sawRed = sawRed || testsupport::channelDifference(pixel, red) <= 1;
            }
        }
        EXPECT_EQ(sawGreen, c.green) << c.name;
        EXPECT_EQ(sawRed, c.red) << c.name;
    }
}

TEST_F(ArtifactsScreenTest, AnArtifactCollectedWhileShownAppearsOnlyAfterAReloadOrTheNextShowingWithTheFilterKept)
{
    artifactsTestCollect(tasks(), {artifactsTestArtifact(QStringLiteral("first.apk"), QStringLiteral("apk"), 60),
                                   artifactsTestArtifact(QStringLiteral("first.log"), QStringLiteral("log"), 50)});
    auto screen = makeScreen();
    ASSERT_TRUE(showAndLoad(*screen, 2));
    testsupport::click(artifactsTestSegment(*screen, "apk"));
    ASSERT_EQ(artifactsTestShownNames(*screen), QStringList{QStringLiteral("first.apk")});

    artifactsTestCollect(tasks(), {artifactsTestArtifact(QStringLiteral("second.apk"), QStringLiteral("apk"), 10)});
    // Lets queued work run first, so that an unwanted automatic update would have had its chance
    // to show.
    QCoreApplication::processEvents();
    EXPECT_EQ(artifactsTestShownNames(*screen), QStringList{QStringLiteral("first.apk")});
    testsupport::click(testsupport::findByName<QAbstractButton>(screen.get(), QStringLiteral("artifacts.reload")));
    EXPECT_EQ(screen->selectedType(), QStringLiteral("apk"));
    EXPECT_TRUE(artifactsTestSegment(*screen, "apk")->isChecked());
    EXPECT_EQ(artifactsTestShownNames(*screen), (QStringList{QStringLiteral("second.apk"), QStringLiteral("first.apk")}));

    artifactsTestCollect(tasks(), {artifactsTestArtifact(QStringLiteral("third.apk"), QStringLiteral("apk"), 5)});
    screen->hide();
    QCoreApplication::processEvents();
    // Still `first.apk`, `first.log` and `second.apk`: hiding the screen reads nothing, so the
    // third apk is missing until the next showing.
    EXPECT_EQ(screen->model().artifacts().size(), 3);
    ASSERT_TRUE(showAndLoad(*screen, 4));
    EXPECT_EQ(screen->selectedType(), QStringLiteral("apk"));
    EXPECT_EQ(artifactsTestShownNames(*screen),
              (QStringList{QStringLiteral("third.apk"), QStringLiteral("second.apk"), QStringLiteral("first.apk")}));
}

TEST_F(ArtifactsScreenTest, ScreenshotOfEveryTypeAndBothStatusesPassesTheLayoutCheck)
{
    // Two artifacts are still available, two have expired and the log has no expiry. The ages run
    // from 12 minutes to 4400, a little over three days, so the dates differ too.
    artifactsTestCollect(
        tasks(),
        {artifactsTestArtifact(QStringLiteral("app-release.apk"), QStringLiteral("apk"), 12,
                               artifactsTestNoon.addDays(6), 48'213'504),
         artifactsTestArtifact(QStringLiteral("connect-invite.png"), QStringLiteral("qr"), 95,
                               artifactsTestNoon.addSecs(-60), 3'412),
         artifactsTestArtifact(QStringLiteral("gradle-build.log"), QStringLiteral("log"), 240, std::nullopt, 1'500'000),
         artifactsTestArtifact(QStringLiteral("coverage-report.html"), QStringLiteral("file"), 1'500,
                               artifactsTestNoon.addDays(2), 812'000),
         artifactsTestArtifact(QStringLiteral("symbols.zip"), QStringLiteral("zip"), 4'400,
                               artifactsTestNoon.addDays(-1), 2'350'000'000)});
    // Read before the grab, which may come before the showing's own read.
    const QStringList problems = testsupport::takeScreenshots(
        QStringLiteral("artifacts.list"),
        [&]() -> std::unique_ptr<QWidget> {
            // The screenshot helper gets a function that builds the screen, not a finished one, so
            // the screen is made when the helper asks for it.
            auto screen = makeScreen();
            screen->reload();
            return screen;
        },
        testsupport::ScreenshotProcess::perLanguage);
    // Compared with an empty list rather than tested for emptiness, so a failure prints the
    // problems themselves.
    EXPECT_EQ(problems, QStringList());
}

// Nothing is collected, so the screen needs no reading before it is drawn.
TEST_F(ArtifactsScreenTest, ScreenshotOfTheEmptyStatePassesTheLayoutCheck)
{
    const QStringList problems = testsupport::takeScreenshots(
        QStringLiteral("artifacts.empty"), [&]() -> std::unique_ptr<QWidget> { return makeScreen(); },
        testsupport::ScreenshotProcess::perLanguage);
    EXPECT_EQ(problems, QStringList());
}

} // namespace
