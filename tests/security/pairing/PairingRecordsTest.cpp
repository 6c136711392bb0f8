/*
 * Checks how pairing requests, paired devices and approval errors turn into stored records, JSON
 * and display text, and back again. Two builders supply records whose fields are fixed except for
 * the status text, so a changed result can be traced to that text. The tests pin down two ways of
 * reading a status: a stored record with an unknown text still loads, with a fallback status,
 * while JSON with an unknown value throws. No store or clock is involved, so the tests do not
 * depend on each other.
 */
#include "core/json/JSONDecodeError.h"
#include "core/text/Localisation.h"
#include "security/devices/AgentDevice.h"
#include "security/pairing/AgentPairingApprovalError.h"
#include "security/pairing/AgentPairingRequest.h"

#include <QJsonValue>

#include <gtest/gtest.h>

namespace {

AgentPairingRequestRecord pairingRecord(const QString& statusText)
{
    // A fixed UTC instant keeps the records identical from run to run, whatever the machine's
    // clock or time zone.
    const QDateTime created = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000, Qt::UTC);
    // Values are matched by position and the first nine are all strings, so two swapped entries
    // would still compile. The request expires 300 seconds after it was created.
    return AgentPairingRequestRecord{QStringLiteral("pair_1"), QStringLiteral("Pixel"), QStringLiteral("android"),
                                     QStringLiteral("2.1.0"),  QStringLiteral("sk"),    QStringLiteral("ka"),
                                     QStringLiteral("cc"),     QStringLiteral("000042"), statusText,
                                     created,                  created.addSecs(300),     std::nullopt};
}

AgentDeviceRecord deviceRecord(const QString& statusText)
{
    return AgentDeviceRecord{QStringLiteral("dev_1"),
                             QStringLiteral("Pixel"),
                             QStringLiteral("android"),
                             QStringLiteral("sk"),
                             QStringLiteral("ka"),
                             statusText,
                             QDateTime::fromMSecsSinceEpoch(1'760'000'000'000, Qt::UTC),
                             std::nullopt,
                             QStringLiteral("ab")};
}

// A stored text that is no status must never let a request be approved or a device in.
TEST(PairingRecordsTest, StoredStatusTextsMapWithTheirFallbacks)
{
    struct PairingCase {
        const char* text;
        AgentPairingStatus expected;
    };
    // Matching is exact: a capital letter, a leading space, the spelling with one l and an empty
    // text all read as expired, a status that can no longer be approved.
    const PairingCase pairingCases[] = {
        {"pending", AgentPairingStatus::pending},     {"approved", AgentPairingStatus::approved},
        {"rejected", AgentPairingStatus::rejected},   {"expired", AgentPairingStatus::expired},
        {"superseded", AgentPairingStatus::superseded}, {"cancelled", AgentPairingStatus::cancelled},
        {"completed", AgentPairingStatus::completed}, {"Pending", AgentPairingStatus::expired},
        {"", AgentPairingStatus::expired},            {" pending", AgentPairingStatus::expired},
        {"canceled", AgentPairingStatus::expired},
    };
    for (const PairingCase& c : pairingCases) {
        const AgentPairingRequest request = AgentPairingRequest::fromRecord(pairingRecord(QString::fromUtf8(c.text)));
        EXPECT_EQ(request.status, c.expected) << '"' << c.text << '"';
        // The code is text, not a number: read as a number, 000042 would become 42 and lose its
        // leading zeros.
        EXPECT_EQ(request.shortCode, QStringLiteral("000042"));
    }

    struct DeviceCase {
        const char* text;
        AgentDeviceStatus expected;
    };
    // Here the fallback is revoked, and neither case nor a trailing space is forgiven.
    const DeviceCase deviceCases[] = {
        {"active", AgentDeviceStatus::active},   {"revoked", AgentDeviceStatus::revoked},
        {"ACTIVE", AgentDeviceStatus::revoked},  {"Active", AgentDeviceStatus::revoked},
        {"", AgentDeviceStatus::revoked},        {"active ", AgentDeviceStatus::revoked},
    };
    for (const DeviceCase& c : deviceCases)
        EXPECT_EQ(AgentDevice::fromRecord(deviceRecord(QString::fromUtf8(c.text))).status, c.expected)
            << '"' << c.text << '"';
}

