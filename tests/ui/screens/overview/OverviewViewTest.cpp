/*
 * Checks the overview screen, which joins two sources: a workspace view model over an in-memory
 * repository and the agent runtime of a test root. Tests fill the repository's lists or set
 * devices on the runtime, show a new view, then read its labels, rows and buttons. Showing a view
 * has effects of its own: it refreshes the agent's lists from the store, and loads the workspace
 * if no load has succeeded yet, so the order of setting and showing matters. One test goes all the
 * way, scanning the drawn code and pairing a phone client with it.
 */
#include "agent/AgentRuntime.h"
#include "core/async/StartGuarded.h"
#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "platform/store/ModelStoreError.h"
#include "ui/screens/overview/AgentConnectionQRCodeView.h"
#include "ui/screens/overview/AgentQRCodeImageView.h"
#include "ui/screens/connection/ConnectionStatusBadge.h"
#include "ui/screens/connection/ConnectionStatusCard.h"
#include "ui/screens/connection/ConnectionStatusMetric.h"
#include "ui/screens/overview/OverviewRecentCodexSessionRow.h"
#include "ui/screens/overview/OverviewView.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/EmptyStatePanel.h"
#include "workspace/store/InMemoryWorkspaceRepository.h"
#include "workspace/view/WorkspaceViewModel.h"

#include "support/CleanPreferencesTest.h"
#include "support/CountingWorkspaceRepository.h"
#include "support/HeldCodexFolder.h"
#include "support/PhoneClient.h"
#include "support/QRDecoding.h"
#include "support/Screenshots.h"
#include "support/TestAgentRoot.h"
#include "support/TestSupport.h"
#include "support/UnreadableSettings.h"
#include "support/WidgetTesting.h"

#include <QFrame>
#include <QGroupBox>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace overviewviewtest {

// Plain lists whose loads are counted and can be made to fail as a broken store would.
using OverviewTestRepository = CountingWorkspaceRepository;

// The activity time counts back from one fixed moment, so a larger minutesAgo means an older
// session and the order does not depend on when the test runs.
CodexSession overviewSession(const QString& title, int minutesAgo)
{
    CodexSession session;
    session.id = QUuid::createUuid();
    session.projectID = QUuid::createUuid();
    session.providerSessionID = session.id.toString(QUuid::WithoutBraces);
    session.title = title;
    session.state = CodexSessionState::Live;
    session.lastActivityAt = QDateTime(QDate(2030, 4, 5), QTime(12, 0), Qt::UTC).addSecs(-60 * minutesAgo);
    session.createdAt = session.lastActivityAt;
    return session;
}

// These devices are set on the runtime and do not reach the store, so a refresh from the store
// drops them. Tests use a device named "stale" in this way to see whether a refresh took place.
AgentDevice overviewDevice(const QString& id, AgentDeviceStatus status)
{
    AgentDevice device;
    device.id = id;
    device.name = QStringLiteral("Phone ") + id;
    device.platform = QStringLiteral("android");
    device.status = status;
    device.pairedAt = QDateTime(QDate(2030, 1, 1), QTime(9, 0), Qt::UTC);
    return device;
}

// Members are built in the order they are declared and destroyed in reverse: the view model needs
// the repository, and the environment is made by the root. Views borrow the view model, runtime
// and clock, so the tests keep them as locals that go before the fixture does.
class OverviewViewTest : public CleanPreferencesTest {
protected:
    std::shared_ptr<OverviewTestRepository> repository = std::make_shared<OverviewTestRepository>();
    // The scanner is given no folder, so sessions come from the repository's lists alone.
    WorkspaceViewModel viewModel{repository, std::make_shared<CodexSessionScanner>(std::nullopt),
                                 AppLogger(QStringLiteral("OverviewViewTest"))};
    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment = root.uiTesting();

    // Builds a new view on each call, while what was loaded stays in the shared view model. EXPECT
    // is used because ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<OverviewView> showOverview()
    {
        auto view = std::make_unique<OverviewView>(viewModel, *environment->agentRuntime, environment->clock);
        view->resize(1000, 900);
        EXPECT_TRUE(testsupport::showAndWait(view.get()));
        return view;
    }

    void startAgent()
    {
        // The start finishes later, so the state is polled for up to ten seconds. A failed ASSERT
        // leaves this helper but not the test that called it.
        environment->agentRuntime->start();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return environment->agentRuntime->state().kind() == AgentRuntimeState::Kind::Running; }, 10000))
            << qPrintable(environment->agentRuntime->state().message());
    }
};

