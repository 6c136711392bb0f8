/*
 * Checks how pairing requests become desktop notifications, from the permission to the click and
 * the withdrawal. FakeNotificationCenter scripts the answers of the centre and records what the
 * service asks of it; two further tests use a centre on a D-Bus address. A service starts out with
 * an undetermined permission, so a test that expects a notification first waits for
 * requestAuthorizationIfNeeded(). LogCapture and OpenConnectionCounter listen to process-wide
 * objects, and therefore detach themselves when they are destroyed.
 */
#include "security/pairing/AgentNotificationService.h"

#include "platform/AgentError.h"
#include "platform/notify/AppNotificationCenter.h"
#include "support/FakeNotificationCenter.h"
#include "support/SessionBusFixture.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

using testsupport::waitUntil;

namespace {

// Collects what the "Notifications" logger writes while the test runs.
class LogCapture {
public:
    // The sink is set for the whole process and its lambda holds this object's address, so only
    // one capture should be alive at a time. It sees only what is logged after it was built, and
    // tests choose its place to leave out earlier lines.
    LogCapture()
    {
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            if (entry.category == QLatin1String("Notifications"))
                entries.append(entry);
        });
    }
    // Without this the next log entry would call into a destroyed object.
    ~LogCapture() { AppLogger::setSink(nullptr); }

    // Gives the texts alone; tests that care about the level look at the entries themselves.
    QStringList messages() const
    {
        QStringList result;
        for (const AppLogger::Entry& entry : entries)
            result.append(entry.message);
        return result;
    }

    QList<AppLogger::Entry> entries;
};

// Counts "openConnectionRequested" on the in-process centre.
class OpenConnectionCounter {
public:
    OpenConnectionCounter()
    {
        // No context object is given, so Qt does not end this connection when the counter dies.
        // The handle is kept for the destructor to do it.
        m_connection = QObject::connect(&AppNotificationCenter::defaultCenter(), &AppNotificationCenter::posted,
                                        [this](const QString& name) {
                                            if (name == openConnectionRequested)
                                                ++count;
                                        });
    }
    ~OpenConnectionCounter() { QObject::disconnect(m_connection); }
    int count = 0;

private:
    QMetaObject::Connection m_connection;
};

// Without an expiry, so a notification made from it is not withdrawn by the passing of time during
// a test.
AgentPairingNotice pendingRequest(const QString& id = QStringLiteral("pair_1"),
                                  const QString& deviceName = QStringLiteral("Ada's phone"))
{
    return AgentPairingNotice{id, deviceName, QStringLiteral("pending"), std::nullopt};
}

