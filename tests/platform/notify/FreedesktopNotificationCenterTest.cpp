/*
 * Drives a notification centre over a private D-Bus session bus, with a fake notification server
 * on the other end. A request goes in through add(), the delegate's presentation options shape the
 * hints, the server logs what it received, and an action signal from the server comes back to the
 * delegate as a response. The fixture holds the bus and the delegate, while each test starts its
 * own server. That server has to be up before authorization is requested, because a bus with no
 * server on it leads to a refusal.
 */
#include "platform/notify/NotificationCenter.h"

#include "support/SessionBusFixture.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

using testsupport::FakeNotificationServer;
using testsupport::PrivateSessionBus;
using testsupport::waitUntil;

namespace {

// Plays the application's side of the centre: it answers how a notification may be presented and
// keeps each response for the test to inspect.
class RecordingDelegate final : public NotificationCenterDelegate {
public:
    // Returned as it stands at the moment of the call, so a test can change it between two add()
    // calls and affect just the later one.
    NotificationPresentationOptions options =
        NotificationPresentationOption::Banner | NotificationPresentationOption::Sound;
    QList<NotificationResponse> responses;

    NotificationPresentationOptions willPresent(const NotificationRequest&) override { return options; }
    void didReceive(const NotificationResponse& response) override { responses.append(response); }
};

// Builds a request in which just the identifier and body vary. The title, sound flag, category and
// user info stay fixed, so the tests can compare against literal values.
NotificationRequest pairingRequest(const QString& identifier, const QString& body)
{
    NotificationRequest request;
    request.identifier = identifier;
    request.title = QStringLiteral("New pairing request");
    request.body = body;
    request.playsDefaultSound = true;
    request.categoryIdentifier = QStringLiteral("OSTREL_PAIRING_REQUEST");
    request.userInfo = {{QStringLiteral("type"), QStringLiteral("pairingRequest")},
                        {QStringLiteral("pairingRequestId"), QStringLiteral("pair_1")}};
    return request;
}

// Adds and waits for the centre's completion; returns its error, if any.
std::optional<QString> addAndWait(NotificationCenter& center, const NotificationRequest& request)
{
    bool done = false;
    // Stays empty both on success and when the completion never runs; the expectation on `done` is
    // what tells the two apart.
    std::optional<QString> result;
    center.add(request, [&](const std::optional<QString>& error) {
        result = error;
        done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done; }));
    return result;
}

// A private bus with the fake server on it and a centre that has asked for permission.
class FreedesktopNotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here also keeps the test body from running, so a machine that cannot start a
        // bus reports a skip and not a failure.
        if (!bus.start())
            GTEST_SKIP() << bus.skipReason().toStdString();
    }

    // The default list includes "body-markup", which makes the centre escape the body. Pass a list
    // without it to get the body through unescaped.
    std::unique_ptr<FakeNotificationServer> startServer(QStringList capabilities = {
                                                            QStringLiteral("actions"), QStringLiteral("body"),
                                                            QStringLiteral("body-markup")})
    {
        auto server = std::make_unique<FakeNotificationServer>(bus.connect(QStringLiteral("fake-server")),
                                                               std::move(capabilities));
        // Checked at once because a server that failed to register would otherwise show up later
        // as a puzzling authorization failure.
        EXPECT_TRUE(server->registered());
        return server;
    }

    // Call startServer() first: the request for permission is expected to succeed, and it does so
    // only with a server on the bus. The centre is given a plain pointer to the fixture's
    // delegate, which outlives the centre because tests hold the centre in a local variable.
    std::shared_ptr<NotificationCenter> authorizedCenter()
    {
        auto center = makeNotificationCenterOnBus(bus.address());
        center->setDelegate(&delegate);
        EXPECT_TRUE(QCoro::waitFor(center->requestAuthorization(NotificationAuthorizationOption::Alert)));
        EXPECT_EQ(QCoro::waitFor(center->authorizationStatus()), NotificationAuthorizationStatus::Authorized);
        return center;
    }

    PrivateSessionBus bus;
    RecordingDelegate delegate;
};

