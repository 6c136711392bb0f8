// What only a real display under a window manager shows: the project list's columns as laid out
// in a shown window, the accent-filled button's pixels and the edges and destructive label the
// scheme must keep apart as the X server holds them, dates in the app's language, a chooser that
// tells a typed file's kind by its name, a chooser that answers the folder typed or clicked, and
// where the window manager puts the Settings window at scale 2. One X server (2880 × 1800, with
// openbox) serves two child processes of this test binary, one at scale 1 and one at scale 2;
// this process only starts the display and reads the children's verdicts.

#include "agent/AgentRuntime.h"
#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "core/preferences/AppSection.h"
#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "ui/ApplicationSetup.h"
#include "ui/MainWindow.h"
#include "ui/SettingsWindow.h"
#include "ui/environment/EnvironmentScreen.h"
#include "ui/environment/list/ProjectListHeader.h"
#include "ui/environment/list/ProjectTab.h"
#include "ui/look/AppColor.h"
#include "ui/pairing/PairingApprovalView.h"
#include "ui/screens/overview/OverviewRecentCodexSessionRow.h"
#include "ui/screens/overview/OverviewView.h"
#include "ui/settings/SettingsView.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/FolderChooser.h"
#include "workspace/view/WorkspaceViewModel.h"

#include "support/CleanPreferencesTest.h"
#include "support/CountingWorkspaceRepository.h"
#include "support/PasswordDatabase.h"
#include "support/Screenshots.h"
#include "support/TestAgentRoot.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"
#include "support/WidgetTesting.h"

#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHash>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// Set in the child processes only: the X display they draw on.
const char* const desktopOnXDisplayVariable = "OSTREL_DESKTOP_ON_X_DISPLAY";

std::string rectText(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).toStdString();
}

