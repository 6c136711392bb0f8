#include "security/pairing/PairingStoreFixture.h"

#include "core/store/AgentEnvelopeReplayRecord.h"
#include "security/envelope/AgentEnvelopeReplayWindow.h"

#include <limits>

namespace {

struct DeviceStoreFixture : PairingStoreFixture {
    AgentDevice device(const QString& id, const QDateTime& pairedAt,
                       AgentDeviceStatus status = AgentDeviceStatus::active) const
    {
        return AgentDevice{id,
                           QStringLiteral("Phone ") + id,
                           QStringLiteral("ios"),
                           QStringLiteral("sk-") + id,
                           QStringLiteral("ka-") + id,
                           status,
                           pairedAt,
                           pairedAt,
                           QStringLiteral("hash-") + id};
    }

    QString storedWindow(const QString& deviceID)
    {
        const auto record = raw().find<AgentEnvelopeReplayRecord>(deviceID);
        return record ? record->sequencesJSON : QStringLiteral("<none>");
    }

    void plantWindow(const QString& deviceID, const QString& text)
    {
        ModelContext context = raw();
        context.insert(AgentEnvelopeReplayRecord(deviceID, text));
        context.save();
    }
};

TEST_F(DeviceStoreFixture, SavingADeviceAgainReplacesEveryFieldButTheId)
{
    store->saveDevice(device(QStringLiteral("dev_1"), now));
    AgentDevice second = device(QStringLiteral("dev_1"), now.addSecs(60), AgentDeviceStatus::revoked);
    second.name = QStringLiteral("Renamed");
    second.lastSeenAt.reset(); // an absent value clears the stored one
    second.refreshTokenHash = QStringLiteral("new-hash");
    store->saveDevice(second);

    reopen();
    EXPECT_EQ(raw().fetchCount<AgentDeviceRecord>(), 1);
    EXPECT_EQ(store->device(QStringLiteral("dev_1")), second);
    EXPECT_FALSE(store->device(QStringLiteral("dev_missing")).has_value());
}

TEST_F(DeviceStoreFixture, DevicesListLatestPairingFirstRevokedIncluded)
{
    EXPECT_TRUE(store->devices().isEmpty());
    store->saveDevice(device(QStringLiteral("dev_old"), now.addDays(-2)));
    store->saveDevice(device(QStringLiteral("dev_new"), now));
    store->saveDevice(device(QStringLiteral("dev_mid"), now.addDays(-1), AgentDeviceStatus::revoked));

    reopen();
    const QList<AgentDevice> listed = store->devices();
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0].id, QStringLiteral("dev_new"));
    EXPECT_EQ(listed[1].id, QStringLiteral("dev_mid"));
    EXPECT_EQ(listed[1].status, AgentDeviceStatus::revoked);
    EXPECT_EQ(listed[2].id, QStringLiteral("dev_old"));
}

TEST_F(DeviceStoreFixture, TouchMovesOnlyAnActiveDevicesLastSeenTime)
{
    const QDateTime paired = now.addDays(-1);
    store->saveDevice(device(QStringLiteral("dev_active"), paired));
    store->saveDevice(device(QStringLiteral("dev_revoked"), paired, AgentDeviceStatus::revoked));
    AgentDeviceRecord odd = device(QStringLiteral("dev_odd"), paired).toRecord();
    odd.statusRawValue = QStringLiteral("Active");
    {
        ModelContext context = raw();
        context.insert(odd);
        context.save();
    }

    // The request front's variant touches the same devices and says which ones are active.
    for (const bool withAnswer : {false, true}) {
        SCOPED_TRACE(withAnswer ? "touchActiveDevice" : "touchDevice");
        reopen();
        for (const char* id : {"dev_active", "dev_revoked", "dev_odd", "dev_missing"}) {
            if (withAnswer)
                EXPECT_EQ(store->touchActiveDevice(QString::fromLatin1(id)), QByteArray(id) == "dev_active") << id;
            else
                store->touchDevice(QString::fromLatin1(id));
        }

        reopen();
        EXPECT_EQ(store->device(QStringLiteral("dev_active"))->lastSeenAt, now);
        EXPECT_EQ(store->device(QStringLiteral("dev_revoked"))->lastSeenAt, paired);
        EXPECT_EQ(store->device(QStringLiteral("dev_odd"))->lastSeenAt, paired);
        EXPECT_EQ(store->device(QStringLiteral("dev_odd"))->status, AgentDeviceStatus::revoked);
        EXPECT_FALSE(store->device(QStringLiteral("dev_missing")).has_value());
        now = now.addSecs(120);
    }

    // A last-seen time that cannot be written does not make an active device inactive.
    failWrites();
    EXPECT_TRUE(store->touchActiveDevice(QStringLiteral("dev_active")));
    EXPECT_EQ(store->device(QStringLiteral("dev_active"))->lastSeenAt, now);
    healWrites();
}