// A plain TEST and not one on the fixture, so it needs no bus and also runs where the fixture's
// tests are skipped.
TEST(FreedesktopNotificationCenterNoBusTest, WithoutABusEverythingIsDeniedAndNothingShows)
{
    QTemporaryDir folder;
    // The socket path lies in a fresh temporary folder where nothing is created, so connecting to
    // it has to fail.
    auto center = makeNotificationCenterOnBus(QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("none")));
    // Denied even before permission is asked for, unlike a reachable bus without a server, which
    // starts as NotDetermined.
    EXPECT_EQ(QCoro::waitFor(center->authorizationStatus()), NotificationAuthorizationStatus::Denied);
    EXPECT_FALSE(QCoro::waitFor(center->requestAuthorization(NotificationAuthorizationOption::Alert)));
    EXPECT_EQ(QCoro::waitFor(center->authorizationStatus()), NotificationAuthorizationStatus::Denied);
    // The completion must still run, and with an error; a caller waiting for it would otherwise
    // hang.
    EXPECT_TRUE(addAndWait(*center, pairingRequest(QStringLiteral("pairing-a"), QStringLiteral("x"))).has_value());
    center->removePendingNotificationRequests({QStringLiteral("pairing-a")});
    center->removeDeliveredNotifications({QStringLiteral("pairing-a")});
}

TEST_F(FreedesktopNotificationCenterTest, ABusWithoutANotificationServerIsARefusal)
{
    auto center = makeNotificationCenterOnBus(bus.address());
    // The bus is reachable, so the answer is open until the request finds nobody to show
    // notifications and settles it as Denied.
    EXPECT_EQ(QCoro::waitFor(center->authorizationStatus()), NotificationAuthorizationStatus::NotDetermined);
    EXPECT_FALSE(QCoro::waitFor(center->requestAuthorization(NotificationAuthorizationOption::Alert)));
    EXPECT_EQ(QCoro::waitFor(center->authorizationStatus()), NotificationAuthorizationStatus::Denied);
}