TEST_F(OverviewViewTest, StatusTableFollowsTheAgentStateAndAnyStoredDevice)
{
    struct Case {
        const char* name;
        AgentRuntimeState state;
        qsizetype devices;
        bool devicesUnreadable;
        ConnectionStatusCard::Status agent;
        ConnectionStatusCard::Status connection;
    };
    const ConnectionStatusCard::Status notConnected{QStringLiteral("Not Connected"), ColorRole::secondary};
    // The status functions return localisation keys, not translated text. This key is therefore
    // compared as it stands here, but goes through localizedString() where the label is checked
    // further down.
    const ConnectionStatusCard::Status unknown{QStringLiteral("agent.connection.connectionUnknown"), ColorRole::secondary};
    const ConnectionStatusCard::Status running{QStringLiteral("Running"), ColorRole::green};
    // The connection depends on the devices only while the agent runs. Then an unreadable store
    // gives "unknown" even if a device was read before, and otherwise one device is enough for
    // "Connected". In the stopped, starting and failed cases it is "Not Connected" whatever the
    // devices are.
    const Case cases[] = {
        {"stopped with two devices", AgentRuntimeState::stopped(), 2, false, {QStringLiteral("Stopped"), ColorRole::secondary}, notConnected},
        {"running with none", AgentRuntimeState::running(), 0, false, running, notConnected},
        {"running with one (revoked) device", AgentRuntimeState::running(), 1, false, running,
         {QStringLiteral("Connected"), ColorRole::green}},
        {"running, devices unreadable, none read before", AgentRuntimeState::running(), 0, true, running, unknown},
        {"running, devices unreadable, one read before", AgentRuntimeState::running(), 1, true, running, unknown},
        {"stopped, devices unreadable", AgentRuntimeState::stopped(), 0, true, {QStringLiteral("Stopped"), ColorRole::secondary},
         notConnected},
        {"starting", AgentRuntimeState::starting(), 1, false, {QStringLiteral("Starting"), ColorRole::orange}, notConnected},
        {"failed", AgentRuntimeState::failed(QStringLiteral("Agent identity is unavailable.")), 1, false,
         {QStringLiteral("agent.connection.failed"), ColorRole::red}, notConnected},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConnectionStatusCard::agentStatus(c.state), c.agent) << c.name;
        EXPECT_EQ(ConnectionStatusCard::connectionStatus(c.state, c.devices, c.devicesUnreadable), c.connection) << c.name;
    }

    // The card shows what the runtime holds, as it changes: a revoked device counts too.
    repository->lists.roots = {WorkspaceRoot{QUuid::createUuid(), QStringLiteral("/w"), QStringLiteral("w"), false, {}, {}, {}}};
    const std::unique_ptr<OverviewView> view = showOverview();
    // A reference to the card's own list. The same metric widgets are updated in place, so it
    // serves for the rest of the test as long as the view lives.
    const QList<ConnectionStatusMetric*>& metrics = view->statusCard()->metrics();
    ASSERT_EQ(metrics.size(), 6);
    // Set after the view is shown, because showing refreshes the lists and would drop these
    // devices.
    environment->agentRuntime->setDevices({overviewDevice(QStringLiteral("a"), AgentDeviceStatus::active),
                                           overviewDevice(QStringLiteral("b"), AgentDeviceStatus::revoked)});
    const auto shown = [&] {
        QStringList values;
        for (ConnectionStatusMetric* metric : metrics)
            values << metric->valueLabel()->text();
        return values;
    };
    // Two devices are counted although one is revoked, and the connection still reads "Not
    // Connected" because the agent is stopped. The "1" matches the single root put in the
    // repository above.
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("Stopped"), QStringLiteral("Not Connected"), QStringLiteral("Local Network"),
                                    QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("V") + DisplayFormat::applicationVersion()}));
    EXPECT_EQ(view->statusCard()->connectionBadge()->systemImage(), QStringLiteral("xmark.circle"));
    startAgent();
    // Only the revoked device is left, and it alone is enough for "Connected": presence counts
    // here, not status.
    environment->agentRuntime->setDevices({overviewDevice(QStringLiteral("b"), AgentDeviceStatus::revoked)});
    EXPECT_EQ(metrics[0]->valueLabel()->text(), QStringLiteral("Running"));
    EXPECT_EQ(metrics[0]->valueColor(), ColorRole::green);
    EXPECT_EQ(metrics[1]->valueLabel()->text(), QStringLiteral("Connected"));
    EXPECT_EQ(view->statusCard()->connectionBadge()->systemImage(), QStringLiteral("checkmark.circle"));

    // Devices the store cannot read are said so, never counted, until they read again.
    testsupport::setRecordsUnreadable(*environment->modelContainer, {QStringLiteral("AgentDeviceRecord")});
    // Making the records unreadable changes nothing on screen by itself; the runtime learns of it
    // when it reads the lists again.
    environment->agentRuntime->refreshLists();
    EXPECT_EQ(metrics[3]->valueLabel()->text(), localizedString(QStringLiteral("agent.connection.devicesCountUnreadable")));
    EXPECT_EQ(metrics[3]->valueColor(), ColorRole::red);
    EXPECT_EQ(metrics[1]->valueLabel()->text(), localizedString(QStringLiteral("agent.connection.connectionUnknown")));
    EXPECT_EQ(view->statusCard()->connectionBadge()->systemImage(), QStringLiteral("exclamationmark.triangle"));
    testsupport::setRecordsUnreadable(*environment->modelContainer, {});
    environment->agentRuntime->refreshLists();
    // The count falls to 0, not back to 1: the revoked device was only set on the runtime, and the
    // store was empty all along.
    EXPECT_EQ(metrics[3]->valueLabel()->text(), QStringLiteral("0"));
    EXPECT_EQ(metrics[3]->valueColor(), ColorRole::primary);
    EXPECT_EQ(metrics[1]->valueLabel()->text(), QStringLiteral("Not Connected"));
    environment->agentRuntime->stop();
}