class DesktopOnX : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet(desktopOnXDisplayVariable))
            GTEST_SKIP() << "runs inside DesktopOnXDisplay's child processes on an X display";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        CleanPreferencesTest::SetUp();
        // As the program's start does: Qt's texts and the default locale follow the language.
        installQtTranslations();
        AppPreferences::shared().setLanguage(AppLanguage::english);
        AppPreferences::shared().setAppearance(AppearancePreference::light);
        environment = root.uiTesting();
    }

    void TearDown() override
    {
        if (environment)
            environment->agentRuntime->stop();
    }

    // What the X server shows where the widget is, in device pixels.
    static QImage onScreen(const QWidget& widget)
    {
        const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
        return widget.screen()->grabWindow(0, origin.x(), origin.y(), widget.width(), widget.height()).toImage();
    }

    // What the X server shows of the widget and `margin` logical pixels around it, at the
    // screen's pixel ratio.
    static QImage onScreen(const QWidget& widget, int margin)
    {
        const QPoint origin = widget.mapToGlobal(QPoint(-margin, -margin));
        const QSize size = widget.size() + QSize(2 * margin, 2 * margin);
        QImage image = widget.screen()->grabWindow(0, origin.x(), origin.y(), size.width(), size.height()).toImage();
        image.setDevicePixelRatio(qreal(image.width()) / size.width());
        return image;
    }

    // Waits until the X server shows the widget and its margin as its window last drew them.
    static bool shownAsDrawn(const QWidget& widget, int margin, QImage& shown)
    {
        return testsupport::waitUntil([&] {
            shown = onScreen(widget, margin);
            QWidget* window = widget.window();
            const QRect area(widget.mapTo(window, QPoint(-margin, -margin)), widget.size() + QSize(2 * margin, 2 * margin));
            const QImage drawn = window->grab(area).toImage();
            return shown.size() == drawn.size() && testsupport::differingArea(shown, drawn).isEmpty();
        });
    }

    // The edges of the Settings form's scheme picker and Save button against the window, and the
    // pairing sheet's Reject label against its button, as the X server shows them, in both
    // schemes.
    void checkEdgesAndTheDestructiveLabel()
    {
        AgentPairingRequest request;
        request.id = QStringLiteral("on-screen-request");
        request.deviceName = QStringLiteral("Pixel 9 Pro");
        request.platform = QStringLiteral("android");
        request.appVersion = QStringLiteral("2.3.1");
        request.deviceSigningPublicKey = QStringLiteral("on-screen-signing");
        request.shortCode = QStringLiteral("482913");
        request.createdAt = root.clock.now();
        request.expiresAt = request.createdAt.addSecs(300);
        environment->agentPersistence->savePairingRequest(request);
        for (const AppearancePreference scheme : {AppearancePreference::light, AppearancePreference::dark}) {
            SCOPED_TRACE(rawValue(scheme).toStdString());
            AppPreferences::shared().setAppearance(scheme);
            SettingsView settings(environment->agentRuntime.get());
            settings.resize(700, 900);
            ASSERT_TRUE(testsupport::showAndWait(&settings));
            const std::pair<const char*, QWidget*> edged[] = {{"the scheme picker", settings.colorSchemePicker()},
                                                             {"Save Agent Settings", settings.saveButton()}};
            for (const auto& [name, control] : edged) {
                SCOPED_TRACE(name);
                ASSERT_TRUE(control && control->isVisible());
                QImage shown;
                ASSERT_TRUE(shownAsDrawn(*control, 4, shown));
                EXPECT_GE(testsupport::edgeContrast(shown, QPoint(-4, -4), control->rect()), 3.0);
            }
            keepScreen(QStringLiteral("edges.") + rawValue(scheme));

            PairingApprovalView sheet(*environment->agentRuntime, request);
            ASSERT_TRUE(testsupport::showAndWait(&sheet));
            QPushButton* reject = sheet.rejectButton();
            const QString text = reject->text();
            // The label's ink: what the button shows with its text and not without it.
            QImage with;
            QImage without;
            ASSERT_TRUE(shownAsDrawn(*reject, 0, with));
            reject->setText(QString());
            ASSERT_TRUE(shownAsDrawn(*reject, 0, without));
            reject->setText(text);
            const QRect ink = testsupport::differingArea(with, without);
            double contrast = 1.0;
            for (int y = ink.top(); y <= ink.bottom(); ++y)
                for (int x = ink.left(); x <= ink.right(); ++x)
                    contrast = std::max(contrast, testsupport::contrastRatio(with.pixelColor(x, y), without.pixelColor(x, y)));
            EXPECT_GE(contrast, 4.5);
            keepScreen(QStringLiteral("reject.") + rawValue(scheme));
        }
    }

    // Keys typed, or the pointer moved and clicked, through the X server as a person would.
    static bool xdotool(const QStringList& arguments)
    {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), arguments);
        testsupport::waitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 30000);
        return xdotool.state() == QProcess::NotRunning && xdotool.exitStatus() == QProcess::NormalExit
               && xdotool.exitCode() == 0;
    }

    // A click at `at` in the widget. The place is given in its window's own coordinates, where
    // the X server has the window: Qt may not have learnt where the window manager put it.
    static bool click(const QWidget& widget, QPoint at)
    {
        const QWidget* window = widget.window();
        const QPoint inWindow = widget.mapTo(window, at) * window->devicePixelRatio();
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window->winId()),
                        QString::number(inWindow.x()), QString::number(inWindow.y()), QStringLiteral("click"),
                        QStringLiteral("1")});
    }

    // The window with its frame where the X server shows it, in the screen's pixels.
    static std::optional<QRect> shownFrame(const QWidget& window)
    {
        return testsupport::VirtualDisplay::frameOf(qEnvironmentVariable(desktopOnXDisplayVariable), window.winId());
    }

    // Framed by the window manager, on the screen and within its available area. The frame is
    // the X server's: Qt may not have learnt of it.
    static bool framedInside(const QWidget& window)
    {
        const QWindow* handle = window.windowHandle();
        if (!handle || !handle->isExposed())
            return false;
        const std::optional<QRect> frame = shownFrame(window);
        const QRect area = window.screen()->availableGeometry();
        const qreal ratio = window.devicePixelRatio();
        return frame && QRect(area.topLeft() * ratio, area.size() * ratio).contains(*frame);
    }

    // The whole screen as the X server shows it, to be looked at with the screenshot tests'
    // other files (OSTREL_SCREENSHOTS=all).
    static void keepScreen(const QString& name)
    {
        if (qEnvironmentVariable("OSTREL_SCREENSHOTS") != QLatin1String("all"))
            return;
        QDir().mkpath(testsupport::screenshotFolder());
        QGuiApplication::primaryScreen()->grabWindow(0).save(
            QDir(testsupport::screenshotFolder()).filePath(QStringLiteral("desktop.%1.png").arg(name)), "PNG");
    }

    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment;
};

