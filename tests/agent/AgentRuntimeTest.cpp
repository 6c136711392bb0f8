/*
 * Tests how the runtime starts, stops and follows its network side, with fakes in place of the
 * listener, the discovery service and the application. The fakes write their calls into one shared
 * journal, which the tests compare with the exact order expected. The runtime owns the fakes; the
 * fixture keeps plain pointers to them so that a test can send reports or make a step fail.
 * Journal and mirrored states belong to the fixture and can still be read once the runtime is
 * gone.
 */
#include "agent/AgentRuntime.h"
#include "platform/crypto/Ed25519PrivateKey.h"
#include "platform/crypto/X25519PrivateKey.h"
#include "platform/store/ModelStoreError.h"
#include "security/identity/AgentIdentity.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Every call into the network side lands in one journal, so the order of a stop is visible.
using Journal = std::vector<std::string>;

// Stands in for the HTTP server. A start only gets journalled; the test decides through report()
// when the listener is running or has failed.
class FakeListener final : public AgentRuntimeListener {
public:
    explicit FakeListener(Journal& journal) : journal(journal) {}
    void start() override
    {
        // Journalled before the throw, so a start that fails still shows as "http.start".
        journal.push_back("http.start");
        if (startError)
            throw *startError;
    }
    void stop() override
    {
        journal.push_back("http.stop");
        // The stopped report arrives inside stop() itself, so the runtime has to cope with it
        // while its own stop is under way. The check allows a stop with no handler set.
        if (handler)
            handler(AgentHTTPServerState::stopped());
    }
    void setStateHandler(std::function<void(const AgentHTTPServerState&)> h) override { handler = std::move(h); }
    // Needs a handler: calling an empty std::function throws std::bad_function_call.
    void report(const AgentHTTPServerState& state) { handler(state); }

    // A reference to the fixture's journal, which must outlive this object.
    Journal& journal;
    std::optional<AgentHTTPServerError> startError;
    std::function<void(const AgentHTTPServerState&)> handler;
};

// Stands in for the discovery responder. Starting and stopping do not change `running`; only
// report() does, so a test can tell a requested start from a responder that is really up.
class FakeDiscovery final : public AgentRuntimeDiscovery {
public:
    explicit FakeDiscovery(Journal& journal) : journal(journal) {}
    void start() override { journal.push_back("discovery.start"); }
    void stop() override { journal.push_back("discovery.stop"); }
    bool isRunning() const override { return running; }
    void setRunningHandler(std::function<void()> h) override { handler = std::move(h); }
    // The responder bound or went away, as the real one tells after start() has returned.
    void report(bool nowRunning)
    {
        // Set before the handler runs, because a handler that asks isRunning() must get the new
        // answer.
        running = nowRunning;
        if (handler)
            handler();
    }
    Journal& journal;
    bool running = false;
    std::function<void()> handler;
};

// Stands in for the application behind the runtime. It records the states it is given and journals
// the steps of a start or stop, while the lists and the invite come from fields that a test can
// change at will.
class FakeApplication final : public AgentRuntimeApplication {
public:
    FakeApplication(Journal& journal, std::vector<AgentRuntimeState>& mirrored) : journal(journal), mirrored(mirrored) {}
    void setState(const AgentRuntimeState& s) override
    {
        // `state` holds the latest value for simple checks; `mirrored` keeps the whole sequence,
        // so that an extra write is noticed too.
        state = s;
        mirrored.push_back(s);
    }
    std::optional<AgentConnectionInvite> connectionInvite(bool forceRotate) override
    {
        // Two different entries for one method, so the journal shows whether a start asked for a
        // new invite or took the current one. The invite returned is the same in both cases.
        journal.push_back(forceRotate ? "invite.rotate" : "invite.current");
        return invite;
    }
    void shutdownRealtime() override { journal.push_back("realtime.shutdown"); }
    void restoreWorkspaceAccess() override { journal.push_back("workspace.restore"); }
    void stopWorkspaceService() override { journal.push_back("workspace.stop"); }
    void configureCodexSessionStore(const std::optional<QString>&) override { journal.push_back("workspace.configure"); }
    void cancelAllTaskRuns() override { journal.push_back("tasks.cancel"); }
    QList<AgentPairingRequest> localPairingRequests() override
    {
        // Reading the lists leaves no journal entry, so the exact journals in the tests do not
        // depend on when the runtime reads them.
        if (requestsUnreadable)
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("malformed"));
        return requests;
    }
    QList<AgentDevice> localDevices() override
    {
        if (devicesUnreadable)
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("malformed"));
        return devices;
    }
    // These calls do nothing and are not journalled, so the order checks would not show them.
    void approvePairingLocally(const QString&, const QString&) override {}
    void rejectPairingLocally(const QString&) override {}
    void revokeDeviceLocally(const QString&) override {}
    AgentSettings agentSettings() override { return {}; }
    AgentSettings updateAgentSettings(const QJsonObject&) override { return {}; }

    Journal& journal;
    // Every state mirrored into the application, kept by the fixture so it outlives the runtime.
    std::vector<AgentRuntimeState>& mirrored;
    // The latest state mirrored here; it begins as stopped, like a runtime that was never started.
    AgentRuntimeState state = AgentRuntimeState::stopped();
    // What the store holds, and whether reading it fails as a damaged table's read does.
    QList<AgentPairingRequest> requests;
    QList<AgentDevice> devices;
    bool requestsUnreadable = false;
    bool devicesUnreadable = false;
    // Only the nonce is set. Finding it on the runtime shows that the invite came from this fake.
    AgentConnectionInvite invite = [] {
        AgentConnectionInvite i;
        i.nonce = QStringLiteral("nonce-1");
        return i;
    }();
};

