/*
 * Tests the connection screen, and where they share data the overview's status card, over a
 * runtime with its own store, ports and keychain. Most tests prepare the store or the runtime,
 * show a view, press its real buttons and then compare the widgets with the runtime and the store.
 * Some go further out, with a UDP socket, a TCP connection or a separate phone client process, to
 * see that a press has its effect on the network. Switches on the store's container make chosen
 * records unreadable or unwritable, and damaged store files do the same for good. The widgets are
 * asked for again after a change, because the lists they belong to may have been rebuilt.
 */
#include "agent/AgentRuntime.h"
#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "core/preferences/AppSection.h"
#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "transport/discovery/AgentDiscoveryService.h"
#include "ui/MainWindow.h"
#include "ui/look/TextColorRole.h"
#include "ui/screens/connection/ConnectionDeviceRow.h"
#include "ui/screens/connection/ConnectionInfoRow.h"
#include "ui/screens/connection/ConnectionPairingRequestCard.h"
#include "ui/screens/connection/ConnectionStatusBadge.h"
#include "ui/screens/connection/ConnectionStatusCard.h"
#include "ui/screens/connection/ConnectionStatusMetric.h"
#include "ui/screens/connection/ConnectionView.h"
#include "ui/screens/overview/OverviewView.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/EmptyStatePanel.h"

#include "platform/logging/AppLogger.h"
#include "platform/store/ModelStoreError.h"
#include "projectops/tasks/AgentTaskService.h"

#include "support/CleanPreferencesTest.h"
#include "support/HeldStoreSyncs.h"
#include "support/DamagedStore.h"
#include "support/PhoneClient.h"
#include "support/Screenshots.h"
#include "support/TestAgentRoot.h"
#include "support/TestSupport.h"
#include "support/UnreadableSettings.h"
#include "support/WidgetTesting.h"

#include <QGroupBox>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMutex>
#include <QScopeGuard>
#include <QScrollArea>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace connectionviewtest {

// Builds a request whose name, keys and challenge carry its id, so that two requests are easy to
// tell apart. It expires 300 seconds after `now` whatever its status, so one made as expired is so
// by its status and not by its time.
AgentPairingRequest connectionRequest(const QString& id, AgentPairingStatus status, const QDateTime& now)
{
    AgentPairingRequest request;
    request.id = id;
    request.deviceName = QStringLiteral("Phone ") + id;
    request.platform = QStringLiteral("android");
    request.appVersion = QStringLiteral("1.4.2");
    request.deviceSigningPublicKey = QStringLiteral("sign-") + id;
    request.deviceKeyAgreementPublicKey = QStringLiteral("agree-") + id;
    request.clientChallenge = QStringLiteral("challenge-") + id;
    request.shortCode = QStringLiteral("123456");
    request.status = status;
    request.createdAt = now;
    request.expiresAt = now.addSecs(300);
    return request;
}

// A device with fixed dates, active unless told otherwise. The members are filled by position, so
// a change in the order of the fields of `AgentDevice` has to be followed here.
AgentDevice connectionDevice(const QString& id, const QString& platform, AgentDeviceStatus status = AgentDeviceStatus::active)
{
    const QDateTime paired(QDate(2030, 3, 5), QTime(9, 30), Qt::UTC);
    return AgentDevice{id, QStringLiteral("Device ") + id, platform, QStringLiteral("sign"), QStringLiteral("agree"),
                       status, paired, paired, QStringLiteral("hash")};
}

// Gives each test a root and an environment of its own, English texts, and an agent that has not
// been started. Tests that need it running start it themselves and wait for the state.
class ConnectionViewTest : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        CleanPreferencesTest::SetUp();
        // Many expectations are English literals. Some tests switch to Chinese, so the language is
        // set again before each one.
        AppPreferences::shared().setLanguage(AppLanguage::english);
    }
    void TearDown() override
    {
        // A test's sink may refer to locals of its body, which are gone by now. It is dropped
        // before the agent is stopped, so that the stop cannot log into them.
        AppLogger::setSink(nullptr);
        if (environment)
            environment->agentRuntime->stop();
    }

    AgentRuntime& runtime() { return *environment->agentRuntime; }

    // Builds a view, shows it and hands it over to the test. Without an address function the view
    // gets one fixed LAN address, so what it shows does not depend on the machine's network.
    std::unique_ptr<ConnectionView> showConnection(ConnectionView::AddressFunction addresses = {})
    {
        if (!addresses)
            addresses = [] { return QStringList{testsupport::injectedLANAddress}; };
        auto view = std::make_unique<ConnectionView>(runtime(), std::move(addresses));
        view->resize(900, 900);
        // Not a fatal assertion, since this function returns a value; a view that did not show is
        // reported and still returned.
        EXPECT_TRUE(testsupport::showAndWait(view.get()));
        return view;
    }

    // Keeps events flowing while it waits, which a start queued by a click needs in order to run.
    // False means the state did not come within 20 seconds; callers then print the runtime's
    // message, which gives the reason if the start failed.
    bool waitForState(AgentRuntimeState::Kind kind)
    {
        return testsupport::waitUntil([&] { return runtime().state().kind() == kind; }, 20000);
    }

    testsupport::TestAgentRoot root;
    // Initialised with the fixture object, so it exists before SetUp runs. It is made from `root`,
    // which is declared first and therefore built before it and destroyed after it.
    std::unique_ptr<AppEnvironment> environment = root.uiTesting();
};

// Checks the mapping from state to card without a view: `status` is called directly on made-up
// states, so no agent has to reach them.
TEST_F(ConnectionViewTest, StatusTextColourAndButtonsForEveryState)
{
    const QString failed = localizedString(QStringLiteral("agent.connection.failed"));
    struct Case {
        const char* name;
        AgentRuntimeState state;
        ConnectionView::Status expected;
    };
    // The two flags are Start and Stop. Start is enabled when stopped or failed, Stop when
    // starting, running or failed, so a failure is the one state that offers both.
    const Case cases[] = {
        {"stopped", AgentRuntimeState::stopped(), {QStringLiteral("Stopped"), ColorRole::secondary, true, false}},
        {"starting", AgentRuntimeState::starting(), {QStringLiteral("Starting"), ColorRole::orange, false, true}},
        {"running", AgentRuntimeState::running(), {QStringLiteral("Running"), ColorRole::green, false, true}},
        {"failed", AgentRuntimeState::failed(QStringLiteral("Agent identity is unavailable.")),
         {failed + QStringLiteral(": Agent identity is unavailable."), ColorRole::red, true, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionView::status(c.state), c.expected) << c.name;
}

// Start and Stop over the real network side: what the LAN card shows at each state, the
// discovery answer, the listener and the invite.
TEST_F(ConnectionViewTest, StartAndStopDriveTheAgentAndTheCardFollowsEveryState)
{
    const std::unique_ptr<ConnectionView> view = showConnection();
    // What the card shows at one moment: the status text and which of the two buttons are enabled.
    // The defaulted comparison lets whole sequences be compared at once.
    struct Seen {
        QString status;
        bool start;
        bool stop;
        bool operator==(const Seen&) const = default;
    };
    QList<Seen> seen;
    // Records the card from inside the signal, so the card must already have followed the new
    // state when this slot runs. The view is the context object, so the connection ends with it.
    QObject::connect(&runtime(), &AgentRuntime::stateChanged, view.get(), [&] {
        seen.append({view->statusRow()->valueLabel()->fullText(), view->startButton()->isEnabled(), view->stopButton()->isEnabled()});
    });
    EXPECT_EQ(view->statusRow()->valueLabel()->fullText(), QStringLiteral("Stopped"));
    EXPECT_FALSE(view->stopButton()->isEnabled());
    EXPECT_EQ(view->discoveryRow()->valueLabel()->fullText(), QStringLiteral("Stopped"));

    // The click returns before the agent starts.
    testsupport::click(view->startButton());
    EXPECT_EQ(runtime().state().kind(), AgentRuntimeState::Kind::Stopped);
    ASSERT_TRUE(waitForState(AgentRuntimeState::Kind::Running)) << qPrintable(runtime().state().message());
    // Exactly two changes, in this order. A repeated signal or a skipped "Starting" would alter
    // the list and fail.
    EXPECT_EQ(seen, (QList<Seen>{{QStringLiteral("Starting"), false, true}, {QStringLiteral("Running"), false, true}}));
    EXPECT_EQ(view->statusRow()->valueColor(), ColorRole::green);
    EXPECT_TRUE(runtime().connectionInvite().has_value());

    // Discovery answers on the configured port, and the row follows it.
    EXPECT_TRUE(testsupport::waitUntil([&] { return runtime().isDiscoveryRunning(); }, 20000));
    EXPECT_EQ(view->discoveryRow()->valueLabel()->fullText(), QStringLiteral("UDP + Bonjour"));
    EXPECT_EQ(view->discoveryRow()->valueColor(), ColorRole::green);
    QUdpSocket phone;
    // Port 0 lets the system choose a free port; the agent's answer comes back to it.
    ASSERT_TRUE(phone.bind(QHostAddress::LocalHost, 0));
    phone.writeDatagram(AgentDiscoveryService::requestDatagram, QHostAddress::LocalHost, root.discoveryPort);
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone.hasPendingDatagrams(); }, 20000));
    // Sized from the waiting datagram, so the read takes it whole.
    QByteArray answer(static_cast<int>(phone.pendingDatagramSize()), '\0');
    phone.readDatagram(answer.data(), answer.size());
    // The answer has to name the port the agent listens on, which is what a phone needs to connect
    // next.
    EXPECT_TRUE(answer.contains(QByteArray::number(root.port))) << answer.constData();

    // Forgets the two changes of the start, so the next comparison covers the stop alone.
    seen.clear();
    testsupport::click(view->stopButton());
    // Compared without waiting: unlike the start, the stop is carried out before the click
    // returns.
    EXPECT_EQ(seen, (QList<Seen>{{QStringLiteral("Stopped"), true, false}}));
    EXPECT_EQ(view->statusRow()->valueColor(), ColorRole::secondary);
    EXPECT_FALSE(runtime().connectionInvite().has_value());
    EXPECT_EQ(view->discoveryRow()->valueLabel()->fullText(), QStringLiteral("Stopped"));
    QTcpSocket connection;
    connection.connectToHost(QHostAddress::LocalHost, root.port);
    // This is false for a timeout as well as for a refusal. The error checked next tells them
    // apart, and a refusal means that nothing listens on the port any more.
    EXPECT_FALSE(connection.waitForConnected(5000));
    EXPECT_EQ(connection.error(), QAbstractSocket::ConnectionRefusedError);
}