TEST(AgentNotificationServiceTest, AsksOnlyWhileThePermissionIsUndetermined)
{
    // "before" is what the centre reports at the start; "requestFails", "grant" and "after" script
    // its answer if it is asked. The expected values describe the service afterwards.
    struct Case {
        const char* name;
        NotificationAuthorizationStatus before;
        bool requestFails;
        bool grant;
        NotificationAuthorizationStatus after;
        int expectedRequests;
        NotificationAuthorizationStatus expectedStatus;
        QString expectedLog;
    };
    using S = NotificationAuthorizationStatus;
    // The first two rows script a grant that must not be used: if the service asked in spite of
    // "denied", the status would become authorized. In the last row the request fails, and the
    // service stays undetermined although the centre's scripted status is denied.
    const Case cases[] = {
        {"already denied", S::Denied, false, true, S::Authorized, 0, S::Denied,
         QStringLiteral("notifications.authorization existing status=denied")},
        {"already authorized", S::Authorized, false, true, S::Authorized, 0, S::Authorized,
         QStringLiteral("notifications.authorization existing status=authorized")},
        {"granted", S::NotDetermined, false, true, S::Authorized, 1, S::Authorized,
         QStringLiteral("notifications.authorization requested granted=true status=authorized")},
        {"refused", S::NotDetermined, false, false, S::Denied, 1, S::Denied,
         QStringLiteral("notifications.authorization requested granted=false status=denied")},
        {"request failed", S::NotDetermined, true, false, S::Denied, 1, S::NotDetermined,
         QStringLiteral("notifications.authorization failed error=The notification server could not be asked.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto center = std::make_shared<FakeNotificationCenter>();
        center->status = c.before;
        center->requestFails = c.requestFails;
        center->grant = c.grant;
        center->statusAfterRequest = c.after;
        AgentNotificationService service(center);
        // Building the service does not read the permission: even where the centre already says
        // denied, the status is undetermined until the call below.
        EXPECT_EQ(service.authorizationStatus(), NotificationAuthorizationStatus::NotDetermined);

        // Runs an event loop until the coroutine has finished, so the results can be checked right
        // after it.
        QCoro::waitFor(service.requestAuthorizationIfNeeded());

        EXPECT_EQ(center->requests, c.expectedRequests);
        // The options are recorded by a request, so there is nothing to compare when none was
        // made.
        if (c.expectedRequests > 0) {
            EXPECT_EQ(center->requestedOptions,
                      NotificationAuthorizationOption::Alert | NotificationAuthorizationOption::Sound);
        }
        EXPECT_EQ(service.authorizationStatus(), c.expectedStatus);
        // Comparing the whole list also proves that nothing else was logged.
        EXPECT_EQ(log.messages(), QStringList{c.expectedLog});
        EXPECT_EQ(log.entries.constFirst().level,
                  c.requestFails ? AppLogger::Level::Error : AppLogger::Level::Info);
    }
}

TEST(AgentNotificationServiceTest, PostsOnlyWithPermissionAndOnlyForPendingRequests)
{
    struct Case {
        const char* name;
        NotificationAuthorizationStatus permission;
        QString status;
        bool posted;
        QString expectedLog;
    };
    using S = NotificationAuthorizationStatus;
    // Authorized and provisional let a notification through, the other permissions do not. The
    // last two rows have permission, so only the state of the request can be what stops them;
    // their messages carry the "[DEBUG]" mark in the text itself.
    const Case cases[] = {
        {"authorized", S::Authorized, QStringLiteral("pending"), true,
         QStringLiteral("notifications.pairing delivered id=pair_1")},
        {"provisional", S::Provisional, QStringLiteral("pending"), true,
         QStringLiteral("notifications.pairing delivered id=pair_1")},
        {"not determined", S::NotDetermined, QStringLiteral("pending"), false,
         QStringLiteral("notifications.pairing unavailable id=pair_1 status=notDetermined")},
        {"denied", S::Denied, QStringLiteral("pending"), false,
         QStringLiteral("notifications.pairing unavailable id=pair_1 status=denied")},
        {"ephemeral", S::Ephemeral, QStringLiteral("pending"), false,
         QStringLiteral("notifications.pairing unavailable id=pair_1 status=ephemeral")},
        {"approved", S::Authorized, QStringLiteral("approved"), false,
         QStringLiteral("[DEBUG] notifications.pairing skipped id=pair_1 status=approved")},
        {"expired", S::Authorized, QStringLiteral("expired"), false,
         QStringLiteral("[DEBUG] notifications.pairing skipped id=pair_1 status=expired")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto center = std::make_shared<FakeNotificationCenter>();
        center->status = c.permission;
        AgentNotificationService service(center);
        // Undetermined: the launch task has not asked yet.
        if (c.permission != NotificationAuthorizationStatus::NotDetermined)
            QCoro::waitFor(service.requestAuthorizationIfNeeded());
        // A permission seen at launch is the one used: a later change in the centre is not asked for.
        center->status = NotificationAuthorizationStatus::Authorized;
        // Started after the permission was settled, so the authorization line is left out and the
        // list holds only what the notice caused.
        LogCapture log;

        service.notifyPairingRequest(AgentPairingNotice{QStringLiteral("pair_1"), QStringLiteral("Ada"), c.status, std::nullopt});

        EXPECT_EQ(center->added.size(), c.posted ? 1 : 0);
        EXPECT_EQ(log.messages(), QStringList{c.expectedLog});
    }
}

TEST(AgentNotificationServiceTest, ThePairingNotificationCarriesItsIdentifierCategoryAndUserInfo)
{
    auto center = std::make_shared<FakeNotificationCenter>();
    AgentNotificationService service(center);
    QCoro::waitFor(service.requestAuthorizationIfNeeded());
    // Holds the placeholder styles of Qt and printf as well as markup and quotes. If the name were
    // put into the text and the result formatted again, its "%1" would be replaced and the name
    // would no longer be found whole.
    const QString deviceName = QStringLiteral("<b>%1 %s %@</b> & \"Eve\"");

    service.notifyPairingRequest(pendingRequest(QStringLiteral("pair_abc"), deviceName));
    service.notifyPairingRequest(pendingRequest(QStringLiteral("pair_abc"), deviceName));

    // Announcing a request twice is not filtered by the service. Both calls reach the centre,
    // under the same identifier, which is made of "pairing-" and the request id.
    ASSERT_EQ(center->added.size(), 2);
    const NotificationRequest& request = center->added.constFirst();
    EXPECT_EQ(request.identifier, QStringLiteral("pairing-pair_abc"));
    EXPECT_EQ(center->added.at(1).identifier, request.identifier);
    EXPECT_EQ(request.categoryIdentifier, QStringLiteral("OSTREL_PAIRING_REQUEST"));
    const QMap<QString, QString> userInfo{{QStringLiteral("type"), QStringLiteral("pairingRequest")},
                                          {QStringLiteral("pairingRequestId"), QStringLiteral("pair_abc")}};
    // The whole map is compared, so an additional entry would fail the test as much as a missing
    // one.
    EXPECT_EQ(request.userInfo, userInfo);
    EXPECT_TRUE(request.playsDefaultSound);
    EXPECT_FALSE(request.title.isEmpty());
    // The name is data: its placeholders and markup reach the centre as the phone sent them.
    EXPECT_TRUE(request.body.contains(deviceName)) << request.body.toStdString();
    // Looks for "%1 wants" and not for "%1" alone, because the device name rightly contains "%1".
    // Finding it would mean that the placeholder of the text itself was never filled.
    EXPECT_FALSE(request.body.contains(QStringLiteral("%1 wants"))) << request.body.toStdString();
}

TEST(AgentNotificationServiceTest, AFailedAddIsLogged)
{
    auto center = std::make_shared<FakeNotificationCenter>();
    // Makes the centre refuse the notification. The text must appear unchanged at the end of the
    // log line.
    center->addError = QStringLiteral("org.freedesktop.DBus.Error.NoReply: timed out");
    AgentNotificationService service(center);
    QCoro::waitFor(service.requestAuthorizationIfNeeded());
    LogCapture log;

    // The failure is only logged: nothing is thrown to the caller, so a pairing does not depend on
    // its notification.
    service.notifyPairingRequest(pendingRequest());

    EXPECT_EQ(log.messages(), QStringList{QStringLiteral(
                                  "notifications.pairing add-failed id=pair_1 error=org.freedesktop.DBus.Error.NoReply: timed out")});
    EXPECT_EQ(log.entries.constFirst().level, AppLogger::Level::Error);
}

TEST(AgentNotificationServiceTest, RemovalWithdrawsPendingThenDeliveredInOrder)
{
    auto center = std::make_shared<FakeNotificationCenter>();
    AgentNotificationService service(center);
    LogCapture log;

    // An empty list must end before the centre is called and before anything is logged; otherwise
    // a "count=0" line would appear.
    service.removePairingNotifications({});
    EXPECT_TRUE(center->removedPending.isEmpty());
    EXPECT_TRUE(center->removedDelivered.isEmpty());
    EXPECT_TRUE(log.entries.isEmpty());

    // No permission was asked for in this test: withdrawing does not depend on it.
    service.removePairingNotifications({QStringLiteral("pair_b"), QStringLiteral("pair_a")});
    const QStringList identifiers{QStringLiteral("pairing-pair_b"), QStringLiteral("pairing-pair_a")};
    // One call with both identifiers and not one call for each, in the order given and not sorted.
    EXPECT_EQ(center->removedPending, QList<QStringList>{identifiers});
    EXPECT_EQ(center->removedDelivered, QList<QStringList>{identifiers});
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("notifications.pairing removed count=2")});
}

TEST(AgentNotificationServiceTest, AClickOnAPairingNotificationOpensTheConnectionScreen)
{
    auto center = std::make_shared<FakeNotificationCenter>();
    // Held by pointer so that the test can destroy the service while the centre lives on.
    auto service = std::make_unique<AgentNotificationService>(center);
    // The service registers itself as the delegate when it is built; the clicks below are
    // delivered through that pointer.
    ASSERT_NE(center->currentDelegate, nullptr);
    OpenConnectionCounter opened;

    NotificationRequest pairing;
    pairing.categoryIdentifier = QStringLiteral("OSTREL_PAIRING_REQUEST");
    NotificationRequest other;
    other.categoryIdentifier = QStringLiteral("SOMETHING_ELSE");
    // Presentation does not look at the category: a foreign notification is shown with banner and
    // sound too. Only the reaction to a click depends on it.
    EXPECT_EQ(center->currentDelegate->willPresent(other),
              NotificationPresentationOption::Banner | NotificationPresentationOption::Sound);

    // The foreign click goes first, so if it were counted as well the total would become 2.
    center->currentDelegate->didReceive(NotificationResponse{QStringLiteral("default"), other});
    center->currentDelegate->didReceive(NotificationResponse{QStringLiteral("default"), pairing});
    ASSERT_TRUE(waitUntil([&] { return opened.count == 1; }));
    // Gives a second, unwanted signal that is still queued the chance to arrive before the count
    // is checked again.
    QCoreApplication::processEvents();
    EXPECT_EQ(opened.count, 1);

    service.reset();
    // The service takes itself out when it is destroyed, or the centre would hold a pointer to a
    // dead delegate.
    EXPECT_EQ(center->currentDelegate, nullptr);
}

// The whole road over a real bus: permission, the notification on the server, and a click.
TEST(AgentNotificationServiceBusTest, OnARealSessionBusAClickOpensTheConnectionScreen)
{
    testsupport::PrivateSessionBus bus;
    // A machine on which no private bus can be started skips the test instead of failing it.
    if (!bus.start())
        GTEST_SKIP() << bus.skipReason().toStdString();
    // The server must be on the bus before the service asks for its permission, which here depends
    // on a server being there.
    testsupport::FakeNotificationServer server(bus.connect(QStringLiteral("fake-server")));
    ASSERT_TRUE(server.registered());
    AgentNotificationService service(makeNotificationCenterOnBus(bus.address()));
    OpenConnectionCounter opened;

    QCoro::waitFor(service.requestAuthorizationIfNeeded());
    EXPECT_EQ(service.authorizationStatus(), NotificationAuthorizationStatus::Authorized);
    service.notifyPairingRequest(pendingRequest(QStringLiteral("pair_1"), QStringLiteral("<i>Ada</i>")));
    // The notification crosses the bus, so it arrives some time after notifyPairingRequest() has
    // returned.
    ASSERT_TRUE(waitUntil([&] { return server.notifications().size() == 1; }));
    // The service hands the name on as it came, as the test with the fake centre shows; the centre
    // on the bus escapes it, so "<i>" reaches the server as "&lt;i&gt;".
    EXPECT_TRUE(server.notifications().constFirst().body.contains(QStringLiteral("&lt;i&gt;Ada&lt;/i&gt;")));

    // The click names the notification by the server's number, and the centre has to find the
    // pairing request behind it.
    server.emitActionInvoked(server.notifications().constFirst().id, QStringLiteral("default"));
    EXPECT_TRUE(waitUntil([&] { return opened.count == 1; }));

    // The same number has to be found again from the request id, so that the server is told to
    // close it.
    service.removePairingNotifications({QStringLiteral("pair_1")});
    EXPECT_TRUE(waitUntil([&] { return server.closed().size() == 1; }));
}

TEST(AgentNotificationServiceBusTest, WithoutASessionBusPairingGoesOnWithoutANotification)
{
    QTemporaryDir folder;
    // The address names a socket inside an empty folder, so connecting has to fail without any bus
    // of the machine being touched.
    AgentNotificationService service(
        makeNotificationCenterOnBus(QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("no-bus"))));
    // Started before the permission is asked for, unlike in the tests above, because both lines
    // are wanted here.
    LogCapture log;

    QCoro::waitFor(service.requestAuthorizationIfNeeded());
    service.notifyPairingRequest(pendingRequest());

    // A bus that cannot be reached counts as an existing denial and not as a failed request, so
    // the pairing notice takes the ordinary path for a missing permission.
    EXPECT_EQ(service.authorizationStatus(), NotificationAuthorizationStatus::Denied);
    EXPECT_EQ(log.messages(),
              (QStringList{QStringLiteral("notifications.authorization existing status=denied"),
                           QStringLiteral("notifications.pairing unavailable id=pair_1 status=denied")}));
}

} // namespace

