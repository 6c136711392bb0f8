#include "security/pairing/PairingStoreFixture.h"

#include "security/pairing/AgentPairingApprovalError.h"

#include <functional>

namespace {

using Status = AgentPairingStatus;

QStringList idsOf(const QList<AgentPairingRequest>& requests)
{
    QStringList ids;
    for (const AgentPairingRequest& request : requests)
        ids.append(request.id);
    return ids;
}

TEST_F(PairingStoreFixture, SavingSupersedesOnlyThePendingRequestsOfTheSamePhone)
{
    const QDateTime earlier = now.addSecs(-600); // its pending requests are past expiry in time
    plantPairingRecord(request("pair_a1", "phone-a", earlier), "pending");
    plantPairingRecord(request("pair_b1", "phone-b", earlier), "pending");
    plantPairingRecord(request("pair_a2", "phone-a", now.addSecs(-10)), "pending");
    plantPairingRecord(request("pair_a3", "phone-a", earlier), "approved");
    plantPairingRecord(request("pair_a4", "phone-a", earlier), "rejected");
    plantPairingRecord(request("pair_a5", "phone-a", earlier), "expired");

    const AgentPersistence::SavedPairingRequest saved = store->savePairingRequest(request("pair_a6", "phone-a", now));
    EXPECT_EQ(saved.superseded, QStringList({"pair_a1", "pair_a2"}));
    EXPECT_TRUE(saved.pushedOut.isEmpty());

    reopen();
    EXPECT_EQ(storedStatus("pair_a1"), "superseded"); // past expiry, yet superseded, not expired
    EXPECT_EQ(storedStatus("pair_a2"), "superseded");
    EXPECT_EQ(storedStatus("pair_a3"), "approved");
    EXPECT_EQ(storedStatus("pair_a4"), "rejected");
    EXPECT_EQ(storedStatus("pair_a5"), "expired");
    // Another phone's request past its expiry is not superseded; read here, it is marked expired
    // (and so no longer holds its texts whole).
    EXPECT_EQ(storedStatus("pair_b1"), "expired");
    EXPECT_EQ(storedStatus("pair_a6"), "pending");

    // A phone with no pending request supersedes nothing.
    EXPECT_TRUE(store->savePairingRequest(request("pair_c1", "phone-c", now)).superseded.isEmpty());
}

TEST_F(PairingStoreFixture, SavingTheSameIdAgainOverwritesWithoutSuperseding)
{
    store->savePairingRequest(request("pair_1", "phone-a", now));
    AgentPairingRequest again = request("pair_1", "phone-a", now.addSecs(5), Status::rejected);
    again.deviceName = QStringLiteral("Renamed");
    EXPECT_TRUE(store->savePairingRequest(again).superseded.isEmpty());

    reopen();
    EXPECT_EQ(raw().fetchCount<AgentPairingRequestRecord>(), 1);
    EXPECT_EQ(store->pairingRequest(QStringLiteral("pair_1")), again);
}

TEST_F(PairingStoreFixture, APendingRequestExpiresWhenExpiresAtIsNowOrEarlier)
{
    struct Case {
        const char* name;
        qint64 expiresInMs; // relative to now
        const char* expected;
    };
    const Case cases[] = {
        {"one millisecond left", 1, "pending"},
        {"exactly now", 0, "expired"},
        {"one millisecond ago", -1, "expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("pair_") + QString::fromLatin1(c.name);
        AgentPairingRequest pending = request(id, id, now.addSecs(-300));
        pending.expiresAt = now.addMSecs(c.expiresInMs);
        store->savePairingRequest(pending);

        const auto read = store->pairingRequest(id);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(rawValue(read->status), QString::fromLatin1(c.expected));
        reopen();
        EXPECT_EQ(storedStatus(id), QString::fromLatin1(c.expected));
    }
    EXPECT_FALSE(store->pairingRequest(QStringLiteral("pair_missing")).has_value());
}

// Checks run in a fixed order: existence, status, expiry, then the code; only the expiry
// check and a successful approval change anything.
TEST_F(PairingStoreFixture, ApprovalChecksInOrder)
{
    enum class Outcome { approved, absent, invalidCode, unavailable };
    struct Case {
        const char* name;
        QString statusText;
        qint64 expiresInMs;
        QString code;
        Outcome outcome;
        const char* storedAfter;
    };
    const QString right = QStringLiteral("042917");
    const Case cases[] = {
        {"right code", "pending", 1000, right, Outcome::approved, "approved"},
        {"absent", "", 0, right, Outcome::absent, "<none>"},
        {"already approved", "approved", 1000, right, Outcome::unavailable, "approved"},
        {"rejected", "rejected", 1000, right, Outcome::unavailable, "rejected"},
        {"superseded", "superseded", 1000, right, Outcome::unavailable, "superseded"},
        {"status text that is no status", "Pending", 1000, right, Outcome::unavailable, "Pending"},
        {"expired at exactly expiresAt", "pending", 0, right, Outcome::unavailable, "expired"},
        {"expired, wrong code too", "pending", -5, QStringLiteral("99"), Outcome::unavailable, "expired"},
        {"wrong code", "pending", 1000, QStringLiteral("042918"), Outcome::invalidCode, "pending"},
        {"five digits", "pending", 1000, QStringLiteral("04291"), Outcome::invalidCode, "pending"},
        {"seven digits", "pending", 1000, QStringLiteral("0429170"), Outcome::invalidCode, "pending"},
        {"a space", "pending", 1000, QStringLiteral("04 917"), Outcome::invalidCode, "pending"},
        {"full-width digits", "pending", 1000, QStringLiteral("０４２９１７"), Outcome::invalidCode, "pending"},
        {"Arabic-Indic digits", "pending", 1000, QStringLiteral("٠٤٢٩١٧"), Outcome::invalidCode, "pending"},
        {"trailing newline", "pending", 1000, right + u'\n', Outcome::invalidCode, "pending"},
        {"empty", "pending", 1000, QString(), Outcome::invalidCode, "pending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("pair_") + QString::fromUtf8(c.name);
        if (c.outcome != Outcome::absent) {
            AgentPairingRequest planted = request(id, id, now.addSecs(-100));
            planted.expiresAt = now.addMSecs(c.expiresInMs);
            plantPairingRecord(planted, c.statusText);
        }

        std::optional<AgentPairingApprovalError::Kind> thrown;
        std::optional<AgentPairingRequest> result;
        try {
            result = store->approvePairingRequest(id, c.code);
        } catch (const AgentPairingApprovalError& error) {
            thrown = error.kind;
        }
        switch (c.outcome) {
        case Outcome::approved:
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->status, Status::approved);
            EXPECT_EQ(result->clientChallenge, QStringLiteral("challenge-") + id);
            break;
        case Outcome::absent:
            EXPECT_FALSE(thrown.has_value());
            EXPECT_FALSE(result.has_value());
            break;
        case Outcome::invalidCode:
            EXPECT_EQ(thrown, AgentPairingApprovalError::Kind::invalidCode);
            break;
        case Outcome::unavailable:
            EXPECT_EQ(thrown, AgentPairingApprovalError::Kind::unavailable);
            break;
        }
        reopen();
        EXPECT_EQ(storedStatus(id), QString::fromLatin1(c.storedAfter));
    }
}

TEST_F(PairingStoreFixture, CancellationDependsOnTheStoredStatus)
{
    struct Case {
        const char* statusText;
        qint64 expiresInMs;
        Status returned;
        const char* storedAfter;
    };
    const Case cases[] = {
        {"pending", 1000, Status::cancelled, "cancelled"},
        {"pending", 0, Status::expired, "expired"},
        {"approved", 1000, Status::cancelled, "cancelled"},
        {"approved", -1000, Status::cancelled, "cancelled"}, // expiry only concerns pending requests
        {"cancelled", 1000, Status::cancelled, "cancelled"},
        {"rejected", 1000, Status::rejected, "rejected"},
        {"expired", 1000, Status::expired, "expired"},
        {"superseded", 1000, Status::superseded, "superseded"},
        {"completed", 1000, Status::completed, "completed"},
        {"Cancelled", 1000, Status::expired, "Cancelled"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QStringLiteral("pair_%1").arg(++n);
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QString::fromLatin1(c.statusText)).arg(c.expiresInMs).toStdString());
        AgentPairingRequest planted = request(id, id, now.addSecs(-100));
        planted.expiresAt = now.addMSecs(c.expiresInMs);
        plantPairingRecord(planted, QString::fromLatin1(c.statusText));

        const auto result = store->cancelPairingRequest(id);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, c.returned);
        reopen();
        EXPECT_EQ(storedStatus(id), QString::fromLatin1(c.storedAfter));
    }
    EXPECT_FALSE(store->cancelPairingRequest(QStringLiteral("pair_missing")).has_value());
}