using DesktopOnXAtScale1 = DesktopOnX;
using DesktopOnXAtScale2 = DesktopOnX;

TEST_F(DesktopOnXAtScale1, DISABLED_ProjectListColumnsStand16ApartAndTheLastTakesWhatIsLeft)
{
    environment->webProjectRepository->save(
        ScannedWebProject{QStringLiteral("/home/someone/web/storefront-administration-console"), WebPackageManager::pnpm,
                          {WebProjectScript{QStringLiteral("build"), QStringLiteral("vite build")},
                           WebProjectScript{QStringLiteral("build:prod"), QStringLiteral("vite build --mode production")}}},
        QStringLiteral("storefront-administration-console"));
    struct Case {
        AppLanguage language;
        int width;
    };
    const Case cases[] = {{AppLanguage::english, 1080}, {AppLanguage::english, 1440},
                          {AppLanguage::simplifiedChinese, 1080}, {AppLanguage::simplifiedChinese, 1440}};
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.language).toStdString() + " " + std::to_string(c.width));
        AppPreferences::shared().setLanguage(c.language);
        AppPreferences::shared().setSelectedSection(AppSection::environment);
        MainWindow window(*environment);
        window.resize(c.width, 720);
        ASSERT_TRUE(testsupport::showAndWait(&window));
        auto* screen = qobject_cast<EnvironmentScreen*>(window.currentScreen());
        ASSERT_NE(screen, nullptr);
        screen->selectTarget(EnvironmentTarget::web);
        ProjectTab* tab = nullptr;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            tab = qobject_cast<ProjectTab*>(screen->pane());
            return window.width() == c.width && tab && tab->rows().size() == 1 && tab->rows().first()->isVisible();
        }));
        QCoreApplication::sendPostedEvents();
        const ProjectRow* row = tab->rows().first();
        const auto* header = tab->list()->findChild<ProjectListHeader*>();
        ASSERT_NE(header, nullptr);

        // Left to right: the columns and the buttons (the header keeps their place), 16 apart,
        // 12 in from the sides, the header's titles over the row's cells.
        QList<const QWidget*> cells(row->cells().begin(), row->cells().end());
        cells << row->editButton()->parentWidget();
        QList<const QWidget*> titles(header->titles().begin(), header->titles().end());
        titles << header->findChild<QWidget*>(QStringLiteral("projectList.header.buttonColumn"));
        ASSERT_EQ(cells.size(), titles.size());
        EXPECT_EQ(cells.first()->x(), 12);
        EXPECT_EQ(row->width() - cells.last()->geometry().right() - 1, 12);
        for (qsizetype column = 0; column < cells.size(); ++column) {
            EXPECT_EQ(titles[column]->x(), cells[column]->x()) << column;
            EXPECT_EQ(titles[column]->width(), cells[column]->width()) << column;
            if (column > 0)
                EXPECT_EQ(cells[column]->x() - cells[column - 1]->geometry().right() - 1, 16) << column;
        }
        EXPECT_EQ(cells.last()->width(), 84);

        // The last column (the build commands) takes all the width the others leave in the row.
        int taken = 2 * 12 + 84 + 16 * static_cast<int>(cells.size() - 1);
        for (qsizetype column = 0; column + 2 < cells.size(); ++column)
            taken += cells[column]->width();
        const QWidget* last = cells[cells.size() - 2];
        EXPECT_EQ(last->width(), row->width() - taken);

        const auto* scroll = testsupport::findByName<QScrollArea>(screen, QStringLiteral("environment.scroll"));
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
        const auto* group = testsupport::findByName<QGroupBox>(screen, QStringLiteral("environment.group"));
        keepScreen(QStringLiteral("environment.web.%1.%2").arg(rawValue(c.language)).arg(c.width));
        if (c.width == 1440) {
            // Wider than its usual 820, the group takes the whole row: nothing is left unused.
            EXPECT_EQ(group->width(), group->parentWidget()->width() - 2 * 32);
            EXPECT_GE(last->width(), 200);
        }
    }
}