TEST_F(OverviewViewTest, TheQRButtonWhileStoppedRefreshesTheListsButNotTheInviteAndOpensTheSheet)
{
    // A second root supplies the invite, so the runtime under test holds one without having been
    // started.
    testsupport::TestAgentRoot signing;
    const std::unique_ptr<AppEnvironment> signer = signing.uiTesting();
    const std::optional<AgentConnectionInvite> foreign = signer->agentRuntime->application().connectionInvite(true);
    ASSERT_TRUE(foreign);
    AgentRuntime& runtime = *environment->agentRuntime;
    // Both are set before showing: the invite has to survive the showing and the click, while the
    // device has to disappear at the showing.
    runtime.setConnectionInvite(foreign);
    runtime.setDevices({overviewDevice(QStringLiteral("stale"), AgentDeviceStatus::active)});

    const std::unique_ptr<OverviewView> view = showOverview();
    // Showing refreshed the lists from the (empty) store already; the stale list comes back.
    EXPECT_TRUE(runtime.devices().isEmpty());
    runtime.setDevices({overviewDevice(QStringLiteral("stale"), AgentDeviceStatus::active)});
    QPushButton* button = view->statusCard()->qrCodeButton();
    EXPECT_EQ(button->objectName(), QStringLiteral("overview.qrConnectionButton"));
    EXPECT_TRUE(button->isEnabled());
    // The stale device is back in the list, so its disappearance after this click can only come
    // from the refresh the button makes.
    testsupport::click(button);
    EXPECT_TRUE(runtime.devices().isEmpty());
    EXPECT_TRUE(runtime.pairingRequests().isEmpty());
    // The same invite is still held. Replacing it here would give a new link each time the sheet
    // is opened.
    EXPECT_EQ(runtime.connectionInvite(), foreign);
    // Checked with ASSERT because the lines below dereference the sheet.
    ASSERT_TRUE(view->showingConnectionQRCode());
    EXPECT_TRUE(testsupport::waitUntil([&] { return view->connectionQRCodeSheet()->isVisible(); }));
    EXPECT_EQ(view->connectionQRCodeSheet()->imageView()->value(), foreign->urlString());

    view->connectionQRCodeSheet()->cancelButton()->click();
    // The view lets go of the sheet in reaction to its closing, so this is polled for and not read
    // at once.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !view->showingConnectionQRCode(); }));
}