// Both ways a start fails show the runtime's own message after ": " in red, with both buttons
// enabled: a keychain that refuses the identity, and a port another program holds. The port's
// failure is also logged at error level with the port and the reason, so it shows where no
// window is looked at.
TEST_F(ConnectionViewTest, AFailedStartShowsTheRuntimesMessageWithBothButtonsEnabled)
{
    // Guards `entries` against log calls made on another thread while the test reads them.
    QMutex logMutex;
    QList<AppLogger::Entry> entries;
    AppLogger::setSink([&](const AppLogger::Entry& entry) {
        const QMutexLocker locker(&logMutex);
        entries.append(entry);
    });
    // Gone before what it writes to is.
    const auto dropSink = qScopeGuard([] { AppLogger::setSink(nullptr); });
    // Picks the listener failures out of everything logged so far and returns copies made under
    // the lock, so the caller can look at them without holding it.
    const auto listenerFailures = [&] {
        const QMutexLocker locker(&logMutex);
        QList<AppLogger::Entry> found;
        for (const AppLogger::Entry& entry : std::as_const(entries)) {
            if (entry.message.startsWith(QLatin1String("agent.listener.failed")))
                found.append(entry);
        }
        return found;
    };
    struct Case {
        const char* name;
        testsupport::TestAgentRoot::Keychain keychain;
        bool holdPort;
    };
    // The order matters, because `entries` is not cleared between the cases. The refusing keychain
    // comes first and expects no listener failure; the held port follows and expects exactly one.
    const Case cases[] = {
        {"refusing keychain", testsupport::TestAgentRoot::Keychain::unavailable, false},
        {"port held", testsupport::TestAgentRoot::Keychain::folder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a root of its own, which gives it its own port and the keychain it asks
        // for.
        testsupport::TestAgentRoot failingRoot({testsupport::injectedLANAddress}, c.keychain);
        QTcpServer holder;
        if (c.holdPort) {
            ASSERT_TRUE(holder.listen(QHostAddress::Any, failingRoot.port));
        }
        const std::unique_ptr<AppEnvironment> failing = failingRoot.uiTesting();
        ConnectionView view(*failing->agentRuntime, [] { return QStringList{}; });
        ASSERT_TRUE(testsupport::showAndWait(&view));
        testsupport::click(view.startButton());
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return failing->agentRuntime->state().kind() == AgentRuntimeState::Kind::Failed; }, 20000));
        const QString message = failing->agentRuntime->state().message();
        EXPECT_FALSE(message.isEmpty());
        // The card repeats the runtime's message word for word after the translated prefix, so the
        // two cannot drift apart.
        EXPECT_EQ(view.statusRow()->valueLabel()->fullText(),
                  localizedString(QStringLiteral("agent.connection.failed")) + QStringLiteral(": ") + message);
        EXPECT_EQ(view.statusRow()->valueColor(), ColorRole::red);
        EXPECT_TRUE(view.startButton()->isEnabled());
        EXPECT_TRUE(view.stopButton()->isEnabled());
        const QList<AppLogger::Entry> logged = listenerFailures();
        // A refused identity must not be logged as a listener failure; the held port must be,
        // once, with the port number and the same message as on the card.
        if (c.holdPort) {
            EXPECT_TRUE(message.startsWith(QLatin1String("Unable to create Agent listener: "))) << message.toStdString();
            ASSERT_EQ(logged.size(), 1);
            EXPECT_EQ(logged.constFirst().level, AppLogger::Level::Error);
            EXPECT_EQ(logged.constFirst().category, QStringLiteral("Application"));
            EXPECT_EQ(logged.constFirst().message,
                      QStringLiteral("agent.listener.failed port=%1 error=%2").arg(failingRoot.port).arg(message));
        } else {
            EXPECT_TRUE(logged.isEmpty());
        }
        // TearDown stops the fixture's own agent, not the one made in this pass.
        failing->agentRuntime->stop();
    }
}