// The accent-filled button as the X server holds its pixels: its label against its fill, in
// both schemes, and the focus mark it gets from the keyboard.
TEST_F(DesktopOnXAtScale1, DISABLED_LabelsOnAccentFilledButtonsRead4Point5To1)
{
    for (const AppearancePreference scheme : {AppearancePreference::light, AppearancePreference::dark}) {
        SCOPED_TRACE(rawValue(scheme).toStdString());
        AppPreferences::shared().setAppearance(scheme);
        AppPreferences::shared().setSelectedSection(AppSection::workspace);
        MainWindow window(*environment);
        ASSERT_TRUE(testsupport::showAndWait(&window));
        QPushButton* add = nullptr;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            add = window.findChild<QPushButton*>(QStringLiteral("workspace.newTask"));
            return add && add->isVisible() && framedInside(window);
        }));
        QImage shown;
        // The most frequent colour inside the edge is the fill; the pixel standing most apart
        // from it is the label's ink.
        const auto fillAndInk = [&](const QImage& image) {
            QHash<QRgb, int> counts;
            for (int y = 4; y < image.height() - 4; ++y)
                for (int x = 4; x < image.width() - 4; ++x)
                    ++counts[image.pixel(x, y)];
            QRgb fill = 0;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                if (it.value() > counts.value(fill))
                    fill = it.key();
            QColor ink = QColor(fill);
            for (int y = 4; y < image.height() - 4; ++y)
                for (int x = 4; x < image.width() - 4; ++x)
                    if (testsupport::contrastRatio(image.pixelColor(x, y), QColor(fill)) > testsupport::contrastRatio(ink, QColor(fill)))
                        ink = image.pixelColor(x, y);
            return std::pair(QColor(fill), ink);
        };
        ASSERT_TRUE(testsupport::waitUntil([&] {
            shown = onScreen(*add);
            return testsupport::channelDifference(fillAndInk(shown).first, appColor(ColorRole::accentFill, add->palette())) <= 1;
        })) << fillAndInk(shown).first.name().toStdString();
        keepScreen(QStringLiteral("workspace.") + rawValue(scheme));
        const auto [fill, ink] = fillAndInk(shown);
        EXPECT_GE(testsupport::contrastRatio(ink, fill), 4.5) << ink.name().toStdString() << " on " << fill.name().toStdString();

        // Reached by the keyboard, it shows its focus mark at its edge.
        window.setAttribute(Qt::WA_KeyboardFocusChange);
        add->setFocus(Qt::TabFocusReason);
        QImage focused;
        EXPECT_TRUE(testsupport::waitUntil([&] {
            focused = onScreen(*add);
            const QRect changed = testsupport::differingArea(shown, focused);
            return !changed.isEmpty() && changed.left() <= 4 && changed.top() <= 4;
        }));
        AppPreferences::shared().setAppearance(AppearancePreference::light);
    }
}

// Edges and a destructive label as the X server shows them (scale 2 is measured from the drawn
// pixels by every screenshot test's layout check).
TEST_F(DesktopOnXAtScale1, DISABLED_EdgesStand3To1AndTheRejectLabel4Point5To1OnScreen)
{
    checkEdgesAndTheDestructiveLabel();
}