TEST_F(OverviewViewTest, ReloadIsDisabledExactlyWhileLoadingAndTryAgainRecovers)
{
    // Set before the view is shown, so the load that showing starts fails and the test begins on
    // the error panel.
    repository->failingLoads = true;
    const std::unique_ptr<OverviewView> view = showOverview();
    QList<std::pair<WorkspaceLoadState, bool>> seen;
    // Connected after the first load, so that load is not recorded. Qt calls slots in the order
    // they were connected, so this one reads the button after the view has reacted to the same
    // signal. The view is the context object, which ends the connection when the view is
    // destroyed.
    QObject::connect(&viewModel, &WorkspaceViewModel::stateChanged, view.get(),
                     [&] { seen.append({viewModel.state(), view->reloadButton()->isEnabled()}); });
    EXPECT_EQ(view->currentContent(), view->errorPanel());
    EXPECT_EQ(view->errorPanel()->objectName(), QStringLiteral("overview.error"));
    EXPECT_TRUE(view->reloadButton()->isEnabled());

    testsupport::click(view->reloadButton());
    // Changed between the two clicks: the reload button's load still fails, the one from the
    // panel's button succeeds.
    repository->failingLoads = false;
    testsupport::click(view->errorPanel()->button());
    const QList<std::pair<WorkspaceLoadState, bool>> expected{
        {WorkspaceLoadState::loading, false}, {WorkspaceLoadState::failed, true},
        {WorkspaceLoadState::loading, false}, {WorkspaceLoadState::loaded, true}};
    // Compared without waiting, so both loads must be over when their clicks return. Each gives
    // two entries, with the button disabled in the loading one.
    EXPECT_EQ(seen, expected);
    // The content that holds the status card is the loaded page, so the error panel has given way
    // to it.
    EXPECT_EQ(view->currentContent()->isAncestorOf(view->statusCard()), true);
}