TEST_F(ConnectionViewTest, EndpointProtocolAndTheAddressTakenWhenBuiltAndByRefreshOnly)
{
    // The view's address function reads this list by reference, so changing it here changes what
    // the next reading finds.
    QStringList addresses{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.4")};
    const std::unique_ptr<ConnectionView> view = showConnection([&] { return addresses; });
    EXPECT_EQ(view->endpointRow()->valueLabel()->fullText(), QStringLiteral("0.0.0.0:%1").arg(root.port));
    EXPECT_EQ(view->protocolRow()->valueLabel()->fullText(), QStringLiteral("2.0"));
    // The first of the two addresses is the one shown.
    EXPECT_EQ(view->addressRow()->valueLabel()->fullText(), QStringLiteral("192.168.1.20"));
    EXPECT_EQ(view->endpointRow()->valueColor(), ColorRole::secondary);

    // Shown again: the lists are read again, the address is not.
    addresses = {QStringLiteral("10.9.8.7")};
    // This device is put into the runtime and not into the store. A reading of the store therefore
    // empties the list, and an empty list after the showing proves that the reading took place.
    runtime().setDevices({connectionDevice(QStringLiteral("stale"), QStringLiteral("ios"))});
    view->hide();
    view->show();
    EXPECT_TRUE(runtime().devices().isEmpty());
    EXPECT_EQ(view->addressRow()->valueLabel()->fullText(), QStringLiteral("192.168.1.20"));

    // The same mark again, now for the Refresh button, which is expected to read both the lists
    // and the address.
    runtime().setDevices({connectionDevice(QStringLiteral("stale"), QStringLiteral("ios"))});
    testsupport::click(view->refreshButton());
    EXPECT_EQ(view->addressRow()->valueLabel()->fullText(), QStringLiteral("10.9.8.7"));
    EXPECT_TRUE(runtime().devices().isEmpty());

    // No address: "Unavailable" in every language, the endpoint unchanged.
    AppPreferences::shared().setLanguage(AppLanguage::simplifiedChinese);
    // An empty list is the case of a machine without a LAN address.
    addresses.clear();
    testsupport::click(view->refreshButton());
    EXPECT_EQ(view->addressRow()->valueLabel()->fullText(), QStringLiteral("Unavailable"));
    EXPECT_EQ(view->endpointRow()->valueLabel()->fullText(), QStringLiteral("0.0.0.0:%1").arg(root.port));
}

// Settings the store cannot read are said on the LAN card, in red, from when the screen is shown
// or refreshed until they can be read again.
TEST_F(ConnectionViewTest, SettingsThatCannotBeReadAreSaidUntilTheyCanBe)
{
    const std::unique_ptr<ConnectionView> view = showConnection();
    // The row exists from the start and is hidden while the settings can be read.
    EXPECT_TRUE(view->settingsRow()->isHidden());

    testsupport::setSettingsUnreadable(*environment->modelContainer, true);
    testsupport::click(view->refreshButton());
    EXPECT_FALSE(view->settingsRow()->isHidden());
    EXPECT_EQ(view->settingsRow()->valueColor(), ColorRole::red);
    EXPECT_EQ(view->settingsRow()->valueLabel()->fullText(),
              localizedString(QStringLiteral("agent.connection.settingsUnreadable")));
    // Showing the view again reads the settings again. They still cannot be read, so the row must
    // not go away.
    view->hide();
    view->show();
    EXPECT_FALSE(view->settingsRow()->isHidden());

    testsupport::setSettingsUnreadable(*environment->modelContainer, false);
    // Being readable again is not enough to clear the row; it is this refresh that notices.
    testsupport::click(view->refreshButton());
    EXPECT_TRUE(view->settingsRow()->isHidden());
}

// The strongest contrast between a label's text and what lies under it, as `window` draws them:
// the label's area with its text and without it. 0 when the text leaves no ink.
double connectionTextContrast(QWidget& window, QLabel& label)
{
    // The label's rectangle in the window's coordinates. Grabbing from the window instead of the
    // label brings in the backgrounds of all the parents the text stands on.
    const QRect area(label.mapTo(&window, QPoint(0, 0)), label.size());
    // An elided label may be showing a shortened text, so its full text is what has to be saved
    // and put back.
    auto* elided = qobject_cast<ElidedLabel*>(&label);
    const QString text = elided ? elided->fullText() : label.text();
    const auto setText = [&](const QString& shown) { elided ? elided->setFullText(shown) : label.setText(shown); };
    const QImage with = window.grab(area).toImage();
    setText(QString());
    const QImage without = window.grab(area).toImage();
    // The text is put back before anything is measured, so the label leaves here as it came, also
    // when no ink is found.
    setText(text);
    const QRect ink = testsupport::differingArea(with, without);
    if (ink.isEmpty())
        return 0.0;
    // 1.0 is the lowest ratio there can be, that of two equal colours. It also stays distinct from
    // the 0.0 that stands for no ink at all.
    double contrast = 1.0;
    // `bottom()` and `right()` are the last pixels inside the rectangle, hence the inclusive
    // bounds. Each pixel is compared with itself without the text, and the strongest is kept
    // because the smoothed edges of letters are weaker than their strokes.
    for (int y = ink.top(); y <= ink.bottom(); ++y)
        for (int x = ink.left(); x <= ink.right(); ++x)
            contrast = std::max(contrast, testsupport::contrastRatio(with.pixelColor(x, y), without.pixelColor(x, y)));
    return contrast;
}

// Every coloured text of the connection screen and of the overview's status card is read whole
// in the main window at its default size, standing 4.5:1 against what it is drawn on, in both
// schemes and languages: on the LAN card the green of "Running" and "UDP + Bonjour", the amber
// of "Starting", the red of a failure and of settings that cannot be read; in the list groups the
// red of lists that cannot be read, and on a row and on a card's faint fill the red of a Revoke
// and a Reject the store could not make; on the status card's faint fill the same green, amber
// and red, and the red of devices that cannot be read.
TEST_F(ConnectionViewTest, EveryColouredTextReadsWholeAt4Point5To1)
{
    // Runs once for all languages and schemes: the agent stays running while a new window is built
    // for each combination.
    runtime().start();
    ASSERT_TRUE(waitForState(AgentRuntimeState::Kind::Running)) << qPrintable(runtime().state().message());
    ASSERT_TRUE(testsupport::waitUntil([&] { return runtime().isDiscoveryRunning(); }, 20000));
    // A phone paired and another waiting, read before the store stops reading them: shown as
    // last read, for a press on each that the store cannot make.
    environment->agentPersistence->saveDevice(connectionDevice(QStringLiteral("kept"), QStringLiteral("ios")));
    environment->agentPersistence->savePairingRequest(
        connectionRequest(QStringLiteral("waiting"), AgentPairingStatus::pending, root.clock.now()));
    // Brings both records into the runtime's lists while the store can still be read; without it
    // there would be no row and no card to press later.
    runtime().refreshLists();
    testsupport::setRecordsUnreadable(*environment->modelContainer,
                                      {QStringLiteral("AgentSettingRecord"), QStringLiteral("AgentDeviceRecord"),
                                       QStringLiteral("AgentPairingRequestRecord")});
    // Checks one label: visible, scrolled into view, in the expected colour role, not cut short,
    // and with enough contrast. A fatal assertion in here ends this lambda alone, so the labels
    // after it are still checked.
    const auto readsWhole = [](QWidget& window, QLabel* label, ColorRole expected, ColorRole shown, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_NE(label, nullptr);
        ASSERT_TRUE(label->isVisible());
        // Scrolled into view, as a person would.
        for (QWidget* up = label->parentWidget(); up; up = up->parentWidget()) {
            // Stops at the nearest scroll area above the label. The window is grabbed as drawn, so
            // a label scrolled out of sight would leave no ink and count as 0.
            if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                scroll->ensureWidgetVisible(label);
                break;
            }
        }
        EXPECT_EQ(shown, expected);
        if (auto* elided = qobject_cast<ElidedLabel*>(label)) {
            // The shown text equals the full text only when nothing was elided.
            EXPECT_EQ(elided->shownText(), elided->fullText());
        }
        EXPECT_GE(connectionTextContrast(window, *label), 4.5);
    };
    const QString failure = QStringLiteral("Agent identity is unavailable.");
    // Two languages and two schemes make four passes. The preferences are set before the window is
    // built, so it is drawn in them from the start.
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
        for (const AppearancePreference scheme : {AppearancePreference::light, AppearancePreference::dark}) {
            SCOPED_TRACE(rawValue(language).toStdString() + ' ' + rawValue(scheme).toStdString());
            AppPreferences::shared().setLanguage(language);
            AppPreferences::shared().setAppearance(scheme);
            AppPreferences::shared().setSelectedSection(AppSection::connection);
            MainWindow window(*environment);
            ASSERT_TRUE(testsupport::showAndWait(&window));
            auto* view = window.findChild<ConnectionView*>();
            ASSERT_NE(view, nullptr);
            ConnectionInfoRow* status = view->statusRow();
            readsWhole(window, status->valueLabel(), ColorRole::green, status->valueColor(), "running");
            readsWhole(window, view->discoveryRow()->valueLabel(), ColorRole::green, view->discoveryRow()->valueColor(),
                       "discovery");
            readsWhole(window, view->settingsRow()->valueLabel(), ColorRole::red, view->settingsRow()->valueColor(),
                       "settings unreadable");
            // Red is passed both as the expected and as the shown role for the notices, so it is
            // their visibility and contrast that are judged here.
            readsWhole(window, view->requestsUnreadableNotice(), ColorRole::red, ColorRole::red, "requests unreadable");
            readsWhole(window, view->devicesUnreadableNotice(), ColorRole::red, ColorRole::red, "devices unreadable");
            // The next lines take the first row and the first card by index, so both must exist.
            // They come from the lists read before the records became unreadable.
            ASSERT_FALSE(view->deviceRows().isEmpty());
            ASSERT_FALSE(view->requestCards().isEmpty());
            // Calls the view's own methods instead of clicking, with the records still unreadable,
            // so that both failure lines appear in one window.
            view->revoke(view->deviceRows()[0]->device());
            view->reject(view->requestCards()[0]->request());
            readsWhole(window, view->deviceRows()[0]->failureLabel(), ColorRole::red, ColorRole::red, "revoke refused");
            readsWhole(window, view->requestCards()[0]->failureLabel(), ColorRole::red, ColorRole::red, "reject refused");
            // The states the running agent has left, shown in the same row.
            for (const AgentRuntimeState& state : {AgentRuntimeState::starting(), AgentRuntimeState::failed(failure)}) {
                // Takes the text and colour from the same mapping the screen uses and writes them
                // into the row. The runtime itself stays running.
                const ConnectionView::Status shown = ConnectionView::status(state);
                status->setValue(shown.text, shown.color);
                readsWhole(window, status->valueLabel(), shown.color, status->valueColor(), "a state left");
            }

            // Changing the preferred section makes the open window switch screens, so the overview
            // is measured in the same window.
            AppPreferences::shared().setSelectedSection(AppSection::overview);
            auto* overview = qobject_cast<OverviewView*>(window.currentScreen());
            ASSERT_NE(overview, nullptr);
            ASSERT_TRUE(testsupport::waitUntil([&] { return overview->statusCard()->isVisible(); }));
            // The positions are fixed: 0 is the agent's state, 1 the connection and 3 the number
            // of devices.
            const QList<ConnectionStatusMetric*>& metrics = overview->statusCard()->metrics();
            readsWhole(window, metrics[0]->valueLabel(), ColorRole::green, metrics[0]->valueColor(), "card: running");
            readsWhole(window, metrics[3]->valueLabel(), ColorRole::red, metrics[3]->valueColor(), "card: devices unreadable");
            for (const AgentRuntimeState& state : {AgentRuntimeState::starting(), AgentRuntimeState::failed(failure)}) {
                const ConnectionStatusCard::Status shown = ConnectionStatusCard::agentStatus(state);
                // Unlike the screen's status, the card's gives a key, which has to be translated
                // before it is shown.
                metrics[0]->setValue(localizedString(shown.key), shown.color);
                readsWhole(window, metrics[0]->valueLabel(), shown.color, metrics[0]->valueColor(), "card: a state left");
            }
            // "Connected", the card's other green text, once a stored device reads again.
            testsupport::setRecordsUnreadable(*environment->modelContainer, {QStringLiteral("AgentSettingRecord")});
            // Device records can be read again at this point, so after the refresh the card has an
            // active device to count as connected. Later passes save the same id again.
            environment->agentPersistence->saveDevice(connectionDevice(QStringLiteral("a"), QStringLiteral("ios")));
            runtime().refreshLists();
            readsWhole(window, metrics[1]->valueLabel(), ColorRole::green, metrics[1]->valueColor(), "card: connected");
            // Each call replaces the set of unreadable records. This puts back the set from before
            // the loop, which the next pass expects.
            testsupport::setRecordsUnreadable(*environment->modelContainer,
                                              {QStringLiteral("AgentSettingRecord"), QStringLiteral("AgentDeviceRecord"),
                                               QStringLiteral("AgentPairingRequestRecord")});
        }
    }
}