// The overview's session date in the app's language, as the detail sheets write theirs.
TEST_F(DesktopOnXAtScale1, DISABLED_TheOverviewWritesItsSessionDatesInTheAppsLanguage)
{
    auto repository = std::make_shared<CountingWorkspaceRepository>();
    CodexSession session;
    session.id = QUuid::createUuid();
    session.projectID = QUuid::createUuid();
    session.providerSessionID = session.id.toString(QUuid::WithoutBraces);
    session.title = QStringLiteral("Refactor the pairing flow");
    session.state = CodexSessionState::Live;
    session.lastActivityAt = QDateTime(QDate(2026, 12, 16), QTime(7, 6), Qt::UTC);
    session.createdAt = session.lastActivityAt;
    repository->lists.sessions << session;
    WorkspaceViewModel viewModel{repository, std::make_shared<CodexSessionScanner>(std::nullopt),
                                 AppLogger(QStringLiteral("DesktopOnX"))};
    QCoro::waitFor(viewModel.load());
    for (const AppLanguage language : {AppLanguage::simplifiedChinese, AppLanguage::english}) {
        SCOPED_TRACE(rawValue(language).toStdString());
        AppPreferences::shared().setLanguage(language);
        // Qt's own drawing (pickers, choosers) takes the same language.
        EXPECT_EQ(QLocale(), appLocale());
        OverviewView view(viewModel, *environment->agentRuntime, environment->clock);
        view.resize(1000, 800);
        ASSERT_TRUE(testsupport::showAndWait(&view));
        const QList<OverviewRecentCodexSessionRow*> rows = view.findChildren<OverviewRecentCodexSessionRow*>();
        ASSERT_EQ(rows.size(), 1);
        const QString shown = rows.first()->dateLabel()->text();
        EXPECT_EQ(shown, DisplayFormat::abbreviatedDateTime(session.lastActivityAt, appLocale()));
        EXPECT_EQ(shown.contains(QStringLiteral("年")), language == AppLanguage::simplifiedChinese) << shown.toStdString();
    }
}

// The chooser tells a file's kind by its name and never reads the file, also for the path typed
// into it, which the dialog looks up on the main thread: a file whose bytes say PDF though its
// name says nothing is listed, and typed on the keyboard, as a file of no known kind. Were its
// bytes read, it would show as a PDF document; the same read of a file that never answers (a
// stuck network mount) would hold the windows and every phone's request.
TEST_F(DesktopOnXAtScale1, DISABLED_AChooserTellsATypedFilesKindByItsNameNotItsBytes)
{
    QTemporaryDir folder;
    const QString typed = folder.filePath(QStringLiteral("notes"));
    QFile notes(typed);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n");
    notes.close();
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    const QMimeDatabase kinds;

    struct Case {
        AppLanguage language;
        const char* folderKind;
    };
    const Case cases[] = {{AppLanguage::english, "Folder"}, {AppLanguage::simplifiedChinese, "文件夹"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.language).toStdString());
        AppPreferences::shared().setLanguage(c.language);
        QWidget window;
        window.resize(900, 700);
        ASSERT_TRUE(testsupport::showAndWait(&window));
        FileDialogFolderChooser chooser;
        bool answered = false;
        chooser.choose(&window, {true, false, false, false, QStringLiteral("Project File"), QString(), QString(), folder.path()},
                       [&](std::optional<QString>) { answered = true; });
        auto* dialog = window.findChild<QFileDialog*>(QStringLiteral("folderChooser"));
        ASSERT_NE(dialog, nullptr);
        auto* files = dialog->findChild<QFileSystemModel*>();
        ASSERT_NE(files, nullptr);
        const auto kindOf = [&](const QString& name) {
            return files->index(folder.filePath(name), 2).data().toString();
        };
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return dialog->windowHandle() && dialog->windowHandle()->isExposed() && QApplication::activeWindow() == dialog
                   && !kindOf(QStringLiteral("notes")).isEmpty() && !kindOf(QStringLiteral("sub")).isEmpty();
        }));
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), typed}));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(testsupport::waitUntil([&] { return name->text() == typed; })) << name->text().toStdString();

        keepScreen(QStringLiteral("chooser.") + rawValue(c.language));
        EXPECT_NE(kindOf(QStringLiteral("notes")), kinds.mimeTypeForName(QStringLiteral("application/pdf")).comment());
        EXPECT_EQ(kindOf(QStringLiteral("notes")),
                  kinds.mimeTypeForFile(QStringLiteral("notes"), QMimeDatabase::MatchExtension).comment());
        EXPECT_EQ(kindOf(QStringLiteral("sub")), QString::fromUtf8(c.folderKind));

        // The completer's list of the typed name, when it shows, goes with a first Escape.
        if (QCompleter* completer = name->completer(); completer && completer->popup()->isVisible()) {
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
            ASSERT_TRUE(testsupport::waitUntil([&] { return !completer->popup()->isVisible(); }));
        }
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        ASSERT_TRUE(testsupport::waitUntil([&] { return answered; }));
    }
}