// A pending request and a paired device, as the pairing lists hold them.
AgentPairingRequest listedRequest()
{
    AgentPairingRequest request;
    request.id = QStringLiteral("pair_1");
    request.shortCode = QStringLiteral("123456");
    // A fixed instant and not the clock, so each call builds an equal value and the expiry is
    // exactly 300 seconds later.
    request.createdAt = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000, Qt::UTC);
    request.expiresAt = request.createdAt.addSecs(300);
    return request;
}

AgentDevice listedDevice()
{
    AgentDevice device;
    device.id = QStringLiteral("dev_1");
    device.pairedAt = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000, Qt::UTC);
    return device;
}

// The order of the members matters: they are destroyed in reverse, so the runtime and the fakes it
// owns go before the journal and the states they refer to. The plain pointers are valid only as
// long as the current runtime is.
struct RuntimeFixture : ::testing::Test {
    Journal journal;
    std::vector<AgentRuntimeState> mirroredStates;
    FakeListener* listener = nullptr;
    FakeApplication* application = nullptr;
    FakeDiscovery* discovery = nullptr;
    std::unique_ptr<AgentRuntime> runtime;

    // Builds a fresh runtime, and may be called again within a test. Without an identity the
    // runtime gets only the error text, if there is one.
    void build(bool withIdentity = true, std::optional<QString> identityError = std::nullopt)
    {
        AgentRuntimeParts parts;
        if (withIdentity)
            parts.identity = std::make_shared<const AgentIdentity>(
                AgentIdentity::make(QStringLiteral("agent-1"), Ed25519PrivateKey::generate(), X25519PrivateKey::generate()));
        parts.identityError = identityError;
        auto app = std::make_unique<FakeApplication>(journal, mirroredStates);
        auto http = std::make_unique<FakeListener>(journal);
        // The pointers are taken before the moves, which leave the unique_ptrs empty.
        application = app.get();
        listener = http.get();
        parts.application = std::move(app);
        parts.httpServer = std::move(http);
        auto udp = std::make_unique<FakeDiscovery>(journal);
        discovery = udp.get();
        parts.discoveryService = std::move(udp);
        // In a second build the new runtime is made before the old one is destroyed, and by then
        // the plain pointers already name the new fakes.
        runtime = std::make_unique<AgentRuntime>(AgentConfiguration::uiTest(), std::move(parts));
    }
};

TEST_F(RuntimeFixture, StartRunsTheWholeStartAndStaysStartingUntilTheListenerReports)
{
    build();
    runtime->start();
    EXPECT_EQ(runtime->state(), AgentRuntimeState::starting());
    EXPECT_EQ(application->state, AgentRuntimeState::starting());
    // Workspace access comes back before the listener opens, and the invite is read last, once
    // listener and discovery have been started.
    EXPECT_EQ(journal, (Journal{"workspace.restore", "http.start", "discovery.start", "invite.current"}));
    // The invite is there while the state is still starting; it does not wait for the listener's
    // report.
    ASSERT_TRUE(runtime->connectionInvite().has_value());
    EXPECT_EQ(runtime->connectionInvite()->nonce, QStringLiteral("nonce-1"));

    listener->report(AgentHTTPServerState::running());
    EXPECT_EQ(runtime->state(), AgentRuntimeState::running());
    EXPECT_EQ(application->state, AgentRuntimeState::running());
    EXPECT_TRUE(runtime->connectionInvite().has_value());
}

