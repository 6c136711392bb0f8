/*
 * Checks the sheet that shows an agent's connection invite as a QR code, from countdown arithmetic
 * on fixed times to drawn pixels that are decoded again. Tests that need a runtime build an
 * environment from a TestAgentRoot and put a sheet over that runtime. They then move the root's
 * clock and call tick() by hand, so expiry needs no real waiting. The sheet borrows the runtime
 * and the clock, so root, environment and sheet are declared in that order and destroyed in
 * reverse. Drawing rules and values that cannot be encoded are tested on the image view alone,
 * without an agent.
 */
#include "agent/AgentRuntime.h"
#include "core/text/Localisation.h"
#include "platform/qr/QRCodeEncoder.h"
#include "ui/look/AppColor.h"
#include "ui/screens/overview/AgentConnectionQRCodeView.h"
#include "ui/screens/overview/AgentQRCodeImageView.h"
#include "ui/widgets/EmptyStatePanel.h"

#include "support/CleanPreferencesTest.h"
#include "support/PhoneClient.h"
#include "support/QRDecoding.h"
#include "support/Screenshots.h"
#include "support/TestAgentRoot.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace qrsheettest {

using AgentConnectionQRCodeViewTest = CleanPreferencesTest;

bool qrSheetAgentRuns(const AppEnvironment& environment)
{
    return environment.agentRuntime->state().kind() == AgentRuntimeState::Kind::Running;
}

// A root whose agent runs, so that the runtime holds the invite the start made.
void startQRSheetAgent(AppEnvironment& environment)
{
    environment.agentRuntime->start();
    // start() returns before the agent is up, so the state is polled for up to ten seconds. A
    // failed ASSERT returns from this helper only, and the calling test goes on.
    ASSERT_TRUE(testsupport::waitUntil([&] { return qrSheetAgentRuns(environment); }, 10000))
        << qPrintable(environment.agentRuntime->state().message());
    // The tests dereference the invite after this call, so a missing one is reported here first.
    ASSERT_TRUE(environment.agentRuntime->connectionInvite());
}

// The sheet over a window of its own, shown as the overview shows it.
struct QRSheetOnWindow {
    // The window is the sheet's parent and nothing here deletes the sheet, so the raw pointer is
    // good only as long as this struct lives. The environment must outlive the struct, because the
    // sheet keeps using its runtime.
    explicit QRSheetOnWindow(AppEnvironment& environment)
    {
        window.resize(700, 600);
        window.show();
        sheet = new AgentConnectionQRCodeView(*environment.agentRuntime, environment.clock, &window);
        sheet->open();
    }
    QWidget window;
    AgentConnectionQRCodeView* sheet;
};

bool countdownIsRed(const QLabel& label)
{
    // The expected red is resolved from the parent's palette, because the label's own palette is
    // the one that carries the warning colour and is being tested.
    return label.palette().color(QPalette::WindowText) == appColor(ColorRole::red, label.parentWidget()->palette());
}

TEST_F(AgentConnectionQRCodeViewTest, CountdownTextRoundsUpClampsAtZeroAndTurnsRedAtThirtySeconds)
{
    struct Case {
        const char* name;
        qint64 millisecondsLeft;
        const char* text;
        bool red;
    };
    // Seconds are rounded up before they are formatted: 89200 ms counts as 90 s and gives 01:30,
    // 400 ms gives 00:01. The warning follows the rounded value, so 30500 ms shows 00:31 and is
    // not red, while 30000 ms is.
    const Case cases[] = {
        {"full lifetime", 90000, "01:30", false},
        {"a fraction rounds up", 89200, "01:30", false},
        {"whole seconds stay", 89000, "01:29", false},
        {"under a second", 400, "00:01", true},
        {"exactly expired", 0, "00:00", true},
        {"five seconds past", -5000, "00:00", true},
        {"an hour", 3600000, "60:00", false},
        {"minutes are not capped", 6000000, "100:00", false},
        {"just over thirty seconds", 30500, "00:31", false},
        {"thirty seconds", 30000, "00:30", true},
    };
    // The half second in the start time gives the expiry times fractions of their own: with 89200
    // ms left the expiry falls on .700, and with 30500 ms left it falls on a whole second.
    const QDateTime now = QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9, 500), Qt::UTC);
    for (const Case& c : cases) {
        const QDateTime expiresAt = now.addMSecs(c.millisecondsLeft);
        EXPECT_EQ(AgentConnectionQRCodeView::countdownText(expiresAt, now), QString::fromLatin1(c.text)) << c.name;
        EXPECT_EQ(AgentConnectionQRCodeView::countdownIsWarning(expiresAt, now), c.red) << c.name;
    }
}