// The request front reads a device once and then from memory; a change made through any other
// object over the same store (the desktop's revoke, a new pairing, a plain write) is seen by the
// very next request.
TEST_F(DeviceStoreFixture, ARequestSeesEveryChangeOfItsDeviceMadeThroughTheStore)
{
    const QString id = QStringLiteral("dev_1");
    store->saveDevice(device(id, now));
    AgentPersistence desktop(ModelContext(container), [this] { return now; });
    ASSERT_TRUE(store->touchActiveDevice(id));
    ASSERT_TRUE(store->touchActiveDevice(id));

    desktop.revokeDevice(id);
    EXPECT_FALSE(store->touchActiveDevice(id));

    desktop.saveDevice(device(id, now));
    EXPECT_TRUE(store->touchActiveDevice(id));

    AgentDeviceRecord revoked = device(id, now, AgentDeviceStatus::revoked).toRecord();
    ModelContext context = raw();
    context.insert(revoked);
    context.save();
    EXPECT_FALSE(store->touchActiveDevice(id));
    EXPECT_FALSE(store->touchActiveDevice(QStringLiteral("dev_missing")));
}

TEST_F(DeviceStoreFixture, LastSeenReachesTheStoreAtMostOncePerIntervalAndReadsAreExact)
{
    const QString id = QStringLiteral("dev_1");
    store->saveDevice(device(id, now.addDays(-1)));
    const auto stored = [&] { return raw().find<AgentDeviceRecord>(id)->lastSeenAt; };
    const QDateTime first = now;
    ASSERT_EQ(AgentPersistence::lastSeenStoreInterval, std::chrono::seconds(60));

    struct Step {
        const char* name;
        qint64 secondsLater;
        QDateTime expectedStored;
    };
    const Step steps[] = {
        {"first touch", 0, first},
        {"within the interval", 30, first},
        {"just under the interval", 29, first},
        {"interval reached", 1, first.addSecs(60)},
        {"within the next interval", 10, first.addSecs(60)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        now = now.addSecs(step.secondsLater);
        store->touchDevice(id);
        EXPECT_EQ(stored(), step.expectedStored);
        EXPECT_EQ(store->device(id)->lastSeenAt, now);
        EXPECT_EQ(store->devices().front().lastSeenAt, now);
    }

    // A failed write keeps the exact time for readers and the next touch writes it.
    failWrites();
    now = now.addSecs(120);
    EXPECT_THROW(store->touchDevice(id), ModelStoreError);
    EXPECT_EQ(store->device(id)->lastSeenAt, now);
    healWrites();
    now = now.addSecs(1);
    store->touchDevice(id);
    EXPECT_EQ(stored(), now);

    // The time not yet written is written when the store goes.
    now = now.addSecs(5);
    store->touchDevice(id);
    reopen();
    EXPECT_EQ(stored(), now);
}

TEST_F(DeviceStoreFixture, SavingADeviceReplacesItsKeptLastSeenAndRevokingWritesIt)
{
    const QString id = QStringLiteral("dev_1");
    store->saveDevice(device(id, now.addDays(-1)));
    store->touchDevice(id);
    now = now.addSecs(10);
    store->touchDevice(id);

    AgentDevice renamed = *store->device(id);
    renamed.lastSeenAt = now.addSecs(-5);
    store->saveDevice(renamed);
    EXPECT_EQ(store->device(id)->lastSeenAt, now.addSecs(-5));

    now = now.addSecs(10);
    store->touchDevice(id);
    store->revokeDevice(id);
    EXPECT_EQ(raw().find<AgentDeviceRecord>(id)->lastSeenAt, now);
    EXPECT_EQ(store->device(id)->status, AgentDeviceStatus::revoked);
}

TEST_F(DeviceStoreFixture, RevokingKeepsTheRestOfTheDeviceAndItsWindow)
{
    const AgentDevice active = device(QStringLiteral("dev_1"), now);
    store->saveDevice(active);
    ASSERT_TRUE(store->recordEnvelopeSequence(7, QStringLiteral("dev_1")));
    store->revokeDevice(QStringLiteral("dev_1"));
    store->revokeDevice(QStringLiteral("dev_missing"));

    reopen();
    AgentDevice expected = active;
    expected.status = AgentDeviceStatus::revoked;
    EXPECT_EQ(store->device(QStringLiteral("dev_1")), expected);
    EXPECT_EQ(storedWindow(QStringLiteral("dev_1")), QStringLiteral("[7]"));
    EXPECT_EQ(raw().fetchCount<AgentDeviceRecord>(), 1);
}

TEST_F(DeviceStoreFixture, EachDeviceUsesANumberOnceAndTheWindowSurvivesARestart)
{
    const QString phone = QStringLiteral("dev_phone");
    EXPECT_TRUE(store->recordEnvelopeSequence(5, phone));
    EXPECT_FALSE(store->recordEnvelopeSequence(5, phone));
    EXPECT_EQ(storedWindow(phone), QStringLiteral("[5]"));
    EXPECT_TRUE(store->recordEnvelopeSequence(5, QStringLiteral("dev_tablet")));

    // Acceptance order, not sorted, no spaces; the largest numbers are kept exactly.
    const quint64 largest = std::numeric_limits<quint64>::max();
    EXPECT_TRUE(store->recordEnvelopeSequence(3, phone));
    EXPECT_TRUE(store->recordEnvelopeSequence(largest, phone));
    EXPECT_TRUE(store->recordEnvelopeSequence(0, phone));
    EXPECT_TRUE(store->recordEnvelopeSequence(largest - 1, phone));

    reopen();
    EXPECT_EQ(storedWindow(phone), QStringLiteral("[5,3,18446744073709551615,0,18446744073709551614]"));
    EXPECT_FALSE(store->recordEnvelopeSequence(largest, phone));
    EXPECT_FALSE(store->recordEnvelopeSequence(0, phone));
    EXPECT_FALSE(store->recordEnvelopeSequence(5, phone));
}

// Without the lower bound, a captured request would be accepted again once 256 newer numbers
// had pushed it out of the window.
TEST_F(DeviceStoreFixture, AFullWindowRefusesNumbersThatHaveLeftIt)
{
    const QString phone = QStringLiteral("dev_phone");
    for (quint64 n = 1; n <= 300; ++n)
        ASSERT_TRUE(store->recordEnvelopeSequence(n, phone)) << n;

    reopen();
    const auto window = AgentEnvelopeReplayWindow::fromJSON(storedWindow(phone));
    ASSERT_EQ(window.sequences().size(), AgentEnvelopeReplayWindow::capacity);
    EXPECT_EQ(window.sequences().front(), 45u);
    EXPECT_EQ(window.sequences().back(), 300u);

    EXPECT_FALSE(store->recordEnvelopeSequence(1, phone));   // captured long ago
    EXPECT_FALSE(store->recordEnvelopeSequence(44, phone));  // just left the window
    EXPECT_FALSE(store->recordEnvelopeSequence(45, phone));  // still in it
    EXPECT_TRUE(store->recordEnvelopeSequence(301, phone));  // the phone counting on
    EXPECT_FALSE(store->recordEnvelopeSequence(45, phone));  // left it with 301
}

TEST_F(DeviceStoreFixture, ADamagedStoredWindowStartsOverWithTheNextNumber)
{
    const char* damaged[] = {"not json", "", "{\"a\":1}", "[1,\"2\"]", "[1.5]", "[-1]", "[18446744073709551616]",
                             "[1,]"};
    int n = 0;
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        const QString deviceID = QStringLiteral("dev_%1").arg(++n);
        plantWindow(deviceID, QString::fromUtf8(text));
        EXPECT_TRUE(store->recordEnvelopeSequence(1, deviceID));
        EXPECT_EQ(storedWindow(deviceID), QStringLiteral("[1]"));
    }
}