TEST_F(RuntimeFixture, StartWhileStartingOrRunningDoesNothing)
{
    build();
    runtime->start();
    // The second call meets the state `starting` and the third `running`; neither may open the
    // listener again.
    runtime->start();
    listener->report(AgentHTTPServerState::running());
    runtime->start();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "http.start"), 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "discovery.start"), 1);
}

TEST_F(RuntimeFixture, MissingIdentityFailsWithTheRecordedTextAndTouchesNothing)
{
    struct Case {
        const char* name;
        std::optional<QString> error;
        QString expected;
    };
    const Case cases[] = {
        {"recorded", QStringLiteral("The keychain is locked."), QStringLiteral("The keychain is locked.")},
        {"unrecorded", std::nullopt, QStringLiteral("Agent identity is unavailable.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The journal is shared by the cases, so it is emptied to let the check below speak for
        // one case alone.
        journal.clear();
        build(false, c.error);
        runtime->start();
        // Trying again does not help without an identity: the state stays failed with the same
        // text.
        runtime->start();
        EXPECT_EQ(runtime->state(), AgentRuntimeState::failed(c.expected));
        EXPECT_EQ(application->state, AgentRuntimeState::failed(c.expected));
        // An empty journal means that not even workspace access was restored.
        EXPECT_TRUE(journal.empty());
        EXPECT_FALSE(runtime->connectionInvite().has_value());
    }
}

TEST_F(RuntimeFixture, ListenerStartFailureFailsAndSkipsDiscoveryAndInvite)
{
    build();
    // The reason given here comes back in the state behind the listener's own prefix, as the
    // expected text below shows.
    listener->startError = AgentHTTPServerError::listenerCreationFailed(QStringLiteral("Address already in use"));
    runtime->start();
    const auto expected = AgentRuntimeState::failed(QStringLiteral("Unable to create Agent listener: Address already in use"));
    EXPECT_EQ(runtime->state(), expected);
    EXPECT_EQ(application->state, expected);
    // The listener was tried, but discovery must not announce an agent that cannot be reached, and
    // no invite is asked for.
    EXPECT_EQ(journal, (Journal{"workspace.restore", "http.start"}));
    EXPECT_FALSE(runtime->connectionInvite().has_value());

    // A start after a failure repeats the whole start.
    listener->startError.reset();
    journal.clear();
    runtime->start();
    EXPECT_EQ(runtime->state(), AgentRuntimeState::starting());
    EXPECT_EQ(journal, (Journal{"workspace.restore", "http.start", "discovery.start", "invite.current"}));
}

TEST_F(RuntimeFixture, ListenerReportsMoveTheStateAndClearTheInvite)
{
    struct Case {
        const char* name;
        AgentHTTPServerState report;
        AgentRuntimeState expected;
    };
    // Each listener report is paired with the state it must lead to. The two failures differ in
    // their text: one carries a reason, the other has a fixed sentence.
    const Case cases[] = {
        {"failed", AgentHTTPServerState::failed(AgentHTTPServerError::listenerFailed(QStringLiteral("boom"))),
         AgentRuntimeState::failed(QStringLiteral("Agent listener failed: boom"))},
        {"cancelled", AgentHTTPServerState::failed(AgentHTTPServerError::listenerCancelled()),
         AgentRuntimeState::failed(QStringLiteral("Agent listener was cancelled."))},
        {"stopped", AgentHTTPServerState::stopped(), AgentRuntimeState::stopped()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        runtime->start();
        listener->report(AgentHTTPServerState::running());
        // Makes sure that there is an invite to lose; without this the last check of the case
        // could pass for a runtime that never had one.
        ASSERT_TRUE(runtime->connectionInvite().has_value());
        listener->report(c.report);
        EXPECT_EQ(runtime->state(), c.expected);
        EXPECT_EQ(application->state, c.expected);
        EXPECT_FALSE(runtime->connectionInvite().has_value());
    }
}

TEST_F(RuntimeFixture, StopRunsEveryStepInOrderAndReportsStopped)
{
    build();
    runtime->start();
    listener->report(AgentHTTPServerState::running());
    // Drops the entries of the start, so that only the steps of the stop are compared.
    journal.clear();
    runtime->stop();
    // Live streams are closed first and the listener last, with workspace access, task runs and
    // discovery in between.
    EXPECT_EQ(journal, (Journal{"realtime.shutdown", "workspace.stop", "tasks.cancel", "discovery.stop", "http.stop"}));
    EXPECT_EQ(runtime->state(), AgentRuntimeState::stopped());
    EXPECT_EQ(application->state, AgentRuntimeState::stopped());
    EXPECT_FALSE(runtime->connectionInvite().has_value());
}

TEST_F(RuntimeFixture, StopAfterAListenerFailureEndsStoppedWithNoInvite)
{
    build();
    runtime->start();
    listener->report(AgentHTTPServerState::failed(AgentHTTPServerError::listenerFailed(QStringLiteral("x"))));
    runtime->stop();
    // A stop also clears a failure: the failed state does not linger.
    EXPECT_EQ(runtime->state(), AgentRuntimeState::stopped());
    EXPECT_EQ(application->state, AgentRuntimeState::stopped());
}

TEST_F(RuntimeFixture, NotificationsOnlyOnRealChanges)
{
    build();
    QSignalSpy stateSpy(runtime.get(), &AgentRuntime::stateChanged);
    QSignalSpy inviteSpy(runtime.get(), &AgentRuntime::connectionInviteChanged);

    runtime->stop(); // already stopped
    EXPECT_EQ(stateSpy.count(), 0);
    EXPECT_EQ(inviteSpy.count(), 0);

    runtime->start();
    // One change, from stopped to starting; the running report is never sent in this test.
    EXPECT_EQ(stateSpy.count(), 1);
    EXPECT_EQ(inviteSpy.count(), 1);
    runtime->setConnectionInvite(application->invite); // equal value
    EXPECT_EQ(inviteSpy.count(), 1);
    AgentConnectionInvite other = application->invite;
    // A single differing field is enough to make the invite a new value, which takes the count
    // from 1 to 2.
    other.signature = QStringLiteral("different");
    runtime->setConnectionInvite(other);
    EXPECT_EQ(inviteSpy.count(), 2);
}

TEST_F(RuntimeFixture, PairingListsNotifyOnlyOnRealChanges)
{
    build();
    QSignalSpy requestsSpy(runtime.get(), &AgentRuntime::pairingRequestsChanged);
    QSignalSpy devicesSpy(runtime.get(), &AgentRuntime::devicesChanged);
    EXPECT_TRUE(runtime->pairingRequests().isEmpty());
    EXPECT_TRUE(runtime->devices().isEmpty());

    const AgentPairingRequest request = listedRequest();
    const AgentDevice device = listedDevice();
    const QDateTime created = device.pairedAt;

    // Setting an empty list on an empty list is no change, so both counts stay at zero.
    runtime->setPairingRequests({});
    runtime->setDevices({});
    EXPECT_EQ(requestsSpy.count(), 0);
    EXPECT_EQ(devicesSpy.count(), 0);

    runtime->setPairingRequests({request});
    runtime->setPairingRequests({request}); // equal element by element
    runtime->setDevices({device});
    runtime->setDevices({device});
    EXPECT_EQ(requestsSpy.count(), 1);
    EXPECT_EQ(devicesSpy.count(), 1);

    // The same request with another status, and below the same device with another last-seen time.
    // The ids are unchanged, so the second signal shows that whole elements are compared.
    AgentPairingRequest expired = request;
    expired.status = AgentPairingStatus::expired;
    runtime->setPairingRequests({expired});
    AgentDevice seen = device;
    seen.lastSeenAt = created.addSecs(1);
    runtime->setDevices({seen});
    EXPECT_EQ(requestsSpy.count(), 2);
    EXPECT_EQ(devicesSpy.count(), 2);
    EXPECT_EQ(runtime->pairingRequests().front().status, AgentPairingStatus::expired);
    EXPECT_EQ(runtime->devices().front().lastSeenAt, created.addSecs(1));
}

// A list the store cannot read keeps what was last read, marked unreadable, and says so once;
// the next read that succeeds replaces it and clears the mark. Each list on its own.
TEST_F(RuntimeFixture, AListThatCannotBeReadKeepsWhatWasLastReadMarkedUntilAReadSucceeds)
{
    build();
    QSignalSpy requestsSpy(runtime.get(), &AgentRuntime::pairingRequestsChanged);
    QSignalSpy devicesSpy(runtime.get(), &AgentRuntime::devicesChanged);
    const AgentPairingRequest request = listedRequest();
    const AgentDevice device = listedDevice();

    // Nothing read yet: unreadable, and empty only because nothing was ever read.
    application->requestsUnreadable = true;
    runtime->refreshLists();
    EXPECT_TRUE(runtime->pairingRequestsUnreadable());
    EXPECT_FALSE(runtime->devicesUnreadable());
    // The list is empty before and after; the mark alone is worth a signal. The devices were read
    // as empty and not marked, so they stay silent.
    EXPECT_EQ(requestsSpy.count(), 1);
    EXPECT_EQ(devicesSpy.count(), 0);

    application->requestsUnreadable = false;
    application->requests = {request};
    application->devices = {device};
    runtime->refreshLists();
    EXPECT_FALSE(runtime->pairingRequestsUnreadable());
    EXPECT_EQ(runtime->pairingRequests(), QList<AgentPairingRequest>{request});
    EXPECT_EQ(runtime->devices(), QList<AgentDevice>{device});
    // The mark is cleared and a request appears in the same refresh, yet this adds one signal and
    // not two.
    EXPECT_EQ(requestsSpy.count(), 2);
    EXPECT_EQ(devicesSpy.count(), 1);

    // Both fail: what was read stays, marked; failing again changes nothing.
    application->requests.clear();
    // With the fake's lists emptied, whatever the runtime still shows can only be what it kept
    // from the earlier read.
    application->devices.clear();
    application->requestsUnreadable = true;
    application->devicesUnreadable = true;
    runtime->refreshLists();
    runtime->refreshLists();
    EXPECT_TRUE(runtime->pairingRequestsUnreadable());
    EXPECT_TRUE(runtime->devicesUnreadable());
    EXPECT_EQ(runtime->pairingRequests(), QList<AgentPairingRequest>{request});
    EXPECT_EQ(runtime->devices(), QList<AgentDevice>{device});
    // Two failing refreshes add one signal to each list: requests go from 2 to 3, devices from 1
    // to 2.
    EXPECT_EQ(requestsSpy.count(), 3);
    EXPECT_EQ(devicesSpy.count(), 2);

    // A read that succeeds clears the mark, even when it reads what was shown.
    application->devicesUnreadable = false;
    application->devices = {device};
    runtime->refreshLists();
    EXPECT_FALSE(runtime->devicesUnreadable());
    EXPECT_TRUE(runtime->pairingRequestsUnreadable());
    // The device is the one already shown, so this signal comes from the cleared mark alone. The
    // requests still fail and add nothing.
    EXPECT_EQ(devicesSpy.count(), 3);
    EXPECT_EQ(requestsSpy.count(), 3);
    application->requestsUnreadable = false;
    runtime->refreshLists();
    EXPECT_FALSE(runtime->pairingRequestsUnreadable());
    // A successful read of an empty list does replace the kept request; only a failed read
    // preserves it.
    EXPECT_TRUE(runtime->pairingRequests().isEmpty());
    EXPECT_EQ(requestsSpy.count(), 4);
}

TEST_F(RuntimeFixture, ListenerReportAfterTheRuntimeIsGoneIsIgnored)
{
    build();
    // Copied before start(), so the runtime must have set its handler by the time it was built.
    auto handler = listener->handler;
    runtime->start();
    listener->report(AgentHTTPServerState::running());
    ASSERT_EQ(runtime->state(), AgentRuntimeState::running());
    // Taken before the runtime is destroyed, so the comparisons below also show that its
    // destruction journals no step and mirrors no state.
    const Journal journalAtTeardown = journal;
    const std::vector<AgentRuntimeState> statesAtTeardown = mirroredStates;
    runtime.reset();
    // The runtime clears its handler on destruction; the copy it handed out must be harmless:
    // no state is mirrored anywhere and nothing of the network side is touched.
    handler(AgentHTTPServerState::failed(AgentHTTPServerError::listenerFailed(QStringLiteral("late"))));
    handler(AgentHTTPServerState::stopped());
    EXPECT_EQ(mirroredStates, statesAtTeardown);
    EXPECT_EQ(journal, journalAtTeardown);
}

TEST_F(RuntimeFixture, DiscoveryRunningIsReadThroughAndEachChangeIsSignalledUntilTheRuntimeIsGone)
{
    build();
    QSignalSpy spy(runtime.get(), &AgentRuntime::discoveryRunningChanged);
    EXPECT_FALSE(runtime->isDiscoveryRunning());
    runtime->start();
    // start() asked for discovery, but the answer follows the responder, which has not reported
    // yet.
    EXPECT_FALSE(runtime->isDiscoveryRunning());
    discovery->report(true);
    EXPECT_TRUE(runtime->isDiscoveryRunning());
    discovery->report(false);
    EXPECT_FALSE(runtime->isDiscoveryRunning());
    // One signal for each report and none for the start.
    EXPECT_EQ(spy.count(), 2);

    // A copy of the handler called after the runtime is gone does nothing.
    const std::function<void()> late = discovery->handler;
    runtime.reset();
    // The fake was owned by the runtime and went with it, so the pointer must not be used again.
    discovery = nullptr;
    late();
    EXPECT_EQ(spy.count(), 2);
}

} // namespace