TEST_F(AgentConnectionQRCodeViewTest, TheDrawnCodeOfARealInviteReadsBackAsTheSignedLinkAtEitherPixelRatio)
{
    testsupport::TestAgentRoot root;
    const std::unique_ptr<AppEnvironment> environment = root.uiTesting();
    startQRSheetAgent(*environment);
    QRSheetOnWindow shown(*environment);
    AgentQRCodeImageView* image = shown.sheet->imageView();
    // Kept as a string, because the refresh further down replaces the invite it came from.
    const QString link = environment->agentRuntime->connectionInvite()->urlString();
    ASSERT_TRUE(image->hasImage());
    EXPECT_EQ(image->value(), link);
    // The side is the 280 of the code square plus a margin of 8 on both sides.
    EXPECT_EQ(image->size(), QSize(296, 296));
    EXPECT_FALSE(image->busyIndicator()->isVisible());

    for (const qreal ratio : {1.0, 2.0}) {
        // The ratio changes the pixels but not the layout size: at 2.0 the image has 592 pixels a
        // side and still measures 296 device-independent units.
        const QImage drawn = image->drawnCode(ratio);
        ASSERT_EQ(drawn.size(), QSize(qRound(296 * ratio), qRound(296 * ratio))) << ratio;
        EXPECT_EQ(drawn.deviceIndependentSize(), QSizeF(296, 296)) << ratio;
        EXPECT_EQ(testsupport::zbarDecoded(drawn), link.toUtf8()) << ratio;
    }
    // The client is given the link as decoded from the drawing, not the string above, so the
    // signature is checked on what a phone would scan.
    const QByteArray verdict = runPhoneClient(
        QStringLiteral("verify-invite"), QJsonObject{{QStringLiteral("link"), QString::fromUtf8(testsupport::zbarDecoded(image->drawnCode(1)))}});
    EXPECT_EQ(verdict, "valid");

    // The per-second redraws and an equal invite reuse the code; a new invite is encoded once.
    const int renders = image->renderCount();
    shown.sheet->tick();
    environment->agentRuntime->setConnectionInvite(environment->agentRuntime->connectionInvite());
    image->repaint();
    EXPECT_EQ(image->renderCount(), renders);
    // The refresh signs a new invite, whose link differs from the first, and this is the one
    // change here that may cost another encoding.
    testsupport::click(shown.sheet->refreshButton());
    EXPECT_NE(image->value(), link);
    EXPECT_EQ(image->renderCount(), renders + 1);
    shown.sheet->tick();
    EXPECT_EQ(image->renderCount(), renders + 1);
    environment->agentRuntime->stop();
}