// Sets the runtime's request list directly and looks at what becomes a card, first with one
// pending request among two and then with none.
TEST_F(ConnectionViewTest, OnlyPendingRequestsShowAsCardsWithWhatThePhoneSentAsPlainText)
{
    const std::unique_ptr<ConnectionView> view = showConnection();
    const QDateTime now = root.clock.now();
    AgentPairingRequest pending = connectionRequest(QStringLiteral("p1"), AgentPairingStatus::pending, now);
    // Markup and an ampersand in a name the phone chose: the card must show the characters and not
    // format them.
    pending.deviceName = QStringLiteral("<b>Pixel</b> & co");
    // Both requests have the same expiry time and differ in status, so it is the status that
    // decides which becomes a card.
    runtime().setPairingRequests({pending, connectionRequest(QStringLiteral("e1"), AgentPairingStatus::expired, now)});
    const QList<ConnectionPairingRequestCard*> cards = view->requestCards();
    ASSERT_EQ(cards.size(), 1);
    // A card and the empty panel exclude each other: the panel does not exist while there is a
    // card.
    EXPECT_EQ(view->noRequestsPanel(), nullptr);
    EXPECT_EQ(cards[0]->request().id, QStringLiteral("p1"));
    EXPECT_EQ(cards[0]->nameLabel()->fullText(), pending.deviceName);
    EXPECT_EQ(cards[0]->nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(cards[0]->detailLabel()->fullText(), QStringLiteral("android \u00B7 1.4.2"));
    // The time is formatted with the app's locale through the same helper the card should use, so
    // the check does not depend on the machine's time format.
    EXPECT_EQ(cards[0]->expiresLabel()->text(),
              QStringLiteral("Expires ") + DisplayFormat::timeOfDay(pending.expiresAt, appLocale()));

    // An expired and a rejected request: the list is not empty, yet nothing in it is pending, so
    // the panel must appear.
    runtime().setPairingRequests({connectionRequest(QStringLiteral("e1"), AgentPairingStatus::expired, now),
                                  connectionRequest(QStringLiteral("r1"), AgentPairingStatus::rejected, now)});
    EXPECT_TRUE(view->requestCards().isEmpty());
    ASSERT_NE(view->noRequestsPanel(), nullptr);
    EXPECT_EQ(view->noRequestsPanel()->titleLabel()->text(), localizedString(QStringLiteral("agent.connection.noPending")));
}

TEST_F(ConnectionViewTest, DeviceRowsTheirSymbolsDividersAndARevokedDeviceStaysRevocable)
{
    struct SymbolCase {
        QString platform;
        QString symbol;
    };
    // Only the exact text "ios" gives the phone symbol. The other platforms here fall back to
    // "ipad", "IOS" among them because the comparison minds case.
    const SymbolCase symbols[] = {
        {QStringLiteral("ios"), QStringLiteral("iphone")},
        {QStringLiteral("android"), QStringLiteral("ipad")},
        {QString(), QStringLiteral("ipad")},
        {QStringLiteral("IOS"), QStringLiteral("ipad")},
    };
    for (const SymbolCase& c : symbols)
        EXPECT_EQ(ConnectionDeviceRow::symbol(c.platform), c.symbol) << qPrintable(c.platform);

    const std::unique_ptr<ConnectionView> view = showConnection();
    ASSERT_NE(view->noDevicesLabel(), nullptr);
    struct CountCase {
        qsizetype devices;
        int dividers;
    };
    // Dividers stand between rows, so there is one fewer than rows: 1 device has 0 and 3 devices
    // have 2.
    for (const CountCase& c : {CountCase{1, 0}, CountCase{3, 2}}) {
        QList<AgentDevice> devices;
        // The position serves as the device's id and also picks its platform from `symbols`, so a
        // case cannot have more devices than that table has entries.
        for (qsizetype position = 0; position < c.devices; ++position)
            devices.append(connectionDevice(QString::number(position), symbols[position].platform));
        runtime().setDevices(devices);
        // Asked for after `setDevices`, since the rows of the previous case belong to the old
        // list.
        const QList<ConnectionDeviceRow*> rows = view->deviceRows();
        ASSERT_EQ(rows.size(), c.devices);
        EXPECT_EQ(view->deviceDividerCount(), c.dividers);
        EXPECT_EQ(view->noDevicesLabel(), nullptr);
        for (qsizetype position = 0; position < c.devices; ++position)
            EXPECT_EQ(rows[position]->shownSymbol(), symbols[position].symbol);
    }

    AgentDevice revoked = connectionDevice(QStringLiteral("gone"), QStringLiteral("ios"), AgentDeviceStatus::revoked);
    revoked.name = QStringLiteral("<i>Old</i> phone");
    runtime().setDevices({revoked});
    // `value(0)` gives null for an empty list where indexing would be out of range, and the
    // assertion after it stops the test.
    ConnectionDeviceRow* row = view->deviceRows().value(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->nameLabel()->fullText(), revoked.name);
    EXPECT_EQ(row->nameLabel()->textFormat(), Qt::PlainText);
    // The detail joins the platform and the status, so a revoked device is still listed and is
    // told apart by its text.
    EXPECT_EQ(row->detailLabel()->fullText(), QStringLiteral("ios \u00B7 revoked"));
    EXPECT_EQ(row->dateLabel()->text(), QStringLiteral("Paired ") + DisplayFormat::yearMonthDay(revoked.pairedAt, appLocale()));
    EXPECT_TRUE(row->revokeButton()->isEnabled());
    // The store knows no such device: there is nothing to revoke and nothing to say, and the
    // list is read again.
    testsupport::click(row->revokeButton());
    // The device was set in the runtime alone. The press reads the list again from the store,
    // which has none, and so the row goes.
    EXPECT_TRUE(runtime().devices().isEmpty());
    EXPECT_NE(view->noDevicesLabel(), nullptr);
}

// A phone paired and another's request waiting, then one of the two tables damaged: the
// screen and the overview's status card say that list cannot be read, never its empty state
// or a count of 0, and still show the other list.
TEST_F(ConnectionViewTest, AListOnADamagedTableSaysItCannotBeReadNeverNone)
{
    const QDateTime now = root.clock.now();
    const AgentDevice paired = connectionDevice(QStringLiteral("paired"), QStringLiteral("ios"));
    const AgentPairingRequest waiting = connectionRequest(QStringLiteral("waiting"), AgentPairingStatus::pending, now);
    QTemporaryDir folder;
    // Damages one table per pass and expects the same of each: its own list is reported as
    // unreadable and the other is shown as usual.
    for (const char* table : {"AgentDeviceRecord", "AgentPairingRequestRecord"}) {
        SCOPED_TRACE(table);
        const bool devicesDamaged = QLatin1String(table) == QLatin1String("AgentDeviceRecord");
        // The table's name is part of the file name, so the second pass does not open the store
        // the first one damaged. Both records are handed over, so the undamaged list has something
        // to show.
        const std::unique_ptr<AgentRuntime> damaged = runtimeOverDamagedStore(
            folder.filePath(QString::fromLatin1(table) + QStringLiteral(".sqlite")), table, root, {paired}, {waiting});
        ASSERT_TRUE(damaged);
        ConnectionView view(*damaged, [] { return QStringList{testsupport::injectedLANAddress}; });
        view.resize(900, 900);
        ASSERT_TRUE(testsupport::showAndWait(&view));
        ConnectionStatusCard card(0, *damaged, {});
        ASSERT_TRUE(testsupport::showAndWait(&card));
        // The device count on the overview's card, which reads the same runtime as the view and so
        // has to agree with it.
        ConnectionStatusMetric* devicesMetric = card.metrics()[3];
        // Beyond the notice, the empty state must be absent: "no devices" would be a claim that a
        // failed read cannot support.
        if (devicesDamaged) {
            ASSERT_NE(view.devicesUnreadableNotice(), nullptr);
            EXPECT_EQ(view.devicesUnreadableNotice()->text(), localizedString(QStringLiteral("agent.connection.devicesUnreadable")));
            EXPECT_EQ(view.noDevicesLabel(), nullptr);
            EXPECT_TRUE(view.deviceRows().isEmpty());
            EXPECT_EQ(devicesMetric->valueLabel()->text(),
                      localizedString(QStringLiteral("agent.connection.devicesCountUnreadable")));
            EXPECT_EQ(devicesMetric->valueColor(), ColorRole::red);
            ASSERT_EQ(view.requestCards().size(), 1);
            EXPECT_EQ(view.requestCards()[0]->request().id, waiting.id);
            EXPECT_EQ(view.requestsUnreadableNotice(), nullptr);
        } else {
            ASSERT_NE(view.requestsUnreadableNotice(), nullptr);
            EXPECT_EQ(view.requestsUnreadableNotice()->text(),
                      localizedString(QStringLiteral("agent.connection.requestsUnreadable")));
            EXPECT_EQ(view.noRequestsPanel(), nullptr);
            EXPECT_TRUE(view.requestCards().isEmpty());
            ASSERT_EQ(view.deviceRows().size(), 1);
            EXPECT_EQ(view.deviceRows()[0]->device().id, paired.id);
            EXPECT_EQ(view.devicesUnreadableNotice(), nullptr);
            // Devices can be read in this pass, so the card gives the real count of one.
            EXPECT_EQ(devicesMetric->valueLabel()->text(), QStringLiteral("1"));
        }
        // Refresh reads the damaged table again, and fails again.
        testsupport::click(view.refreshButton());
        // The notice must outlast a second reading that fails in the same way.
        EXPECT_NE(devicesDamaged ? view.devicesUnreadableNotice() : view.requestsUnreadableNotice(), nullptr);
    }
}

// A list that read before and then cannot be read keeps what was read, marked in red above it;
// the next read that succeeds clears the mark. Each list on its own, in both languages.
TEST_F(ConnectionViewTest, AListThatCannotBeReadShowsWhatWasLastReadMarkedUntilItReadsAgain)
{
    const QDateTime now = root.clock.now();
    // Stored once for all four passes, two languages with two tables each. Nothing below writes to
    // these records, so each pass starts from one device and one request.
    environment->agentPersistence->saveDevice(connectionDevice(QStringLiteral("paired"), QStringLiteral("ios")));
    environment->agentPersistence->savePairingRequest(connectionRequest(QStringLiteral("waiting"), AgentPairingStatus::pending, now));
    struct Case {
        QString table;
        bool devices;
    };
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
        AppPreferences::shared().setLanguage(language);
        for (const Case& c : {Case{QStringLiteral("AgentDeviceRecord"), true}, Case{QStringLiteral("AgentPairingRequestRecord"), false}}) {
            SCOPED_TRACE(rawValue(language).toStdString() + ' ' + c.table.toStdString());
            // A new view per pass, built after the language was set and while both tables can be
            // read, so its first reading succeeds.
            const std::unique_ptr<ConnectionView> view = showConnection();
            // The two lambdas choose the list under test and ask the view afresh at each call,
            // since a refresh may replace the widgets.
            const auto notice = [&] { return c.devices ? view->devicesUnreadableNotice() : view->requestsUnreadableNotice(); };
            const auto shownCount = [&] { return c.devices ? view->deviceRows().size() : view->requestCards().size(); };
            EXPECT_EQ(notice(), nullptr);
            EXPECT_EQ(shownCount(), 1);

            // Takes away this pass's table alone.
            testsupport::setRecordsUnreadable(*environment->modelContainer, {c.table});
            testsupport::click(view->refreshButton());
            ASSERT_NE(notice(), nullptr);
            // The wording differs from that for a list that was never read: these rows are from
            // the last reading that worked, and the notice has to say so.
            EXPECT_EQ(notice()->text(), localizedString(c.devices ? QStringLiteral("agent.connection.devicesLastRead")
                                                                  : QStringLiteral("agent.connection.requestsLastRead")));
            EXPECT_EQ(shownCount(), 1);
            // Neither empty state may appear: one list still shows what was last read and the
            // other can be read as before.
            EXPECT_EQ(view->noDevicesLabel(), nullptr);
            EXPECT_EQ(view->noRequestsPanel(), nullptr);

            // An empty set makes all records readable again. The notice goes at the next refresh,
            // not at this call.
            testsupport::setRecordsUnreadable(*environment->modelContainer, {});
            testsupport::click(view->refreshButton());
            EXPECT_EQ(notice(), nullptr);
            EXPECT_EQ(shownCount(), 1);
        }
    }
}