// A chooser answers the folder the person meant and accepted with Return or Select: one typed as
// a full path (also one inside the folder browsed), as a name in the folder browsed, under "~/"
// or as a user's home by name ("~root/"), or one clicked in the list; the folder browsed when
// nothing else was chosen. A typed path that names no folder is refused in the chooser, which
// stays open with the path typed and answers nothing until cancelled. In both languages and
// schemes.
TEST_F(DesktopOnXAtScale1, DISABLED_AChooserAnswersTheFolderTypedOrClicked)
{
    QTemporaryDir place;
    ASSERT_TRUE(place.isValid());
    const QDir top(place.path());
    const QString browsed = top.filePath(QStringLiteral("browsed"));
    // The test process's home is its own.
    const QDir home = QDir::home();
    // A user every machine has, by the name typed after "~".
    const QString rootHome = testsupport::passwordDatabaseHome("root");
    ASSERT_TRUE(top.mkpath(QStringLiteral("browsed/child/deeper")));
    ASSERT_TRUE(top.mkpath(QStringLiteral("elsewhere/project")));
    ASSERT_TRUE(home.mkpath(QStringLiteral("chosen in home")));
    QFile file(top.filePath(QStringLiteral("browsed/notes.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    enum class Choice { typed, clicked, none };
    enum class Accept { returnKey, selectButton };
    struct Case {
        const char* name;
        Choice choice;
        // The text typed, or the name of the folder clicked.
        QString input;
        Accept accept;
        // Nothing: refused.
        std::optional<QString> meant;
        // Refused with a message that says why.
        bool explained;
        AppLanguage language;
        AppearancePreference scheme;
    };
    const Case cases[] = {
        {"a full path", Choice::typed, top.filePath(QStringLiteral("elsewhere/project")), Accept::returnKey,
         top.filePath(QStringLiteral("elsewhere/project")), false, AppLanguage::english, AppearancePreference::light},
        {"a full path with Select", Choice::typed, top.filePath(QStringLiteral("elsewhere/project")), Accept::selectButton,
         top.filePath(QStringLiteral("elsewhere/project")), false, AppLanguage::simplifiedChinese, AppearancePreference::dark},
        {"a full path inside the folder browsed", Choice::typed, browsed + QStringLiteral("/child/deeper/"),
         Accept::returnKey, browsed + QStringLiteral("/child/deeper"), false, AppLanguage::english, AppearancePreference::dark},
        {"a name in the folder browsed", Choice::typed, QStringLiteral("child"), Accept::returnKey,
         browsed + QStringLiteral("/child"), false, AppLanguage::simplifiedChinese, AppearancePreference::light},
        {"a path under home", Choice::typed, QStringLiteral("~/chosen in home"), Accept::returnKey,
         home.filePath(QStringLiteral("chosen in home")), false, AppLanguage::english, AppearancePreference::light},
        {"a user's home by name", Choice::typed, QStringLiteral("~root/"), Accept::returnKey, rootHome, false,
         AppLanguage::simplifiedChinese, AppearancePreference::dark},
        {"a click", Choice::clicked, QStringLiteral("child"), Accept::selectButton, browsed + QStringLiteral("/child"),
         false, AppLanguage::english, AppearancePreference::light},
        {"nothing", Choice::none, QString(), Accept::selectButton, browsed, false, AppLanguage::english,
         AppearancePreference::dark},
        {"a full path to no folder", Choice::typed, top.filePath(QStringLiteral("elsewhere/none")), Accept::returnKey,
         std::nullopt, true, AppLanguage::english, AppearancePreference::light},
        {"a name of a file", Choice::typed, QStringLiteral("notes.txt"), Accept::selectButton, std::nullopt,
         false, AppLanguage::simplifiedChinese, AppearancePreference::light},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppPreferences::shared().setLanguage(c.language);
        AppPreferences::shared().setAppearance(c.scheme);
        bool answered = false;
        std::optional<QString> answer;
        QWidget window;
        window.resize(900, 700);
        ASSERT_TRUE(testsupport::showAndWait(&window));
        FileDialogFolderChooser chooser;
        chooser.choose(&window,
                       {false, true, false, false, localizedString(QStringLiteral("Select Workspace Directory")),
                        localizedString(QStringLiteral("Please select a directory to authorize for Codex project discovery.")),
                        localizedString(QStringLiteral("Select")), browsed},
                       [&](std::optional<QString> chosen) {
                           answered = true;
                           answer = std::move(chosen);
                       });
        auto* dialog = window.findChild<QFileDialog*>(QStringLiteral("folderChooser"));
        ASSERT_NE(dialog, nullptr);
        auto* files = dialog->findChild<QFileSystemModel*>();
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_TRUE(files && name && details && buttons);
        QPushButton* select = buttons->button(QDialogButtonBox::Open);
        ASSERT_NE(select, nullptr);
        const QModelIndex child = files->index(QDir(browsed).filePath(QStringLiteral("child")));
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return dialog->windowHandle() && dialog->windowHandle()->isExposed() && QApplication::activeWindow() == dialog
                   && name->hasFocus() && details->isVisible() && !details->visualRect(child).isEmpty();
        }));

        if (c.choice == Choice::typed) {
            ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), c.input}));
            ASSERT_TRUE(testsupport::waitUntil([&] { return name->text() == c.input; })) << name->text().toStdString();
            // The completer's list of the typed path, when it shows, goes with Escape.
            if (QCompleter* completer = name->completer(); completer && completer->popup()->isVisible()) {
                ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
                ASSERT_TRUE(testsupport::waitUntil([&] { return !completer->popup()->isVisible(); }));
            }
        } else if (c.choice == Choice::clicked) {
            ASSERT_TRUE(click(*details->viewport(), details->visualRect(child).center()));
            ASSERT_TRUE(testsupport::waitUntil([&] { return name->text() == c.input; })) << name->text().toStdString();
        }
        keepScreen(QStringLiteral("chooser.answers.%1.%2.%3")
                       .arg(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')), rawValue(c.language),
                            rawValue(c.scheme)));

        // Qt tells why it refuses a path in a message of its own, modal over the chooser: it
        // goes with Return, in the event loop that waits for it.
        QString refusal;
        QTimer messages;
        QObject::connect(&messages, &QTimer::timeout, [&] {
            auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!message || !message->isVisible() || !refusal.isEmpty())
                return;
            refusal = message->text();
            message->accept();
        });
        messages.start(20);
        if (c.accept == Accept::returnKey)
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        else
            ASSERT_TRUE(click(*select, select->rect().center()));

        if (c.meant) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return answered; }));
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(QDir::cleanPath(*answer), QDir::cleanPath(*c.meant));
            continue;
        }
        // Refused: the chooser stays open with the path typed. It has done with the acceptance
        // when a key typed after it lands in the path.
        if (c.explained) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return !refusal.isEmpty(); }));
            EXPECT_TRUE(refusal.contains(QFileInfo(c.input).fileName())) << refusal.toStdString();
        }
        ASSERT_TRUE(click(*name, QPoint(name->width() - 4, name->height() / 2)));
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("#")}));
        ASSERT_TRUE(testsupport::waitUntil([&] { return name->text() == c.input + QLatin1Char('#'); }))
            << name->text().toStdString();
        EXPECT_FALSE(answered);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(refusal.isEmpty(), !c.explained) << refusal.toStdString();
        if (QCompleter* completer = name->completer(); completer && completer->popup()->isVisible()) {
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
            ASSERT_TRUE(testsupport::waitUntil([&] { return !completer->popup()->isVisible(); }));
        }
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        ASSERT_TRUE(testsupport::waitUntil([&] { return answered; }));
        EXPECT_FALSE(answer.has_value());
    }
}