TEST_F(AgentConnectionQRCodeViewTest, AnInviteThatExpiresWhileRunningIsReplacedAtTheNextTickButNotWhileStopped)
{
    testsupport::TestAgentRoot root;
    const std::unique_ptr<AppEnvironment> environment = root.uiTesting();
    startQRSheetAgent(*environment);
    QRSheetOnWindow shown(*environment);
    AgentRuntime& runtime = *environment->agentRuntime;
    QLabel* countdown = shown.sheet->countdownLabel();
    // A copy, so it still holds the first nonce and expiry after the runtime has replaced its own
    // invite.
    const AgentConnectionInvite first = *runtime.connectionInvite();
    EXPECT_TRUE(shown.sheet->isTicking());

    // Half a second above the warning limit: 30.5 s rounds up to 31, the last value still shown in
    // the normal colour.
    root.clock.set(first.expiresAt.addMSecs(-30500));
    shown.sheet->tick();
    EXPECT_EQ(countdown->text(), QStringLiteral("00:31"));
    EXPECT_FALSE(countdownIsRed(*countdown));

    // The tick that finds it expired shows 00:00 in red; the next one, a second later, replaces it.
    root.clock.set(first.expiresAt);
    shown.sheet->tick();
    EXPECT_EQ(runtime.connectionInvite(), first);
    EXPECT_EQ(countdown->text(), QStringLiteral("00:00"));
    EXPECT_TRUE(countdownIsRed(*countdown));
    root.clock.advance(1);
    shown.sheet->tick();
    ASSERT_TRUE(runtime.connectionInvite());
    EXPECT_NE(runtime.connectionInvite()->nonce, first.nonce);
    // The new invite is dated by the same test clock, so its countdown starts at the full 90
    // seconds.
    EXPECT_EQ(countdown->text(), QStringLiteral("01:30"));
    EXPECT_FALSE(countdownIsRed(*countdown));
    EXPECT_EQ(shown.sheet->imageView()->value(), runtime.connectionInvite()->urlString());

    // Stopped, the runtime drops its invite: the placeholder, no countdown. Refresh still signs
    // one, which then runs out and stays on screen at 00:00 in red.
    runtime.stop();
    EXPECT_EQ(shown.sheet->placeholder()->isVisible(), true);
    EXPECT_FALSE(countdown->isVisible());
    testsupport::click(shown.sheet->refreshButton());
    ASSERT_TRUE(runtime.connectionInvite());
    const AgentConnectionInvite refreshed = *runtime.connectionInvite();
    EXPECT_TRUE(shown.sheet->imageView()->isVisible());
    EXPECT_EQ(countdown->text(), QStringLiteral("01:30"));
    // 95 seconds is past the 90 second lifetime. The loop ticks at 95, 96 and 97 seconds, more
    // often than the two ticks that replaced the invite while the agent was running, so an
    // unchanged invite shows that the stopped state holds it back.
    root.clock.advance(95);
    for (int second = 0; second < 3; ++second) {
        shown.sheet->tick();
        root.clock.advance(1);
    }
    EXPECT_EQ(runtime.connectionInvite(), refreshed);
    EXPECT_EQ(countdown->text(), QStringLiteral("00:00"));
    EXPECT_TRUE(countdownIsRed(*countdown));
    EXPECT_TRUE(shown.sheet->imageView()->isVisible());
}

TEST_F(AgentConnectionQRCodeViewTest, RefreshWhenNoInviteCanBeMadeGivesWayToThePlaceholder)
{
    // An invite from an Agent that can sign one, shown by a runtime that cannot.
    testsupport::TestAgentRoot signing;
    const std::unique_ptr<AppEnvironment> signer = signing.uiTesting();
    // The signer is not started: its application object makes the invite directly.
    const std::optional<AgentConnectionInvite> foreign = signer->agentRuntime->application().connectionInvite(true);
    ASSERT_TRUE(foreign);

    struct Case {
        const char* name;
        QStringList addresses;
        testsupport::TestAgentRoot::Keychain keychain;
    };
    // The two cases take away one need each: the first has an address but no identity to sign
    // with, the second an identity but no address to put in the link.
    const Case cases[] = {
        {"no identity (the keychain refuses)", {testsupport::injectedLANAddress}, testsupport::TestAgentRoot::Keychain::unavailable},
        {"no LAN address for the base URL", {}, testsupport::TestAgentRoot::Keychain::folder},
    };
    for (const Case& c : cases) {
        testsupport::TestAgentRoot root(c.addresses, c.keychain);
        const std::unique_ptr<AppEnvironment> environment = root.uiTesting();
        // Gives the sheet a code to show at first, so that the click below has to take a visible
        // code away and not just leave an empty sheet empty.
        environment->agentRuntime->setConnectionInvite(foreign);
        QRSheetOnWindow shown(*environment);
        EXPECT_TRUE(shown.sheet->imageView()->isVisible()) << c.name;
        EXPECT_TRUE(shown.sheet->countdownLabel()->isVisible()) << c.name;

        testsupport::click(shown.sheet->refreshButton());
        EXPECT_FALSE(environment->agentRuntime->connectionInvite()) << c.name;
        EXPECT_TRUE(shown.sheet->placeholder()->isVisible()) << c.name;
        EXPECT_FALSE(shown.sheet->imageView()->isVisible()) << c.name;
        EXPECT_FALSE(shown.sheet->countdownLabel()->isVisible()) << c.name;
        // A failed refresh must not lock the sheet: the user can try again or close it.
        EXPECT_TRUE(shown.sheet->refreshButton()->isEnabled()) << c.name;
        EXPECT_TRUE(shown.sheet->cancelButton()->isEnabled()) << c.name;
    }
}

