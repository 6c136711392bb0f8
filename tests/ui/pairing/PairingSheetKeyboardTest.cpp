// Where typed keys go when the approval sheet opens, on a real X display under a window manager
// (openbox), which places and activates windows itself: offscreen, Qt alone decides, and a sheet
// that loses the keyboard to its window there cannot be told from one that keeps it. The cases
// run in one child process of this test binary on the X display; this process only starts the
// display and reads the child's verdict.

#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "core/preferences/AppSection.h"
#include "ui/ApplicationLifecycle.h"
#include "ui/MainWindow.h"
#include "ui/pairing/PairingApprovalView.h"
#include "ui/screens/overview/AgentConnectionQRCodeView.h"
#include "ui/screens/overview/OverviewView.h"

#include "support/CleanPreferencesTest.h"
#include "support/TestAgentRoot.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"
#include "support/WidgetTesting.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Set in the child process only: the X display it draws on.
const char* const pairingKeyboardDisplayVariable = "OSTREL_PAIRING_KEYBOARD_DISPLAY";

class PairingSheetKeyboardOnX : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet(pairingKeyboardDisplayVariable))
            GTEST_SKIP() << "runs inside PairingSheetKeyboard's child process on an X display";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        CleanPreferencesTest::SetUp();
        AppPreferences::shared().setLanguage(AppLanguage::english);
        AppPreferences::shared().setSelectedSection(AppSection::overview);
        environment = root.uiTesting();
    }

    void TearDown() override
    {
        if (environment)
            environment->agentRuntime->stop();
    }

    // A pending request made now, expiring in five minutes.
    void seed(const QString& id)
    {
        AgentPairingRequest request;
        request.id = id;
        request.deviceName = QStringLiteral("Phone ") + id;
        request.platform = QStringLiteral("ios");
        request.appVersion = QStringLiteral("1.0");
        request.deviceSigningPublicKey = QStringLiteral("signing-") + id;
        request.shortCode = QStringLiteral("135790");
        request.createdAt = root.clock.now();
        request.expiresAt = request.createdAt.addSecs(300);
        environment->agentPersistence->savePairingRequest(request);
    }

    // Keys on the X keyboard, into whatever window has it: xdotool's "type TEXT" or "key NAME".
    static bool keyboard(const QStringList& arguments)
    {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), arguments);
        // Events keep flowing while the keys go out.
        testsupport::waitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 30000);
        return xdotool.state() == QProcess::NotRunning && xdotool.exitStatus() == QProcess::NormalExit
               && xdotool.exitCode() == 0;
    }

    static bool typeOnKeyboard(const QString& text)
    {
        return keyboard({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }

    // The sheet of this request, shown and holding the keyboard on its first field.
    static bool sheetHasKeyboard(MainWindow& window, const QString& id)
    {
        return testsupport::waitUntil([&] {
            PairingApprovalView* sheet = window.approvalSheet();
            return sheet && sheet->isVisible() && sheet->request().id == id && QApplication::activeWindow() == sheet
                   && QApplication::focusWidget() == sheet->digitField(0);
        });
    }

    static QString typedDigits(const PairingApprovalView& sheet)
    {
        QString digits;
        for (const QString& digit : sheet.digits())
            digits += digit;
        return digits;
    }

    // Shown over its window: centred on it, and transient for it (the window manager keeps it on
    // top and moves it along).
    static void expectOver(const QWidget& sheet, const QWidget& window)
    {
        EXPECT_EQ(sheet.windowHandle()->transientParent(), window.windowHandle());
        EXPECT_TRUE(window.frameGeometry().contains(sheet.frameGeometry().center()))
            << sheet.frameGeometry().x() << "," << sheet.frameGeometry().y() << " over " << window.frameGeometry().x()
            << "," << window.frameGeometry().y();
    }

    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment;
};

TEST_F(PairingSheetKeyboardOnX, DISABLED_TheSheetTakesTypedDigitsAtStartAndOverTheInviteSheet)
{
    // A request already pending when the Agent starts: the window shows as at a start, and its
    // first pass opens the sheet.
    seed(QStringLiteral("at-start"));
    ApplicationLifecycle lifecycle(*environment);
    MainWindow& window = lifecycle.mainWindow();
    lifecycle.showMainWindow();
    ASSERT_TRUE(sheetHasKeyboard(window, QStringLiteral("at-start")));
    PairingApprovalView* sheet = window.approvalSheet();
    expectOver(*sheet, window);
    ASSERT_TRUE(typeOnKeyboard(QStringLiteral("135790")));
    EXPECT_TRUE(testsupport::waitUntil([&] { return typedDigits(*sheet) == QStringLiteral("135790"); }))
        << typedDigits(*sheet).toStdString();
    // Closed, it hands the keyboard back to the window.
    sheet->rejectRequest();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == &window; }));

    // The invite sheet is open when the next request comes: the approval sheet opens over it and
    // takes the keyboard.
    auto* overview = qobject_cast<OverviewView*>(window.currentScreen());
    ASSERT_NE(overview, nullptr);
    overview->openConnectionQRCode();
    AgentConnectionQRCodeView* invite = overview->connectionQRCodeSheet();
    ASSERT_NE(invite, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == invite; }));
    seed(QStringLiteral("over-invite"));
    window.pollPairingRequests();
    ASSERT_TRUE(sheetHasKeyboard(window, QStringLiteral("over-invite")));
    sheet = window.approvalSheet();
    expectOver(*sheet, window);
    ASSERT_TRUE(typeOnKeyboard(QStringLiteral("246801")));
    EXPECT_TRUE(testsupport::waitUntil([&] { return typedDigits(*sheet) == QStringLiteral("246801"); }))
        << typedDigits(*sheet).toStdString();
    // Closed, the invite sheet below has the keyboard again (Escape closes it), then the window.
    sheet->rejectRequest();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == invite; }));
    ASSERT_TRUE(keyboard({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(testsupport::waitUntil([&] { return overview->connectionQRCodeSheet() == nullptr; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == &window; }));
}

// Starts the X display with its window manager, then the cases above in a child process on it.
TEST(PairingSheetKeyboard, UnderAWindowManagerTheApprovalSheetTakesTypedDigitsWithoutAClick)
{
    if (qEnvironmentVariableIsSet(pairingKeyboardDisplayVariable))
        GTEST_SKIP() << "the child process runs the cases themselves";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup installs it)";
    const testsupport::VirtualDisplay display(testsupport::VirtualDisplay::Manager::openbox);
    if (display.name().isEmpty())
        GTEST_SKIP() << "Xvfb or openbox is not installed or did not start (scripts/setup installs both)";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(pairingKeyboardDisplayVariable), display.name());
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setStandardInputFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PairingSheetKeyboardOnX.*"), QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted(30000));
    testsupport::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 180000);
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
        FAIL() << "the child process did not end:\n" << child.readAll().toStdString();
    }
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A child that ran nothing would pass too.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