// A Reject or a Revoke the store refuses is said in red on its card or row, which stays as it
// was, and nothing changes: on a row as last read from a damaged table (a store file whose
// table's root page was overwritten after the row was read), and on a store that refuses the
// write. The message stays through a Refresh that reads the same; once the store takes the
// write, the same press is carried out and the message goes.
TEST_F(ConnectionViewTest, APressTheStoreRefusesSaysSoOnItsRowWhichStaysAsItWas)
{
    // One press against one kind of refusal. `revoke` chooses between the device row and the
    // request card, and with it the table that refuses.
    struct Case {
        const char* name;
        bool revoke;
        StoreRefusal refusal;
    };
    // Both presses against both refusals. The damaged cases end after the failure has been
    // checked; the refused writes go on to a second press that succeeds.
    const Case cases[] = {
        {"revoke, devices table damaged", true, StoreRefusal::damagedTable},
        {"revoke, device write refused", true, StoreRefusal::refusedWrite},
        {"reject, requests table damaged", false, StoreRefusal::damagedTable},
        {"reject, request write refused", false, StoreRefusal::refusedWrite},
    };
    const QDateTime now = root.clock.now();
    const AgentDevice paired = connectionDevice(QStringLiteral("paired"), QStringLiteral("ios"));
    const AgentPairingRequest waiting = connectionRequest(QStringLiteral("waiting"), AgentPairingStatus::pending, now);
    QTemporaryDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString table = c.revoke ? QStringLiteral("AgentDeviceRecord") : QStringLiteral("AgentPairingRequestRecord");
        // Owns the runtime of a damaged case and stays empty otherwise, when `shown` points at the
        // fixture's. It is declared before the view, so the view is destroyed first.
        std::unique_ptr<AgentRuntime> damaged;
        AgentRuntime* shown = &runtime();
        if (c.refusal == StoreRefusal::damagedTable) {
            damaged = runtimeOverDamagedStore(folder.filePath(table + QStringLiteral(".sqlite")), qPrintable(table), root,
                                              {paired}, {waiting});
            ASSERT_TRUE(damaged);
            // What a read before the damage gave.
            damaged->setDevices({paired});
            // Set by hand, because a reading of the damaged table could not supply the row or card
            // that is to be pressed.
            damaged->setPairingRequests({waiting});
            shown = damaged.get();
        } else {
            // Saved again in each such case. The revoke case leaves this device revoked, and the
            // reject case later expects to find it active.
            environment->agentPersistence->saveDevice(paired);
            environment->agentPersistence->savePairingRequest(waiting);
            // Comes after the two saves, which would be refused too if the table were already
            // unwritable.
            testsupport::setRecordsUnwritable(*environment->modelContainer, {table});
        }
        ConnectionView view(*shown, [] { return QStringList{testsupport::injectedLANAddress}; });
        view.resize(900, 900);
        ASSERT_TRUE(testsupport::showAndWait(&view));
        // A notice is due only when the table cannot be read. A store that refuses writes still
        // reads, so its cases show none.
        EXPECT_EQ(view.devicesUnreadableNotice() != nullptr, c.refusal == StoreRefusal::damagedTable && c.revoke);
        EXPECT_EQ(view.requestsUnreadableNotice() != nullptr, c.refusal == StoreRefusal::damagedTable && !c.revoke);
        // Looks up the button at each press, since the refresh in between may have rebuilt the row
        // or card.
        const auto press = [&] {
            testsupport::click(c.revoke ? view.deviceRows().value(0)->revokeButton() : view.requestCards().value(0)->rejectButton());
        };
        // The row or card pressed, as it is shown now: its failure line, and what it shows.
        const auto failure = [&]() -> QLabel* {
            // Null unless there is exactly one row or card, so a vanished or doubled one fails the
            // null check instead of being read.
            if (c.revoke)
                return view.deviceRows().size() == 1 ? view.deviceRows()[0]->failureLabel() : nullptr;
            return view.requestCards().size() == 1 ? view.requestCards()[0]->failureLabel() : nullptr;
        };
        const auto showsAsItWas = [&] {
            if (c.revoke) {
                return view.deviceRows().size() == 1 && view.deviceRows()[0]->device().id == paired.id
                    && view.deviceRows()[0]->detailLabel()->fullText() == QStringLiteral("ios \u00B7 active")
                    && view.deviceRows()[0]->revokeButton()->isEnabled();
            }
            return view.requestCards().size() == 1 && view.requestCards()[0]->request().id == waiting.id
                && view.requestCards()[0]->rejectButton()->isEnabled();
        };
        // The label is there before the press and merely hidden, so it is its visibility that says
        // whether something failed.
        ASSERT_NE(failure(), nullptr);
        EXPECT_FALSE(failure()->isVisible());

        press();
        ASSERT_TRUE(showsAsItWas());
        ASSERT_NE(failure(), nullptr);
        EXPECT_TRUE(failure()->isVisible());
        EXPECT_EQ(failure()->text(), localizedString(c.revoke ? QStringLiteral("agent.connection.revokeFailed")
                                                              : QStringLiteral("agent.connection.rejectFailed")));
        EXPECT_EQ(textColorRole(*failure()), ColorRole::red);
        // The failure line has to survive a refresh: the press was still not carried out, and a
        // newly built row must say so too.
        testsupport::click(view.refreshButton());
        EXPECT_TRUE(showsAsItWas());
        ASSERT_NE(failure(), nullptr);
        EXPECT_TRUE(failure()->isVisible());
        // A damaged table stays damaged, so there is no second press to try there.
        if (c.refusal == StoreRefusal::damagedTable)
            continue;

        // Nothing was stored; once the store takes the write, the same press is.
        EXPECT_EQ(environment->agentPersistence->device(paired.id)->status, AgentDeviceStatus::active);
        EXPECT_EQ(environment->agentPersistence->pairingRequest(waiting.id)->status, AgentPairingStatus::pending);
        testsupport::setRecordsUnwritable(*environment->modelContainer, {});
        press();
        // Success looks different on the two sides: a revoked device keeps its row with a new
        // status, while a rejected request is no longer pending and loses its card.
        if (c.revoke) {
            ASSERT_EQ(view.deviceRows().size(), 1);
            EXPECT_EQ(view.deviceRows()[0]->detailLabel()->fullText(), QStringLiteral("ios \u00B7 revoked"));
            EXPECT_FALSE(view.deviceRows()[0]->failureLabel()->isVisible());
            EXPECT_EQ(environment->agentPersistence->device(paired.id)->status, AgentDeviceStatus::revoked);
        } else {
            EXPECT_TRUE(view.requestCards().isEmpty());
            EXPECT_NE(view.noRequestsPanel(), nullptr);
            EXPECT_EQ(environment->agentPersistence->pairingRequest(waiting.id)->status, AgentPairingStatus::rejected);
        }
    }
}