// Reads the module size back from the pixels of the finder pattern, then checks that it is a whole
// number, leaves a quiet zone of four modules and is the largest that does so.
TEST_F(AgentConnectionQRCodeViewTest, TheCodeIsDrawnWithWholePixelsPerModuleInsideAQuietZone)
{
    struct Case {
        const char* name;
        int bytes;
        qreal ratio;
    };
    const Case cases[] = {
        {"smallest symbol", 4, 1.0},      {"invite-sized symbol", 700, 1.0}, {"invite-sized, doubled", 700, 2.0},
        {"invite-sized, one and a half", 700, 1.5}, {"largest symbol", 1663, 1.0},
    };
    for (const Case& c : cases) {
        const QImage modules = QRCodeEncoder::encode(QByteArray(c.bytes, 'q'));
        ASSERT_FALSE(modules.isNull()) << c.name;
        // This overload takes the module image, the side of the square, the margin and the ratio,
        // so no widget or screen is involved.
        const QImage drawn = AgentQRCodeImageView::drawnCode(modules, 280, 8, c.ratio);
        ASSERT_FALSE(drawn.isNull()) << c.name;
        // The top-left finder's first dark row: seven modules wide, after the quiet zone.
        int firstDark = -1;
        // The break leaves only the inner loop; the test on firstDark in the outer condition ends
        // the search at the first row with a dark pixel.
        for (int y = 0; y < drawn.height() && firstDark < 0; ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                if (drawn.constScanLine(y)[x] == 0) {
                    firstDark = y;
                    break;
                }
            }
        }
        ASSERT_GE(firstDark, 0) << c.name;
        const uchar* line = drawn.constScanLine(firstDark);
        int start = 0;
        // This loop has no bound of its own. It ends because firstDark was picked as a row that
        // holds a dark pixel.
        while (line[start] != 0)
            ++start;
        int run = 0;
        // The run ends at the light separator that surrounds a finder pattern, so it covers just
        // the seven modules of its edge.
        while (line[start + run] == 0)
            ++run;
        EXPECT_EQ(run % 7, 0) << c.name;
        const int perModule = run / 7;
        EXPECT_EQ(drawn.width(), qRound(296 * c.ratio)) << c.name;
        EXPECT_EQ(perModule * modules.width() <= qRound(280 * c.ratio), true) << c.name;
        EXPECT_GE(start, 4 * perModule) << c.name;
        // The left margin equals the top margin, so the code is centred on both axes.
        EXPECT_EQ(start, firstDark) << c.name << ": centred";
        bool onlyBlackAndWhite = true;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x)
                onlyBlackAndWhite = onlyBlackAndWhite && (drawn.constScanLine(y)[x] == 0 || drawn.constScanLine(y)[x] == 255);
        }
        EXPECT_TRUE(onlyBlackAndWhite) << c.name << ": no smoothing";
        // One more pixel per module would not fit or would eat the quiet zone.
        const int more = perModule + 1;
        const int square = qRound(280 * c.ratio);
        // For 21 modules at ratio 1, ten pixels leave (280 - 210) / 2 + 8 = 43, enough for 4 * 10.
        // Eleven leave (280 - 231) / 2 + 8 = 32, less than 44, so ten is the largest size allowed.
        // For 177 modules the first half decides: two pixels each need 354, more than 280.
        EXPECT_TRUE(more * modules.width() > square || (square - more * modules.width()) / 2 + qRound(8 * c.ratio) < 4 * more)
            << c.name;
    }
}