TEST_F(PairingStoreFixture, UpdateSetsAnyStatusWithoutLooking)
{
    store->savePairingRequest(request("pair_1", "phone", now, Status::completed));
    const auto rejected = store->updatePairingRequest(QStringLiteral("pair_1"), Status::rejected);
    ASSERT_TRUE(rejected.has_value());
    EXPECT_EQ(rejected->status, Status::rejected);
    reopen();
    EXPECT_EQ(storedStatus("pair_1"), "rejected");
    EXPECT_FALSE(store->updatePairingRequest(QStringLiteral("pair_missing"), Status::rejected).has_value());
}

TEST_F(PairingStoreFixture, ListingExpiresThenKeepsOnlyTheNewestPendingRequestPerPhone)
{
    EXPECT_TRUE(store->localPairingRequests().isEmpty());

    const QDateTime ten = now.addSecs(-120);
    const QDateTime tenOhOne = now.addSecs(-60);
    // Stored through the raw context so that no supersede on save gets in the way.
    plantPairingRecord(request("pair_old", "phone-a", ten), "pending");
    plantPairingRecord(request("pair_new", "phone-a", tenOhOne), "pending");
    // Two overdue requests of another phone both expire: an expired one supersedes nothing.
    plantPairingRecord(request("pair_b_old", "phone-b", now.addSecs(-900)), "pending");
    plantPairingRecord(request("pair_b_new", "phone-b", now.addSecs(-800)), "pending");
    // Equal creation times: the one stored first stays pending.
    plantPairingRecord(request("pair_c_first", "phone-c", ten), "pending");
    plantPairingRecord(request("pair_c_second", "phone-c", ten), "pending");
    plantPairingRecord(request("pair_done", "phone-a", now.addSecs(-30)), "completed");

    const QList<AgentPairingRequest> listed = store->localPairingRequests();
    EXPECT_EQ(idsOf(listed), QStringList({"pair_done", "pair_new", "pair_old", "pair_c_first", "pair_c_second",
                                          "pair_b_new", "pair_b_old"}));
    QStringList statuses;
    for (const AgentPairingRequest& r : listed)
        statuses.append(rawValue(r.status));
    EXPECT_EQ(statuses, QStringList({"completed", "pending", "superseded", "pending", "superseded", "expired",
                                     "expired"}));

    reopen();
    EXPECT_EQ(storedStatus("pair_old"), "superseded");
    EXPECT_EQ(storedStatus("pair_c_second"), "superseded");
    EXPECT_EQ(storedStatus("pair_b_new"), "expired");

    // Nothing left to change: listing again must not write (a write would fail here).
    failWrites();
    EXPECT_EQ(store->localPairingRequests(), listed);
}