TEST_F(FreedesktopNotificationCenterTest, ShowsPlainTextWithTheDefaultActionAndSound)
{
    auto server = startServer();
    auto center = authorizedCenter();
    // Mixes tags, an ampersand, quotes and the placeholders %1 and %s, so both a missed escape and
    // an accidental formatting pass would change the text.
    const QString deviceName = QStringLiteral("<b>Eve</b> & <a href=\"http://x\">%1 %s</a>");

    EXPECT_EQ(addAndWait(*center, pairingRequest(QStringLiteral("pairing-a"), deviceName)), std::nullopt);

    ASSERT_EQ(server->notifications().size(), 1);
    const FakeNotificationServer::Notification& shown = server->notifications().constFirst();
    EXPECT_EQ(shown.appName, QStringLiteral("Ostrel Agent"));
    EXPECT_EQ(shown.summary, QStringLiteral("New pairing request"));
    // The server reads markup, so the text arrives escaped and shows exactly as the phone sent it.
    EXPECT_EQ(shown.body, QStringLiteral("&lt;b&gt;Eve&lt;/b&gt; &amp; &lt;a href=&quot;http://x&quot;&gt;%1 %s&lt;/a&gt;"));
    // Actions travel as a flat list of key and label in turn: the key "default" comes back on a
    // click, and the title serves as its label.
    EXPECT_EQ(shown.actions, (QStringList{QStringLiteral("default"), QStringLiteral("New pairing request")}));
    EXPECT_EQ(shown.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
    // The Agent's own category and user info never leave the process.
    EXPECT_FALSE(shown.hints.contains(QStringLiteral("category")));
}

// Every notification names the installed desktop entry, so the server shows it under the
// Agent's name and icon; beside it the sound hints are the only ones sent.
TEST_F(FreedesktopNotificationCenterTest, HintsNameTheDesktopEntryBesideTheSound)
{
    auto server = startServer();
    auto center = authorizedCenter();
    const QString entry = QStringLiteral("com.kestrum.OstrelAgent");
    // Sound takes two consents, the request's flag and the delegate's Sound option. With either
    // one missing, as in the second and third rows, the hint is suppress-sound instead of a sound
    // name.
    const struct {
        const char* name;
        NotificationPresentationOptions presentation;
        bool playsDefaultSound;
        QVariantMap hints;
    } rows[] = {
        {"sound asked for and allowed", NotificationPresentationOption::Banner | NotificationPresentationOption::Sound,
         true, {{QStringLiteral("desktop-entry"), entry}, {QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}}},
        {"sound not allowed by the delegate", NotificationPresentationOption::Banner, true,
         {{QStringLiteral("desktop-entry"), entry}, {QStringLiteral("suppress-sound"), true}}},
        {"no sound asked for", NotificationPresentationOption::Banner | NotificationPresentationOption::Sound, false,
         {{QStringLiteral("desktop-entry"), entry}, {QStringLiteral("suppress-sound"), true}}},
    };
    for (const auto& row : rows) {
        // Set before the request is added, since the delegate is consulted for the presentation
        // while the request is handled.
        delegate.options = row.presentation;
        // Each row gets its own identifier, so no notification replaces the one from an earlier
        // row.
        NotificationRequest request = pairingRequest(QStringLiteral("pairing-") + QString::fromUtf8(row.name),
                                                     QStringLiteral("Eve's phone"));
        request.playsDefaultSound = row.playsDefaultSound;
        // The server's log grows over the rows (0, 1, then 2 entries beforehand), so each row
        // checks for exactly one more and reads the last.
        const qsizetype before = server->notifications().size();

        EXPECT_EQ(addAndWait(*center, request), std::nullopt) << row.name;

        ASSERT_EQ(server->notifications().size(), before + 1) << row.name;
        const FakeNotificationServer::Notification& shown = server->notifications().constLast();
        // Compares the whole map, so an unexpected extra hint fails as well as a missing one.
        EXPECT_EQ(shown.hints, row.hints) << row.name;
        EXPECT_EQ(shown.appName, QStringLiteral("Ostrel Agent")) << row.name;
        EXPECT_EQ(shown.summary, QStringLiteral("New pairing request")) << row.name;
        EXPECT_EQ(shown.body, QStringLiteral("Eve's phone")) << row.name;
    }
}

TEST_F(FreedesktopNotificationCenterTest, AServerWithoutMarkupGetsTheTextUnchanged)
{
    auto server = startServer({QStringLiteral("actions"), QStringLiteral("body")});
    auto center = authorizedCenter();
    delegate.options = NotificationPresentationOption::Banner;

    addAndWait(*center, pairingRequest(QStringLiteral("pairing-a"), QStringLiteral("<b>Eve</b> & co")));

    ASSERT_EQ(server->notifications().size(), 1);
    EXPECT_EQ(server->notifications().constFirst().body, QStringLiteral("<b>Eve</b> & co"));
    // The delegate asked for no sound.
    EXPECT_TRUE(server->notifications().constFirst().hints.value(QStringLiteral("suppress-sound")).toBool());
}

TEST_F(FreedesktopNotificationCenterTest, TheSameIdentifierReplacesAndRemovalClosesIt)
{
    auto server = startServer();
    auto center = authorizedCenter();

    addAndWait(*center, pairingRequest(QStringLiteral("pairing-a"), QStringLiteral("first")));
    addAndWait(*center, pairingRequest(QStringLiteral("pairing-a"), QStringLiteral("second")));
    addAndWait(*center, pairingRequest(QStringLiteral("pairing-b"), QStringLiteral("other")));

    // The log counts calls and not visible notifications: the replacement is an entry of its own,
    // which gives three.
    ASSERT_EQ(server->notifications().size(), 3);
    const uint first = server->notifications().at(0).id;
    EXPECT_EQ(server->notifications().at(1).replacesID, first);
    const uint other = server->notifications().at(2).id;
    EXPECT_NE(other, first);

    // Both removals name the same identifier, yet one close is expected in total, and the unknown
    // identifier must cause none.
    center->removePendingNotificationRequests({QStringLiteral("pairing-a"), QStringLiteral("pairing-unknown")});
    center->removeDeliveredNotifications({QStringLiteral("pairing-a"), QStringLiteral("pairing-unknown")});
    ASSERT_TRUE(waitUntil([&] { return server->closed().size() == 1; }));
    // The replacement took over the first id, so closing that single id withdraws "pairing-a"
    // altogether.
    EXPECT_EQ(server->closed(), QList<uint>{first});

    // Once closed, a click on the old id means nothing; the other notification still answers.
    server->emitActionInvoked(first, QStringLiteral("default"));
    server->emitActionInvoked(other, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return !delegate.responses.isEmpty(); }));
    // Gives a stray second response a chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(delegate.responses.size(), 1);
    EXPECT_EQ(delegate.responses.constFirst().request.identifier, QStringLiteral("pairing-b"));
}