// A Reject or Revoke is done once the store has it on disk. One whose sync fails is said on its
// card or row as one the store refused, and stays so, though the store holds it and the list is
// read again, until a press on it reaches the disk.
TEST_F(ConnectionViewTest, APressWhoseSyncFailsSaysSoUntilAPressOnItIsOnDisk)
{
    const std::unique_ptr<AppEnvironment> live = root.live();
    // Takes hold of the store's syncs to disk, so the test decides when one finishes and whether
    // it fails. It is declared after the environment whose container it uses, and so is gone
    // before it.
    HeldStoreSyncs syncs(*live->modelContainer);
    const AgentDevice paired = connectionDevice(QStringLiteral("paired"), QStringLiteral("ios"));
    const AgentPairingRequest waiting = connectionRequest(QStringLiteral("waiting"), AgentPairingStatus::pending, root.clock.now());
    live->agentPersistence->saveDevice(paired);
    live->agentPersistence->savePairingRequest(waiting);
    ConnectionView view(*live->agentRuntime, [] { return QStringList{testsupport::injectedLANAddress}; });
    view.resize(900, 900);
    ASSERT_TRUE(testsupport::showAndWait(&view));
    for (const bool revoke : {true, false}) {
        SCOPED_TRACE(revoke ? "revoke" : "reject");
        const auto press = [&] {
            testsupport::click(revoke ? view.deviceRows().value(0)->revokeButton() : view.requestCards().value(0)->rejectButton());
        };
        // True when the one row or card shows its failure line with the exact text for this press;
        // a missing row counts as not shown.
        const auto failureShown = [&] {
            const QLabel* failure = revoke ? (view.deviceRows().size() == 1 ? view.deviceRows()[0]->failureLabel() : nullptr)
                                           : (view.requestCards().size() == 1 ? view.requestCards()[0]->failureLabel() : nullptr);
            return failure && failure->isVisible()
                && failure->text() == localizedString(revoke ? QStringLiteral("agent.connection.revokeFailed")
                                                             : QStringLiteral("agent.connection.rejectFailed"));
        };
        // Failing and holding are both set before the press. The hold stops the sync midway, which
        // opens a moment in which the press has been made and its outcome is still unknown.
        syncs.fail(true);
        syncs.hold();
        press();
        // Makes sure that the press has got as far as the sync; before that, the absence of a
        // message would mean nothing.
        ASSERT_TRUE(syncs.reached());
        EXPECT_FALSE(failureShown()) << "nothing is said before the disk answers";
        syncs.letGo();
        // The outcome reaches the view after the sync has been let go and not within that call,
        // hence the wait.
        ASSERT_TRUE(testsupport::waitUntil(failureShown));
        testsupport::click(view.refreshButton());
        EXPECT_TRUE(failureShown()) << "the store holds it, the disk may not";

        // From here on syncs succeed and are no longer held, so the second press goes through to
        // the disk.
        syncs.fail(false);
        press();
        // For a revoke the row stays and its failure line has to go; for a reject the whole card
        // goes.
        ASSERT_TRUE(testsupport::waitUntil([&] { return revoke ? !failureShown() : view.requestCards().isEmpty(); }));
    }
    EXPECT_EQ(live->agentPersistence->device(paired.id)->status, AgentDeviceStatus::revoked);
    EXPECT_EQ(live->agentPersistence->pairingRequest(waiting.id)->status, AgentPairingStatus::rejected);
}