// A failed save leaves the store as it was; nothing of it is written by a later save.
// Anyone may ask to pair: at most 16 requests wait at once, the oldest giving way, whatever
// phones they come from. One that gave way went unanswered and reads expired; superseded is kept
// for a newer request of the same phone.
TEST_F(PairingStoreFixture, PendingRequestsAreBoundedAndTheOldestGiveWay)
{
    QStringList ids;
    for (int index = 0; index < AgentPersistence::maxPendingPairingRequests; ++index) {
        ids.append(QStringLiteral("pair_%1").arg(index, 2, 10, QLatin1Char('0')));
        const AgentPersistence::SavedPairingRequest saved =
            store->savePairingRequest(request(ids.last(), QStringLiteral("key-%1").arg(index), now.addSecs(index)));
        EXPECT_TRUE(saved.superseded.isEmpty() && saved.pushedOut.isEmpty());
    }
    // One more from a new phone pushes out the oldest; one from a waiting phone only replaces its own.
    using Saved = AgentPersistence::SavedPairingRequest;
    const auto ended = [](const Saved& saved) { return std::make_pair(saved.superseded, saved.pushedOut); };
    EXPECT_EQ(ended(store->savePairingRequest(request(QStringLiteral("pair_new"), QStringLiteral("key-new"), now.addSecs(20)))),
              std::make_pair(QStringList(), QStringList{QStringLiteral("pair_00")}));
    EXPECT_EQ(ended(store->savePairingRequest(request(QStringLiteral("pair_again"), QStringLiteral("key-5"), now.addSecs(21)))),
              std::make_pair(QStringList{QStringLiteral("pair_05")}, QStringList()));
    EXPECT_EQ(ended(store->savePairingRequest(request(QStringLiteral("pair_more"), QStringLiteral("key-more"), now.addSecs(22)))),
              std::make_pair(QStringList(), QStringList{QStringLiteral("pair_01")}));
    reopen();
    EXPECT_EQ(storedStatus(QStringLiteral("pair_00")), QStringLiteral("expired"));
    EXPECT_EQ(storedStatus(QStringLiteral("pair_05")), QStringLiteral("superseded"));
    EXPECT_EQ(storedStatus(QStringLiteral("pair_01")), QStringLiteral("expired"));
    EXPECT_EQ(storedStatus(QStringLiteral("pair_02")), QStringLiteral("pending"));
    EXPECT_EQ(store->pendingPairingRequests().size(), AgentPersistence::maxPendingPairingRequests);
}