TEST(PairingRecordsTest, StatusesTravelAsTheirExactRawText)
{
    EXPECT_EQ(toJSON(AgentPairingStatus::superseded), QJsonValue(QStringLiteral("superseded")));
    EXPECT_EQ(pairingStatusFromJSON(QJsonValue(QStringLiteral("superseded"))), AgentPairingStatus::superseded);
    EXPECT_EQ(toJSON(AgentDeviceStatus::revoked), QJsonValue(QStringLiteral("revoked")));
    EXPECT_EQ(deviceStatusFromJSON(QJsonValue(QStringLiteral("active"))), AgentDeviceStatus::active);

    // Wrong case, empty text, a number and null are all refused. Nothing falls back here, unlike a
    // stored "Pending", which loads as expired.
    const QJsonValue refused[] = {QJsonValue(QStringLiteral("Superseded")), QJsonValue(QStringLiteral("")),
                                  QJsonValue(3), QJsonValue(QJsonValue::Null)};
    for (const QJsonValue& value : refused)
        EXPECT_THROW(pairingStatusFromJSON(value), JSONDecodeError);
    EXPECT_THROW(deviceStatusFromJSON(QJsonValue(QStringLiteral("Active"))), JSONDecodeError);
    // The raw lookup neither throws nor falls back; an unknown text gives an empty optional, which
    // leaves the choice to the caller.
    EXPECT_FALSE(pairingStatusFromRawValue(QStringLiteral("COMPLETED")).has_value());
}

TEST(PairingRecordsTest, ValuesAreEqualOnlyWhenEveryFieldIs)
{
    const AgentPairingRequest request = AgentPairingRequest::fromRecord(pairingRecord(QStringLiteral("pending")));
    AgentPairingRequest later = request;
    // One millisecond is the smallest step a QDateTime holds, so equality must compare the expiry
    // in full.
    later.expiresAt = later.expiresAt.addMSecs(1);
    EXPECT_EQ(request, AgentPairingRequest::fromRecord(request.toRecord()));
    EXPECT_NE(request, later);

    const AgentDevice device = AgentDevice::fromRecord(deviceRecord(QStringLiteral("active")));
    AgentDevice seen = device;
    seen.lastSeenAt = device.pairedAt;
    EXPECT_NE(device, seen);
    EXPECT_EQ(device, AgentDevice::fromRecord(device.toRecord()));
    // Together with the line above, this covers the round trip both without and with a last-seen
    // time.
    EXPECT_EQ(seen, AgentDevice::fromRecord(seen.toRecord()));
}

// The desktop shows the description in the chosen language; replies and logs use the English text.
TEST(PairingRecordsTest, ApprovalErrorsHaveEnglishAndChineseTexts)
{
    // Naming the locale makes the Chinese lookup independent of the language set on the machine.
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
    struct Case {
        AgentPairingApprovalError error;
        const char* key;
        const char* english;
    };
    const Case cases[] = {
        {AgentPairingApprovalError::invalidCode(), "agent.connection.invalidCode", "The pairing code is incorrect."},
        {AgentPairingApprovalError::unavailable(), "agent.connection.approvalUnavailable",
         "This pairing request is no longer available."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(AgentPairingApprovalError::key(c.error.kind), QString::fromLatin1(c.key));
        EXPECT_EQ(c.error.message(), QString::fromUtf8(c.english));
        const QString chineseText = localizedString(QString::fromLatin1(c.key), chinese);
        // Text equal to the key would mean an untranslated entry, and text equal to the English
        // message would mean the same.
        EXPECT_NE(chineseText, QString::fromLatin1(c.key));
        EXPECT_NE(chineseText, c.error.message());
        // No locale is passed on either side, so this holds in whichever language the test runs.
        EXPECT_EQ(c.error.localizedDescription(), localizedString(QString::fromLatin1(c.key)));
    }
    EXPECT_EQ(AgentPairingApprovalError::invalidCode(), AgentPairingApprovalError::invalidCode());
    EXPECT_FALSE(AgentPairingApprovalError::invalidCode() == AgentPairingApprovalError::unavailable());
}

} // namespace