// A phone waiting at the desktop is turned away by Reject: its request ends rejected.
TEST_F(ConnectionViewTest, RejectEndsAWaitingPhonesRequest)
{
    // The agent really listens here, because the request comes from a separate client process over
    // HTTP.
    runtime().start();
    ASSERT_TRUE(waitForState(AgentRuntimeState::Kind::Running)) << qPrintable(runtime().state().message());
    const std::unique_ptr<ConnectionView> view = showConnection();
    QTemporaryDir folder;
    // With `--await-approval` the client sends its request and then stays, which leaves it pending
    // for the Reject below.
    const auto phone = startPhoneClient(QStringLiteral("pair"), {},
                                        {"--base", QStringLiteral("http://127.0.0.1:%1").arg(root.port), "--state",
                                         folder.filePath(QStringLiteral("phone.json")), "--await-approval"});
    // Waits for the client's first line of output. The second condition ends the wait early when
    // the client has already stopped, and its error output is then shown.
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone->canReadLine() || phone->state() == QProcess::NotRunning; }, 60000))
        << phone->readAllStandardError().toStdString();
    // Reads one line and not everything, since the client is still running at this point; the line
    // is JSON and carries the request's id.
    const QString requestID = QJsonDocument::fromJson(phone->readLine()).object()[QStringLiteral("pairingRequestId")].toString();
    ASSERT_FALSE(requestID.isEmpty()) << phone->readAllStandardError().toStdString();
    // Fetches into the list the request that the client has just made.
    testsupport::click(view->refreshButton());
    ASSERT_EQ(view->requestCards().size(), 1);
    EXPECT_EQ(view->requestCards()[0]->request().id, requestID);

    testsupport::click(view->requestCards()[0]->rejectButton());
    EXPECT_TRUE(view->requestCards().isEmpty());
    EXPECT_NE(view->noRequestsPanel(), nullptr);
    EXPECT_EQ(environment->agentPersistence->pairingRequest(requestID)->status, AgentPairingStatus::rejected);
    // The client ends by itself once it learns of the decision. The exit code and the error text
    // show that it took it as a rejection and not as an approval.
    ASSERT_TRUE(testsupport::waitUntil([&] { return phone->state() == QProcess::NotRunning; }, 60000));
    EXPECT_NE(phone->exitCode(), 0);
    EXPECT_TRUE(phone->readAllStandardError().contains("rejected"));
}

// Pairs a phone through the pairing routes (it approves its own request, as this machine's
// loopback may); its state file keeps the device id and token.
QJsonObject connectionPairPhone(quint16 port, const QString& stateFile, const QString& name)
{
    // The platform is fixed to "ios", which is why the tests below expect the phone symbol and
    // details that begin with "ios".
    const QByteArray state = runPhoneClient(QStringLiteral("pair"), {"--base", QStringLiteral("http://127.0.0.1:%1").arg(port),
                                                                      "--state", stateFile, "--name", name, "--platform", "ios"});
    return QJsonDocument::fromJson(state).object();
}

// The status of GET /api/v2/devices sent with the phone's credentials.
int connectionDeviceListStatus(const QString& stateFile)
{
    const QByteArray reply = runPhoneClient(QStringLiteral("request"), {"--state", stateFile, "GET", "/api/v2/devices"});
    // A reply without a status, or one that is not JSON, gives 0, which matches neither the 200
    // nor the 401 that callers expect.
    return QJsonDocument::fromJson(reply).object()[QStringLiteral("status")].toInt();
}

// Revoke on a paired phone's row closes the WebSocket it holds open with 1008, and its token
// is refused from then on.
TEST_F(ConnectionViewTest, RevokeClosesThePairedPhonesWebSocketAndRefusesItsToken)
{
    int webSocketsAccepted = 0;
    AppLogger::setSink([&](const AppLogger::Entry& entry) {
        // The log line is how the test learns that the agent has accepted the socket; the client
        // process says nothing about it here.
        webSocketsAccepted += entry.message.startsWith(QStringLiteral("websocket.accepted")) ? 1 : 0;
    });
    runtime().start();
    ASSERT_TRUE(waitForState(AgentRuntimeState::Kind::Running)) << qPrintable(runtime().state().message());
    QTemporaryDir folder;
    const QString stateFile = folder.filePath(QStringLiteral("phone.json"));
    const QJsonObject phone = connectionPairPhone(root.port, stateFile, QStringLiteral("Revoked Phone"));
    const QString deviceID = phone[QStringLiteral("deviceId")].toString();
    ASSERT_FALSE(deviceID.isEmpty());
    // Shows that the token works before the revocation, so the 401 at the end can be put down to
    // the Revoke.
    EXPECT_EQ(connectionDeviceListStatus(stateFile), 200);

    // A run the phone follows, kept open until the Agent ends it.
    const QString runID = QStringLiteral("run_connection_revoke");
    environment->taskService->state().runs.append(AgentTaskRun{runID, QStringLiteral("task_a"), QStringLiteral("p"), std::nullopt,
                                                               QStringLiteral("succeeded"), 0, root.clock.now(),
                                                               root.clock.now(), {}});
    // What the client needs to open the socket as the paired phone: the port, the path of the
    // run's events, and the bearer token with the id of its device.
    const QJsonObject follow{{"port", root.port},
                             {"path", "/api/v2/task-runs/" + runID + "/events"},
                             {"headers", QJsonObject{{"Authorization", "Bearer " + phone[QStringLiteral("accessToken")].toString()}}},
                             {"deviceId", deviceID},
                             {"query", QJsonObject{{"replay", "0"}}}};
    const auto webSocket = startPhoneClient(QStringLiteral("websocket"), QJsonDocument(follow).toJson(QJsonDocument::Compact));
    // Also ends when the client has stopped without being accepted, so that case fails on the
    // count below instead of using up the full 30 seconds.
    ASSERT_TRUE(testsupport::waitUntil([&] { return webSocketsAccepted == 1 || webSocket->state() == QProcess::NotRunning; }, 30000));
    ASSERT_EQ(webSocketsAccepted, 1) << webSocket->readAllStandardError().toStdString();

    // Built after the pairing, so its first reading already finds the phone.
    const std::unique_ptr<ConnectionView> view = showConnection();
    ASSERT_EQ(view->deviceRows().size(), 1);
    EXPECT_EQ(view->deviceRows()[0]->device().id, deviceID);
    EXPECT_EQ(view->deviceRows()[0]->shownSymbol(), QStringLiteral("iphone"));
    testsupport::click(view->deviceRows()[0]->revokeButton());
    // Waits for the client to finish, which it does once the agent has closed its socket, and
    // reads the close code it reports.
    const QJsonObject closed = QJsonDocument::fromJson(finishPhoneClient(*webSocket, QStringLiteral("websocket"))).object();
    // 1008 is the WebSocket code for a policy violation, so the phone can tell this from an
    // ordinary close.
    EXPECT_EQ(closed[QStringLiteral("closeCode")].toInt(), 1008);
    EXPECT_EQ(connectionDeviceListStatus(stateFile), 401);
    // The row stays after the revocation; its status is what changes.
    ASSERT_EQ(view->deviceRows().size(), 1);
    EXPECT_EQ(view->deviceRows()[0]->detailLabel()->fullText(), QStringLiteral("ios \u00B7 revoked"));
}