// A request that ended is deleted once a day old; a pending or approved one never is.
TEST_F(PairingStoreFixture, EndedRequestsAreDeletedADayAfterTheyWereMade)
{
    struct Case {
        const char* name;
        AgentPairingStatus status;
        qint64 ageSeconds;
        bool deleted;
    };
    const qint64 day = 24 * 60 * 60;
    const Case cases[] = {
        {"expired, a day old", AgentPairingStatus::expired, day, true},
        {"rejected, two days old", AgentPairingStatus::rejected, 2 * day, true},
        {"cancelled, a day old", AgentPairingStatus::cancelled, day, true},
        {"completed, a day old", AgentPairingStatus::completed, day, true},
        {"superseded, a day old", AgentPairingStatus::superseded, day, true},
        {"rejected, a second short of a day", AgentPairingStatus::rejected, day - 1, false},
        {"pending and never read, a day old", AgentPairingStatus::pending, day, true},
        {"approved, two days old", AgentPairingStatus::approved, 2 * day, false},
    };
    for (const Case& c : cases) {
        const QString id = QStringLiteral("pair_") + QString::fromLatin1(c.name).replace(' ', '_');
        store->savePairingRequest(request(id, QStringLiteral("old-") + id, now.addSecs(-c.ageSeconds), c.status));
    }
    // The next request from anyone sweeps.
    store->savePairingRequest(request(QStringLiteral("pair_next"), QStringLiteral("key-next"), now));
    reopen();
    for (const Case& c : cases) {
        const QString id = QStringLiteral("pair_") + QString::fromLatin1(c.name).replace(' ', '_');
        EXPECT_EQ(storedStatus(id) == QStringLiteral("<none>"), c.deleted) << c.name;
    }
    EXPECT_EQ(storedStatus(QStringLiteral("pair_next")), QStringLiteral("pending"));
}