TEST_F(OverviewViewTest, ShowsTheFiveMostRecentSessionsWithDividersBetweenAndTitlesAsPlainText)
{
    // A title that would look different if a label read it as rich text; it must appear with its
    // tags and ampersand as typed.
    const QString markup = QStringLiteral("<b>bold</b> & <i>not</i>");
    // Seven sessions, two more than are shown. Position 0 is the newest, so the markup title ends
    // up in the first row.
    for (int position = 0; position < 7; ++position)
        repository->lists.sessions << overviewSession(position == 0 ? markup : QStringLiteral("Session %1").arg(position), position);
    const std::unique_ptr<OverviewView> view = showOverview();
    QGroupBox* group = view->recentSessionsGroup();
    const QList<OverviewRecentCodexSessionRow*> rows = group->findChildren<OverviewRecentCodexSessionRow*>();
    ASSERT_EQ(rows.size(), 5);
    for (int position = 0; position < 5; ++position)
        EXPECT_EQ(rows[position]->session().id, viewModel.codexSessions().at(position).id) << position;
    int dividers = 0;
    // QLabel is a QFrame too, so this search also returns the labels in the rows; the frame shape
    // picks out the dividers.
    for (QFrame* frame : group->findChildren<QFrame*>()) {
        if (frame->frameShape() == QFrame::HLine) {
            ++dividers;
            EXPECT_GT(frame->y(), rows.first()->y());
            EXPECT_LT(frame->y(), rows.last()->y());
        }
    }
    // Five rows have four gaps, and the checks above place each divider below the top of the first
    // row and above that of the last.
    EXPECT_EQ(dividers, 4);
    EXPECT_EQ(rows.first()->titleLabel()->fullText(), markup);
    EXPECT_EQ(rows.first()->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(rows.first()->dateLabel()->textFormat(), Qt::PlainText);

    // One session: one row, no divider; none: the empty panel.
    repository->lists.sessions = {overviewSession(QStringLiteral("Only"), 1)};
    testsupport::click(view->reloadButton());
    // Counted straight after the click, so the reload must have taken the five old rows out of the
    // group by then, not merely hidden them.
    EXPECT_EQ(group->findChildren<OverviewRecentCodexSessionRow*>().size(), 1);
    for (QFrame* frame : group->findChildren<QFrame*>())
        EXPECT_NE(frame->frameShape(), QFrame::HLine);
    repository->lists.sessions.clear();
    testsupport::click(view->reloadButton());
    EXPECT_TRUE(group->findChildren<OverviewRecentCodexSessionRow*>().isEmpty());
    ASSERT_EQ(group->findChildren<EmptyStatePanel*>().size(), 1);
}

TEST_F(OverviewViewTest, ShowingAgainLoadsOnlyUntilOneLoadSucceededButAlwaysRefreshesTheAgentData)
{
    // The returned view is not kept and is destroyed at the end of this statement. What remains is
    // the view model, which remembers that a load succeeded.
    showOverview();
    EXPECT_EQ(repository->loads, 1);
    EXPECT_TRUE(viewModel.hasLoaded());

    // Shown again: no load, but the devices are read again.
    environment->agentRuntime->setDevices({overviewDevice(QStringLiteral("stale"), AgentDeviceStatus::active)});
    {
        // A new view on the same view model: it shows the loaded page from what is already there.
        const std::unique_ptr<OverviewView> again = showOverview();
        EXPECT_EQ(repository->loads, 1);
        EXPECT_TRUE(environment->agentRuntime->devices().isEmpty());
        EXPECT_EQ(again->currentContent()->isAncestorOf(again->statusCard()), true);
        // A later failed load is not retried when the screen is shown again.
        repository->failingLoads = true;
        testsupport::click(again->reloadButton());
        // Failed loads are counted as well, so the reload brings the count to 2.
        EXPECT_EQ(repository->loads, 2);
    }
    const std::unique_ptr<OverviewView> third = showOverview();
    EXPECT_EQ(repository->loads, 2);
    // The failed state lives in the view model, so a new view opens on the error panel. The
    // earlier success is what keeps it from loading again.
    EXPECT_EQ(third->currentContent(), third->errorPanel());
}

// The link in a drawn code, and the nonce its invite carries.
QString overviewDecodedLink(const OverviewView& view)
{
    // Goes through the drawn pixels and not the view's stored value, so the nonce used for pairing
    // is one that was really scanned.
    return QString::fromUtf8(testsupport::zbarDecoded(view.connectionQRCodeSheet()->imageView()->drawnCode(1)));
}

QString overviewInviteNonce(const QString& link)
{
    // Takes all that follows the first "payload=", up to the end of the link.
    const QString payload = link.section(QStringLiteral("payload="), 1);
    // The payload is in the URL alphabet of Base64, without padding, so both options are needed to
    // read it.
    const QByteArray json = QByteArray::fromBase64(payload.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Anything that fails to parse ends as an empty string, not an error, which is why the callers
    // check the nonce for being empty.
    return QJsonDocument::fromJson(json).object().value(QStringLiteral("nonce")).toString();
}

// Runs "pair" with the nonce; the exit code and what the client said.
std::pair<int, QByteArray> overviewPairWithNonce(quint16 port, const QString& nonce)
{
    // A new folder for each run, so the client starts without saved state, like a phone that has
    // not paired before. It is deleted on return, so the client has to be finished by then.
    QTemporaryDir folder;
    const std::unique_ptr<QProcess> client = startPhoneClient(
        QStringLiteral("pair"), {},
        {QStringLiteral("--base"), QStringLiteral("http://127.0.0.1:%1").arg(port), QStringLiteral("--state"),
         folder.filePath(QStringLiteral("phone.json")),
         // Joined to its option: a nonce may begin with "-", which would read as an option.
         QStringLiteral("--nonce=") + nonce});
    // Polled and not waited for with a blocking QProcess call, because the agent that has to
    // answer the client runs in this same process. The limit is a minute.
    testsupport::waitUntil([&] { return client->state() == QProcess::NotRunning; }, 60000);
    // Both outputs are joined, so callers can look for an error text without knowing which stream
    // it went to.
    return {client->exitCode(), client->readAllStandardOutput() + client->readAllStandardError()};
}

TEST_F(OverviewViewTest, EndToEndTheScannedInviteNoncePairsOnceAndRefreshGivesANewOne)
{
    // The agent runs before the sheet opens: it holds an invite from its start, and the client
    // needs it to answer on the root's port.
    startAgent();
    const std::unique_ptr<OverviewView> view = showOverview();
    testsupport::click(view->statusCard()->qrCodeButton());
    ASSERT_TRUE(view->showingConnectionQRCode());

    const QString link = overviewDecodedLink(*view);
    ASSERT_TRUE(link.startsWith(QStringLiteral("ostrel://connect?payload="))) << qPrintable(link);
    const QString nonce = overviewInviteNonce(link);
    ASSERT_FALSE(nonce.isEmpty());
    const auto [firstCode, firstOutput] = overviewPairWithNonce(root.port, nonce);
    EXPECT_EQ(firstCode, 0) << firstOutput.constData();
    // The second run has a state folder of its own and knows nothing of the first, so the refusal
    // must come from the agent, which accepts a nonce once.
    const auto [againCode, againOutput] = overviewPairWithNonce(root.port, nonce);
    EXPECT_NE(againCode, 0);
    EXPECT_TRUE(againOutput.contains("410")) << againOutput.constData();
    EXPECT_TRUE(againOutput.contains("CONNECTION_INVITE_EXPIRED")) << againOutput.constData();

    testsupport::click(view->connectionQRCodeSheet()->refreshButton());
    const QString refreshedNonce = overviewInviteNonce(overviewDecodedLink(*view));
    ASSERT_FALSE(refreshedNonce.isEmpty());
    EXPECT_NE(refreshedNonce, nonce);
    // The refreshed nonce pairs although the one before it is spent: using up one invite does not
    // block the next.
    const auto [refreshedCode, refreshedOutput] = overviewPairWithNonce(root.port, refreshedNonce);
    EXPECT_EQ(refreshedCode, 0) << refreshedOutput.constData();
    environment->agentRuntime->stop();
}

TEST_F(OverviewViewTest, Screenshots)
{
    // Seven sessions, seven minutes apart, so the list of recent ones is full and their times
    // differ.
    for (int position = 0; position < 7; ++position)
        repository->lists.sessions << overviewSession(QStringLiteral("Refactor the pairing flow, part %1").arg(position + 1), 7 * position);
    repository->lists.roots = {WorkspaceRoot{QUuid::createUuid(), QStringLiteral("/home/dev/src"), QStringLiteral("src"), true, {}, {}, {}}};
    // Makes a new view for each picture from the state at that moment, so the steps between the
    // calls decide what is shown. The pointer is converted to QWidget explicitly, because the
    // lambda's return type is deduced from this line.
    const auto build = [&] {
        auto view = std::make_unique<OverviewView>(viewModel, *environment->agentRuntime, environment->clock);
        view->resize(1000, 1080);
        return std::unique_ptr<QWidget>(std::move(view));
    };
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("overview-loaded-stopped"), build), QStringList());
    startAgent();
    environment->agentRuntime->setDevices({overviewDevice(QStringLiteral("a"), AgentDeviceStatus::active)});
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("overview-loaded-running"), build), QStringList());
    // No refresh is called here: showing the new view reads the lists again and meets the
    // unreadable records.
    testsupport::setRecordsUnreadable(*environment->modelContainer, {QStringLiteral("AgentDeviceRecord")});
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("overview-devices-unreadable"), build), QStringList());
    testsupport::setRecordsUnreadable(*environment->modelContainer, {});
    environment->agentRuntime->stop();
    repository->failingLoads = true;
    // A load has already succeeded, so showing a view would not start another. This one is run by
    // hand to put the view model in its failed state.
    QCoro::waitFor(viewModel.load());
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("overview-failed"), build), QStringList());
}