// At scale 2 on a 2880 × 1800 screen the Settings window (1240 × 1280 pixels) lands wholly on
// the screen with its Save button, wherever the main window is, in either language and scheme;
// its first section starts at its top.
TEST_F(DesktopOnXAtScale2, DISABLED_TheSettingsWindowOpensInsideTheScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->devicePixelRatio(), 2.0);
    ASSERT_EQ(screen->geometry().size() * 2, QSize(2880, 1800));
    const QRect area = screen->availableGeometry();
    struct Case {
        const char* name;
        // Where the main window's frame goes, from the area's top left.
        QPoint at;
        AppLanguage language;
        AppearancePreference scheme;
    };
    const Case cases[] = {
        {"main window at the top left", QPoint(0, 0), AppLanguage::english, AppearancePreference::light},
        {"main window at the bottom right", QPoint(area.width(), area.height()), AppLanguage::simplifiedChinese,
         AppearancePreference::dark}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppPreferences::shared().setLanguage(c.language);
        AppPreferences::shared().setAppearance(c.scheme);
        AppPreferences::shared().setSelectedSection(AppSection::overview);
        MainWindow window(*environment);
        window.resize(900, 600);
        ASSERT_TRUE(testsupport::showAndWait(&window));
        ASSERT_TRUE(testsupport::waitUntil([&] { return shownFrame(window).has_value(); }));
        window.move(area.topLeft() + c.at);
        // The window manager keeps the main window's frame on the screen: near the corner asked.
        ASSERT_TRUE(testsupport::waitUntil([&] { return window.frameGeometry().topLeft() != QPoint(0, 0) || c.at.isNull(); }));

        // The menu's Settings command, as Ctrl+, gives it.
        QAction* open = nullptr;
        for (QAction* action : window.findChildren<QAction*>())
            if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Comma))
                open = action;
        ASSERT_NE(open, nullptr);
        open->trigger();
        SettingsWindow* settings = window.findChild<SettingsWindow*>();
        ASSERT_NE(settings, nullptr);
        EXPECT_TRUE(testsupport::waitUntil([&] { return framedInside(*settings); }))
            << "shown at " << rectText(shownFrame(*settings).value_or(QRect())) << " pixels (Qt's frame "
            << rectText(settings->frameGeometry()) << ") in " << rectText(area) << " at scale 2";
        QPushButton* save = settings->form()->saveButton();
        ASSERT_NE(save, nullptr);
        EXPECT_TRUE(area.contains(QRect(save->mapToGlobal(QPoint(0, 0)), save->size())));
        // No band above the first section: the window's title names it already.
        EXPECT_LE(settings->form()->sections().first()->mapTo(settings, QPoint(0, 0)).y(), 24);
        keepScreen(QStringLiteral("settings.2x.%1.%2.%3")
                       .arg(c.at.isNull() ? QStringLiteral("topleft") : QStringLiteral("bottomright"), rawValue(c.language),
                            rawValue(c.scheme)));
        settings->close();
    }
}