// The desktop's poll reads the pending requests only and gets the newest pending one per phone,
// after the same expiry and supersede passes as the full list, stored.
TEST_F(PairingStoreFixture, ThePollReadsOnlyThePendingRequests)
{
    store->savePairingRequest(request(QStringLiteral("pair_done"), QStringLiteral("key-a"), now.addSecs(-10), AgentPairingStatus::completed));
    store->savePairingRequest(request(QStringLiteral("pair_old"), QStringLiteral("key-b"), now.addSecs(-400)));
    plantPairingRecord(request(QStringLiteral("pair_b1"), QStringLiteral("key-c"), now.addSecs(-20)), QStringLiteral("pending"));
    plantPairingRecord(request(QStringLiteral("pair_b2"), QStringLiteral("key-c"), now.addSecs(-10)), QStringLiteral("pending"));
    plantPairingRecord(request(QStringLiteral("pair_d"), QStringLiteral("key-d"), now.addSecs(-5)), QStringLiteral("pending"));

    // A store that takes no writes still lets the desktop see what waits; the passes are made
    // again by the next read.
    failWrites();
    EXPECT_EQ(idsOf(store->pendingPairingRequests()), (QStringList{QStringLiteral("pair_d"), QStringLiteral("pair_b2")}));
    EXPECT_EQ(storedStatus(QStringLiteral("pair_old")), QStringLiteral("pending"));
    healWrites();
    EXPECT_EQ(idsOf(store->pendingPairingRequests()), (QStringList{QStringLiteral("pair_d"), QStringLiteral("pair_b2")}));
    reopen();
    EXPECT_EQ(storedStatus(QStringLiteral("pair_old")), QStringLiteral("expired"));
    EXPECT_EQ(storedStatus(QStringLiteral("pair_b1")), QStringLiteral("superseded"));
    EXPECT_EQ(storedStatus(QStringLiteral("pair_done")), QStringLiteral("completed"));
}

TEST_F(PairingStoreFixture, AFailedSaveWritesNothingNowOrLater)
{
    store->savePairingRequest(request("pair_1", "phone", now));
    failWrites();
    EXPECT_THROW(store->savePairingRequest(request("pair_2", "phone", now.addSecs(1))), ModelStoreError);
    healWrites();
    store->updatePairingRequest(QStringLiteral("pair_1"), Status::pending); // an unrelated later save

    reopen();
    EXPECT_EQ(storedStatus("pair_1"), "pending");
    EXPECT_EQ(storedStatus("pair_2"), "<none>");
}

} // namespace