TEST_F(OverviewViewTest, LoadingScreenshots)
{
    // Holds up a scan of its folder until release() is called, which keeps the loading state in
    // place for as long as the test needs it.
    HeldCodexFolder codex;
    // A view model of its own, since the fixture's scanner has no folder to be held up in.
    WorkspaceViewModel scanning(repository, std::make_shared<CodexSessionScanner>(codex.path()),
                                AppLogger(QStringLiteral("OverviewViewTest")));
    // Loaded first, so that showing the view finds a finished load and starts none of its own.
    QCoro::waitFor(scanning.load());
    // Started without waiting for the end. Waiting here would not return, as the scan is held
    // until the release below.
    startGuarded(&scanning, scanning.scanCodexWorkspace(), [] {});
    ASSERT_EQ(scanning.state(), WorkspaceLoadState::loading);
    const auto build = [&] {
        auto view = std::make_unique<OverviewView>(scanning, *environment->agentRuntime, environment->clock);
        view->resize(1000, 600);
        return std::unique_ptr<QWidget>(std::move(view));
    };
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("overview-loading"), build), QStringList());
    const std::unique_ptr<QWidget> shown = build();
    // The cast is valid because build() makes an OverviewView and only returns it as a QWidget.
    auto* overview = static_cast<OverviewView*>(shown.get());
    ASSERT_TRUE(testsupport::showAndWait(shown.get()));
    EXPECT_EQ(overview->currentContent()->objectName(), QStringLiteral("overview.loading"));
    EXPECT_FALSE(overview->reloadButton()->isEnabled());
    codex.release();
    // Waits for the end of loading and not for a certain result: the button must be enabled again
    // after a success or a failure.
    EXPECT_TRUE(testsupport::waitUntil([&] { return scanning.state() != WorkspaceLoadState::loading; }));
    EXPECT_TRUE(overview->reloadButton()->isEnabled());
}

} // namespace overviewviewtest