TEST_F(AgentConnectionQRCodeViewTest, EscapeAndCancelCloseTheSheetAndStopItsTimer)
{
    testsupport::TestAgentRoot root;
    const std::unique_ptr<AppEnvironment> environment = root.uiTesting();
    // Both ways of closing run against one environment, with a new window and sheet for each pass.
    for (const bool byEscape : {true, false}) {
        QRSheetOnWindow shown(*environment);
        ASSERT_TRUE(testsupport::waitUntil([&] { return shown.sheet->isVisible(); }));
        EXPECT_TRUE(shown.sheet->isTicking());
        if (byEscape)
            testsupport::pressKey(shown.sheet, Qt::Key_Escape);
        else
            testsupport::click(shown.sheet->cancelButton());
        EXPECT_FALSE(shown.sheet->isVisible()) << byEscape;
        // A timer still running behind a closed sheet would go on ticking, and ticks can replace
        // an expired invite.
        EXPECT_FALSE(shown.sheet->isTicking()) << byEscape;
    }
}

TEST_F(AgentConnectionQRCodeViewTest, AValueThatCannotBeEncodedLeavesTheBusyIndicator)
{
    AgentQRCodeImageView image(280);
    image.show();
    EXPECT_TRUE(image.busyIndicator()->isVisible());
    // 3000 bytes is more than the 2953 that the largest QR code holds at its lowest error
    // correction, so encoding must fail.
    image.setValue(QString(3000, QLatin1Char('x')));
    EXPECT_FALSE(image.hasImage());
    EXPECT_TRUE(image.busyIndicator()->isVisible());
    // A value that can be encoded recovers the same view: the earlier failure leaves nothing
    // behind that blocks it.
    image.setValue(QStringLiteral("ostrel://connect?payload=e30"));
    EXPECT_TRUE(image.hasImage());
    EXPECT_FALSE(image.busyIndicator()->isVisible());
}

TEST_F(AgentConnectionQRCodeViewTest, Screenshots)
{
    testsupport::TestAgentRoot root;
    const std::unique_ptr<AppEnvironment> environment = root.uiTesting();
    startQRSheetAgent(*environment);
    AgentRuntime& runtime = *environment->agentRuntime;
    const QDateTime expiresAt = runtime.connectionInvite()->expiresAt;
    // Returns a builder, not a widget. secondsLeft is captured by value because the builder runs
    // after this call has returned. The clock is set inside the builder, so each build starts with
    // the same time left.
    const auto sheetAt = [&](qint64 secondsLeft) {
        return [&, secondsLeft]() -> std::unique_ptr<QWidget> {
            root.clock.set(expiresAt.addSecs(-secondsLeft));
            return std::make_unique<AgentConnectionQRCodeView>(runtime, environment->clock);
        };
    };
    // An empty list is the expected result. 75 seconds left shows 01:15 in the normal colour, 12
    // seconds shows 00:12 in red.
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("qr-sheet-code"), sheetAt(75)), QStringList());
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("qr-sheet-code-expiring"), sheetAt(12)), QStringList());
    // Stopping drops the invite, so the next sheet has only its placeholder to show. expiresAt is
    // a copy and can still be used to set the clock.
    runtime.stop();
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("qr-sheet-placeholder"), sheetAt(0)), QStringList());
}

} // namespace qrsheettest