// Starts the X display with its window manager, then the cases above in two child processes
// on it, at scale 1 and at scale 2.
TEST(DesktopOnXDisplay, ListsButtonsDatesChoosersAndWindowsOnARealDisplay)
{
    if (qEnvironmentVariableIsSet(desktopOnXDisplayVariable))
        GTEST_SKIP() << "the child processes run the cases themselves";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup installs it)";
    const testsupport::VirtualDisplay display(testsupport::VirtualDisplay::Manager::openbox, QSize(2880, 1800));
    if (display.name().isEmpty())
        GTEST_SKIP() << "Xvfb or openbox is not installed or did not start (scripts/setup installs both)";
    struct Child {
        const char* filter;
        const char* scale;
        const char* passed;
    };
    const Child children[] = {{"DesktopOnXAtScale1.*", "1", "[  PASSED  ] 6 tests"},
                              {"DesktopOnXAtScale2.*", "2", "[  PASSED  ] 1 test"}};
    for (const Child& run : children) {
        SCOPED_TRACE(run.filter);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(desktopOnXDisplayVariable), display.name());
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(run.scale));
        environment.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setStandardInputFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=") + QString::fromLatin1(run.filter),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForStarted(30000));
        testsupport::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 300000);
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
            FAIL() << "the child process did not end:\n" << child.readAll().toStdString();
        }
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // A child that ran nothing would pass too.
        EXPECT_TRUE(output.contains(run.passed)) << output.toStdString();
    }
}

} // namespace