TEST_F(DeviceStoreFixture, AFailedSaveDoesNotRecordTheNumber)
{
    const QString phone = QStringLiteral("dev_phone");
    failWrites();
    EXPECT_THROW(store->recordEnvelopeSequence(9, phone), ModelStoreError);
    healWrites();
    EXPECT_TRUE(store->recordEnvelopeSequence(9, phone));
}

// The store keeps each window in memory once read and checks against that copy; the copy must
// never hold less than the store, whatever fails on the way.
TEST_F(DeviceStoreFixture, TheKeptWindowNeverHoldsLessThanTheStore)
{
    const QString phone = QStringLiteral("dev_phone");
    ASSERT_TRUE(store->recordEnvelopeSequence(1, phone));

    // A number whose save failed is not kept, and can pass once the store works again.
    failWrites();
    EXPECT_THROW(store->recordEnvelopeSequence(2, phone), ModelStoreError);
    healWrites();
    EXPECT_FALSE(store->recordEnvelopeSequence(1, phone));
    EXPECT_TRUE(store->recordEnvelopeSequence(2, phone));
    EXPECT_FALSE(store->recordEnvelopeSequence(2, phone));

    // Forgetting that fails leaves the stored numbers in force.
    failWrites();
    EXPECT_THROW(store->forgetEnvelopeSequences(phone), ModelStoreError);
    healWrites();
    EXPECT_FALSE(store->recordEnvelopeSequence(1, phone));
    EXPECT_FALSE(store->recordEnvelopeSequence(2, phone));

    // Forgetting that succeeds lets the device count from 1 again, once per number.
    store->forgetEnvelopeSequences(phone);
    EXPECT_EQ(storedWindow(phone), QStringLiteral("<none>"));
    EXPECT_TRUE(store->recordEnvelopeSequence(1, phone));
    EXPECT_FALSE(store->recordEnvelopeSequence(1, phone));

    // Every number passed is in the store, so a restart refuses it too.
    reopen();
    EXPECT_EQ(storedWindow(phone), QStringLiteral("[1]"));
    EXPECT_FALSE(store->recordEnvelopeSequence(1, phone));
    EXPECT_TRUE(store->recordEnvelopeSequence(2, phone));
}

} // namespace