TEST_F(FreedesktopNotificationCenterTest, AClickReportsTheRequestWithItsCategoryAndUserInfo)
{
    auto server = startServer();
    auto center = authorizedCenter();
    const NotificationRequest request = pairingRequest(QStringLiteral("pairing-a"), QStringLiteral("body"));
    addAndWait(*center, request);
    ASSERT_EQ(server->notifications().size(), 1);

    server->emitActionInvoked(server->notifications().constFirst().id, QStringLiteral("default"));

    ASSERT_TRUE(waitUntil([&] { return delegate.responses.size() == 1; }));
    EXPECT_EQ(delegate.responses.constFirst().actionIdentifier, QStringLiteral("default"));
    // Compares the full request. The click signal carries just an id and an action key, so
    // category and user info must come from what the centre kept for that id.
    EXPECT_EQ(delegate.responses.constFirst().request, request);
}

TEST_F(FreedesktopNotificationCenterTest, AClickSignalFromAnotherClientIsIgnored)
{
    auto server = startServer();
    auto center = authorizedCenter();
    addAndWait(*center, pairingRequest(QStringLiteral("pairing-a"), QStringLiteral("body")));
    ASSERT_EQ(server->notifications().size(), 1);
    const uint id = server->notifications().constFirst().id;

    // Any client on the bus can send a signal that looks like the server's.
    FakeNotificationServer impostor(bus.connect(QStringLiteral("impostor")));
    // Uses the genuine id and action, so the sender is the one thing that sets this signal apart
    // from a real click.
    impostor.emitActionInvoked(id, QStringLiteral("default"));
    // The real server's click, sent after it, proves the impostor's had time to arrive.
    server->emitActionInvoked(id, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return !delegate.responses.isEmpty(); }));
    QCoreApplication::processEvents();
    // Two responses here would mean the impostor's signal was accepted too.
    EXPECT_EQ(delegate.responses.size(), 1);
}

TEST_F(FreedesktopNotificationCenterTest, ANotificationWithdrawnBeforeTheServerAnsweredIsClosed)
{
    auto server = startServer();
    auto center = authorizedCenter();
    bool done = false;
    // Not waited for: the removals below follow without a turn of the event loop, while the
    // server's id for this notification is still unknown.
    center->add(pairingRequest(QStringLiteral("pairing-a"), QStringLiteral("body")),
                [&](const std::optional<QString>&) { done = true; });
    center->removePendingNotificationRequests({QStringLiteral("pairing-a")});
    center->removeDeliveredNotifications({QStringLiteral("pairing-a")});

    // Withdrawing a request must not swallow its completion.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(server->notifications().size(), 1);
    // The close can only follow the server's reply, which brings the id to close, so it is waited
    // for separately.
    ASSERT_TRUE(waitUntil([&] { return server->closed().size() == 1; }));
    EXPECT_EQ(server->closed().constFirst(), server->notifications().constFirst().id);
}

} // namespace