// A revocation the store refuses leaves the paired phone its access, as its row says: its token
// still reads the device list. The same press once the store takes writes again cuts it off.
TEST_F(ConnectionViewTest, ARevocationTheStoreRefusesLeavesThePhoneItsAccessAsItsRowSays)
{
    runtime().start();
    ASSERT_TRUE(waitForState(AgentRuntimeState::Kind::Running)) << qPrintable(runtime().state().message());
    QTemporaryDir folder;
    const QString stateFile = folder.filePath(QStringLiteral("phone.json"));
    const QString deviceID = connectionPairPhone(root.port, stateFile, QStringLiteral("Kept Phone"))[QStringLiteral("deviceId")].toString();
    ASSERT_FALSE(deviceID.isEmpty());
    const std::unique_ptr<ConnectionView> view = showConnection();
    ASSERT_EQ(view->deviceRows().size(), 1);

    // Writes to device records are refused from here on, while readings still work, so the row can
    // be shown and the token checked.
    testsupport::setRecordsUnwritable(*environment->modelContainer, {QStringLiteral("AgentDeviceRecord")});
    testsupport::click(view->deviceRows()[0]->revokeButton());
    ASSERT_EQ(view->deviceRows().size(), 1);
    EXPECT_TRUE(view->deviceRows()[0]->failureLabel()->isVisible());
    EXPECT_EQ(view->deviceRows()[0]->detailLabel()->fullText(), QStringLiteral("ios \u00B7 active"));
    // The row says "active" and the agent agrees: the refused write has not cut the phone off in
    // memory either.
    EXPECT_EQ(connectionDeviceListStatus(stateFile), 200);

    testsupport::setRecordsUnwritable(*environment->modelContainer, {});
    // The same button with writes allowed again. The 401 that follows shows that the first failure
    // left nothing behind that blocks a second try.
    testsupport::click(view->deviceRows()[0]->revokeButton());
    EXPECT_EQ(connectionDeviceListStatus(stateFile), 401);
    ASSERT_EQ(view->deviceRows().size(), 1);
    EXPECT_FALSE(view->deviceRows()[0]->failureLabel()->isVisible());
    EXPECT_EQ(view->deviceRows()[0]->detailLabel()->fullText(), QStringLiteral("ios \u00B7 revoked"));
}

TEST_F(ConnectionViewTest, Screenshots)
{
    // Returns a function that builds the view over the given runtime, to be called when a picture
    // is taken. It holds the runtime by reference, so the runtime must outlive the pictures.
    const auto build = [&](AgentRuntime& shown) {
        return [&shown] {
            auto view = std::make_unique<ConnectionView>(shown, [] { return QStringList{testsupport::injectedLANAddress}; });
            view->resize(900, 980);
            return std::unique_ptr<QWidget>(std::move(view));
        };
    };
    // Taken before the start below, while the agent is still stopped.
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("connection-stopped"), build(runtime())), QStringList());

    // Running, with what the store holds: two pending requests (one expired, not shown) and
    // three devices, one of them revoked.
    runtime().start();
    ASSERT_TRUE(waitForState(AgentRuntimeState::Kind::Running)) << qPrintable(runtime().state().message());
    ASSERT_TRUE(testsupport::waitUntil([&] { return runtime().isDiscoveryRunning(); }, 20000));
    const QDateTime now = root.clock.now();
    AgentPairingRequest waiting = connectionRequest(QStringLiteral("waiting"), AgentPairingStatus::pending, now);
    waiting.deviceName = QStringLiteral("Pixel 8 Pro");
    environment->agentPersistence->savePairingRequest(waiting);
    // Made 30 seconds before now, so it expires 270 seconds from now. Its long name, set next,
    // tests how the card copes with the width.
    AgentPairingRequest second = connectionRequest(QStringLiteral("second"), AgentPairingStatus::pending, now.addSecs(-30));
    second.deviceName = QStringLiteral("Galaxy Tab S9 of the design team, third floor");
    second.platform = QStringLiteral("android");
    environment->agentPersistence->savePairingRequest(second);
    environment->agentPersistence->saveDevice(connectionDevice(QStringLiteral("a"), QStringLiteral("ios")));
    AgentDevice tablet = connectionDevice(QStringLiteral("b"), QStringLiteral("android"));
    tablet.name = QStringLiteral("Build tablet");
    environment->agentPersistence->saveDevice(tablet);
    AgentDevice old = connectionDevice(QStringLiteral("c"), QStringLiteral("ios"), AgentDeviceStatus::revoked);
    old.name = QStringLiteral("Old iPhone");
    environment->agentPersistence->saveDevice(old);
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("connection-running"), build(runtime())), QStringList());

    // A Revoke and a Reject the store refused, each said on its row and card.
    const auto refused = [&]() -> std::unique_ptr<QWidget> {
        auto view = std::make_unique<ConnectionView>(runtime(), [] { return QStringList{testsupport::injectedLANAddress}; });
        view->resize(900, 980);
        // Refused only while the two presses are made. Writes are allowed again before the view is
        // returned, so what the picture shows is the message the presses left.
        testsupport::setRecordsUnwritable(*environment->modelContainer,
                                          {QStringLiteral("AgentDeviceRecord"), QStringLiteral("AgentPairingRequestRecord")});
        view->revoke(view->deviceRows().value(0)->device());
        view->reject(view->requestCards().value(0)->request());
        testsupport::setRecordsUnwritable(*environment->modelContainer, {});
        // The view has not been shown yet, so `isVisible` would be false for any child.
        // `isVisibleTo` asks whether the label would be visible once the view is.
        EXPECT_TRUE(view->deviceRows().value(0)->failureLabel()->isVisibleTo(view.get()));
        EXPECT_TRUE(view->requestCards().value(0)->failureLabel()->isVisibleTo(view.get()));
        return view;
    };
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("connection-press-refused"), refused), QStringList());
    runtime().stop();

    testsupport::TestAgentRoot failingRoot({testsupport::injectedLANAddress}, testsupport::TestAgentRoot::Keychain::unavailable);
    const std::unique_ptr<AppEnvironment> failing = failingRoot.uiTesting();
    failing->agentRuntime->start();
    // Checked straight after `start()`, without a wait: with the keychain refusing, the start has
    // failed by the time the call returns.
    ASSERT_EQ(failing->agentRuntime->state().kind(), AgentRuntimeState::Kind::Failed);
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("connection-failed"), build(*failing->agentRuntime)), QStringList());

    // Settings the store cannot read, said on the LAN card.
    testsupport::setSettingsUnreadable(*environment->modelContainer, true);
    // The agent was stopped above, so this picture has the stopped state together with the
    // unreadable settings.
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("connection-settings-unreadable"), build(runtime())), QStringList());
    testsupport::setSettingsUnreadable(*environment->modelContainer, false);

    // Lists the store cannot read: the devices after they were read (shown as last read); both
    // lists of a store that never read.
    runtime().refreshLists();
    // Comes after the lists have been read, so the view has devices to show and marks them as last
    // read. Made unreadable first, they would give the other notice.
    testsupport::setRecordsUnreadable(*environment->modelContainer, {QStringLiteral("AgentDeviceRecord")});
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("connection-devices-last-read"), build(runtime())), QStringList());
    testsupport::setRecordsUnreadable(*environment->modelContainer, {});
    testsupport::setRecordsUnreadable(*failing->modelContainer,
                                      {QStringLiteral("AgentDeviceRecord"), QStringLiteral("AgentPairingRequestRecord")});
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("connection-lists-unreadable"), build(*failing->agentRuntime)),
              QStringList());
    // Clears the set on this environment's container; the fixture's own was cleared before it.
    testsupport::setRecordsUnreadable(*failing->modelContainer, {});
}

} // namespace connectionviewtest