namespace {

using Room = AgentPersistence::PairingRequestRoom;
using Source = AgentPersistence::PairingRequestSource;

// Requests give way by source: the address holding the most waiting gives its oldest first, a
// trusted request (this machine, the current invite) never gives way to an untrusted one, and
// an untrusted one is refused only by its own address's share or when only trusted ones wait.
TEST_F(PairingStoreFixture, WaitingRequestsGiveWayBySourceAndTrustedOnesStay)
{
    int made = 0;
    const auto save = [&](const Source& source) {
        const QString id = QStringLiteral("pair_%1").arg(++made, 3, 10, QLatin1Char('0'));
        const AgentPairingRequest value = request(id, QStringLiteral("key-") + id, now.addSecs(made));
        EXPECT_EQ(store->pairingRequestRoom(value, source), Room::fits) << id.toStdString();
        return std::make_pair(id, store->savePairingRequest(value, source));
    };
    const Source desktop{QStringLiteral("127.0.0.1"), true};
    const Source flooder{QStringLiteral("10.0.0.9"), false};
    // Four trusted ones wait; then one address fills its share.
    QStringList trusted;
    for (int index = 0; index < 4; ++index)
        trusted.append(save(desktop).first);
    QStringList fromFlooder;
    for (qsizetype index = 0; index < AgentPersistence::maxPendingPairingRequestsPerSource; ++index)
        fromFlooder.append(save(flooder).first);
    const AgentPairingRequest more = request(QStringLiteral("pair_more"), QStringLiteral("key-more"), now.addSecs(100));
    EXPECT_EQ(store->pairingRequestRoom(more, flooder), Room::sourceFull);
    // Other addresses fill what is left, one each; the next one pushes out the flooder's oldest,
    // as the flooder holds the most.
    for (int source = 0; source < 8; ++source)
        EXPECT_TRUE(save(Source{QStringLiteral("10.0.1.%1").arg(source), false}).second.pushedOut.isEmpty());
    EXPECT_EQ(save(Source{QStringLiteral("10.0.2.1"), false}).second.pushedOut, QStringList{fromFlooder.first()});
    // Trusted requests push out untrusted ones only, whatever their age.
    for (int index = 0; index < 12; ++index)
        save(desktop);
    for (const QString& id : std::as_const(trusted))
        EXPECT_EQ(storedStatus(id), QStringLiteral("pending")) << id.toStdString();
    // Only trusted ones wait now: an untrusted request is refused, a trusted one still taken.
    EXPECT_EQ(store->pairingRequestRoom(more, Source{QStringLiteral("10.0.3.1"), false}), Room::waitingFull);
    EXPECT_EQ(save(desktop).second.pushedOut, QStringList{trusted.first()});
    // Five minutes on, none of them waits any more and nothing of the flood counts.
    now = now.addSecs(400);
    EXPECT_EQ(store->pairingRequestRoom(more, flooder), Room::fits);
    // After a restart, what waits is read from the file.
    now = now.addSecs(-400);
    reopen();
    EXPECT_EQ(store->pairingRequestRoom(more, Source{QStringLiteral("127.0.0.1"), false}), Room::sourceFull);
    EXPECT_EQ(store->pairingRequestRoom(more, Source{QStringLiteral("10.0.3.1"), false}), Room::fits);
}

// A request that ended keeps its texts cut to the bound (whole characters), and only the newest
// ended ones are kept; pending and approved requests keep theirs whole.
TEST_F(PairingStoreFixture, EndedRequestsAreKeptShortAndFew)
{
    AgentPairingRequest large = request(QStringLiteral("pair_large"), QStringLiteral("key-large"), now);
    large.deviceName = QString(30000, QChar(0x00e9));
    large.clientChallenge = QString(30000, QLatin1Char('c'));
    store->savePairingRequest(large);
    AgentPairingRequest approved = large;
    approved.id = QStringLiteral("pair_approved");
    approved.deviceSigningPublicKey = QStringLiteral("key-approved");
    store->savePairingRequest(approved);
    ASSERT_TRUE(store->approvePairingRequest(approved.id, approved.shortCode));
    EXPECT_EQ(store->cancelPairingRequest(large.id)->status, AgentPairingStatus::cancelled);
    reopen();
    const auto cancelled = raw().find<AgentPairingRequestRecord>(large.id);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->deviceName, QString(AgentPersistence::maxEndedPairingRequestTextBytes / 2, QChar(0x00e9)));
    EXPECT_EQ(cancelled->clientChallenge.size(), AgentPersistence::maxEndedPairingRequestTextBytes);
    EXPECT_EQ(cancelled->deviceSigningPublicKey, large.deviceSigningPublicKey);
    EXPECT_EQ(raw().find<AgentPairingRequestRecord>(approved.id)->deviceName, approved.deviceName);

    // Many requests end (each superseded by the next of the same phone); the newest are kept.
    for (int index = 0; index < AgentPersistence::maxEndedPairingRequests + 40; ++index)
        store->savePairingRequest(request(QStringLiteral("pair_%1").arg(index, 4, 10, QLatin1Char('0')),
                                          QStringLiteral("one-phone"), now.addSecs(index)));
    reopen();
    const qint64 ended = raw().fetchCount<AgentPairingRequestRecord>(StorePredicate::notIn(
        QStringLiteral("statusRawValue"), QStringList{QStringLiteral("pending"), QStringLiteral("approved")}));
    EXPECT_LE(ended, AgentPersistence::maxEndedPairingRequests + 1);
    EXPECT_GE(ended, AgentPersistence::maxEndedPairingRequests - 1);
    EXPECT_EQ(storedStatus(QStringLiteral("pair_0000")), QStringLiteral("<none>"));
    EXPECT_EQ(storedStatus(QStringLiteral("pair_0295")), QStringLiteral("pending"));
    EXPECT_EQ(storedStatus(approved.id), QStringLiteral("approved"));
}

} // namespace