namespace {

// A request that expires stops asking for anything: its notification is withdrawn at its
// expiry without anyone reading the request again; one withdrawn before then is not withdrawn
// twice, and one without an expiry stays.
TEST(AgentNotificationServiceTest, ANotificationIsWithdrawnWhenItsRequestExpires)
{
    auto center = std::make_shared<FakeNotificationCenter>();
    AgentNotificationService service(center);
    QCoro::waitFor(service.requestAuthorizationIfNeeded());
    // One time for all five notices, so their expiries relate exactly to each other: "pair_soon"
    // and "pair_decided" expire at the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto notice = [](const char* id, std::optional<QDateTime> expiresAt) {
        return AgentPairingNotice{QString::fromLatin1(id), QStringLiteral("Ada"), QStringLiteral("pending"), expiresAt};
    };
    service.notifyPairingRequest(notice("pair_soon", now.addMSecs(30)));
    // A request that has already expired is still added, which the count of five below includes,
    // and then withdrawn.
    service.notifyPairingRequest(notice("pair_past", now.addSecs(-1)));
    service.notifyPairingRequest(notice("pair_decided", now.addMSecs(30)));
    service.notifyPairingRequest(notice("pair_later", now.addSecs(300)));
    service.notifyPairingRequest(notice("pair_unbounded", std::nullopt));
    // Withdrawn by hand ahead of its expiry. This must also forget the planned withdrawal, or its
    // identifier would turn up twice.
    service.removePairingNotifications({QStringLiteral("pair_decided")});
    ASSERT_EQ(center->added.size(), 5);

    // Joins the batches of all removal calls into one list, so the checks do not depend on which
    // identifiers were withdrawn together.
    const auto withdrawn = [&center] {
        QStringList identifiers;
        for (const QStringList& batch : center->removedDelivered)
            identifiers += batch;
        return identifiers;
    };
    ASSERT_TRUE(waitUntil([&] { return withdrawn().contains(QStringLiteral("pairing-pair_soon")); }));
    EXPECT_TRUE(withdrawn().contains(QStringLiteral("pairing-pair_past")));
    EXPECT_EQ(withdrawn().count(QStringLiteral("pairing-pair_decided")), 1);
    // An expiry takes the same way as a removal by hand: each batch goes to the pending and to the
    // delivered notifications, in the same order.
    EXPECT_EQ(center->removedPending, center->removedDelivered);
    // Withdrawn requests leave the map and one without an expiry never stays in it, so only the
    // request with 300 seconds left is still waiting.
    EXPECT_EQ(service.expiringNotifications().keys(), QList<QString>{QStringLiteral("pair_later")});
    EXPECT_FALSE(withdrawn().contains(QStringLiteral("pairing-pair_unbounded")));
}

} // namespace
