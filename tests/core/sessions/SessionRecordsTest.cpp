/*
 * Checks the session and replay records against the store: what a save under an already stored key
 * leaves behind, which values survive a save, and how a message turns into a record and back.
 * Store tests insert and save through one context, then read through another context on the same
 * container, so a check does not lean on what the writing context still holds. Conversion tests
 * skip the store where only the mapping matters. The helpers build fixed values with fixed UTC
 * times, so expected results can be written out by hand.
 */
#include "core/sessions/AgentEventSequenceRecord.h"
#include "core/sessions/AgentRealtimeEventRecord.h"
#include "core/sessions/AgentSessionMessageRecord.h"
#include "core/store/AgentEnvelopeReplayRecord.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelContext.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

// Session and sequence stay at s1 and 1 for each record built here, so a test that needs an order
// between two records must set sequence itself.
AgentSessionMessageRecord message(const QString& id, const QString& content)
{
    AgentSessionMessageRecord record;
    record.id = id;
    record.sessionID = QStringLiteral("s1");
    record.sequence = 1;
    record.role = QStringLiteral("assistant");
    record.kind = QStringLiteral("message");
    record.content = content;
    record.status = QStringLiteral("streaming");
    record.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    record.updatedAt = record.createdAt;
    return record;
}

AgentRealtimeEventRecord event(const QString& id, quint64 sequence)
{
    return AgentRealtimeEventRecord(id, sequence, QStringLiteral("2.0"),
                                    QDateTime::fromMSecsSinceEpoch(1'700'000'000'250, Qt::UTC),
                                    QStringLiteral("session.event"), QStringLiteral("{\"a\":1}"));
}

// Saving a second record with a stored key leaves one record, holding the second one's fields.
TEST(SessionRecordsTest, EachKeyHoldsOneRecord)
{
    // Each case pairs a writer with a reader that boils the fetched rows down to one line of text,
    // row count first, so four record types can share one loop.
    struct Case {
        const char* name;
        std::function<void(ModelContext&)> saveTwice;
        std::function<QString(ModelContext&)> readBack;
    };
    const Case cases[] = {
        {"message",
         [](ModelContext& c) {
             c.insert(message(QStringLiteral("m1"), QStringLiteral("Hel")));
             c.save();
             // The second record also gains an approval text, so the result shows an absent field
             // being filled as well as content going from Hel to Hello.
             AgentSessionMessageRecord updated = message(QStringLiteral("m1"), QStringLiteral("Hello"));
             updated.approvalJSON = QStringLiteral("{}");
             c.insert(updated);
             c.save();
         },
         [](ModelContext& c) {
             const auto rows = c.fetch<AgentSessionMessageRecord>();
             // Both texts go in through one arg call, so a percent sign in the content would not
             // be taken as the place for the approval.
             return QStringLiteral("%1 %2 %3").arg(rows.size()).arg(rows.front().content, *rows.front().approvalJSON);
         }},
        {"counter",
         [](ModelContext& c) {
             c.insert(AgentEventSequenceRecord(QStringLiteral("global"), 1));
             c.save();
             c.insert(AgentEventSequenceRecord(QStringLiteral("global"), 2));
             c.save();
         },
         [](ModelContext& c) {
             const auto rows = c.fetch<AgentEventSequenceRecord>();
             return QStringLiteral("%1 %2").arg(rows.size()).arg(rows.front().nextSequence);
         }},
        {"event",
         [](ModelContext& c) {
             c.insert(event(QStringLiteral("evt_1"), 1));
             c.save();
             c.insert(event(QStringLiteral("evt_1"), 7));
             c.save();
         },
         [](ModelContext& c) {
             const auto rows = c.fetch<AgentRealtimeEventRecord>();
             return QStringLiteral("%1 %2").arg(rows.size()).arg(rows.front().eventSequence);
         }},
        {"replay window",
         [](ModelContext& c) {
             c.insert(AgentEnvelopeReplayRecord(QStringLiteral("d1"), QStringLiteral("[]")));
             c.save();
             // The number is 2^64 - 1, the largest quint64. It fits because the sequences are kept
             // as text, while an event's eventSequence stops at the qint64 maximum.
             c.insert(AgentEnvelopeReplayRecord(QStringLiteral("d1"), QStringLiteral("[18446744073709551615]")));
             c.save();
         },
         [](ModelContext& c) {
             const auto rows = c.fetch<AgentEnvelopeReplayRecord>();
             return QStringLiteral("%1 %2").arg(rows.size()).arg(rows.front().sequencesJSON);
         }},
    };
    // Matched to the cases by position, so a case added or moved above needs the same change here.
    // The leading 1 is the row count; a second row would make it 2.
    const QString expected[] = {
        QStringLiteral("1 Hello {}"),
        QStringLiteral("1 2"),
        QStringLiteral("1 7"),
        QStringLiteral("1 [18446744073709551615]"),
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto container = makeModelContainer(true);
        ModelContext writer(container);
        cases[i].saveTwice(writer);
        ModelContext reader(container);
        EXPECT_EQ(cases[i].readBack(reader), expected[i]) << cases[i].name;
    }
}

TEST(SessionRecordsTest, MessageRecordKeepsEveryFieldAndAbsentTexts)
{
    auto container = makeModelContainer(true);
    ModelContext context(container);
    AgentSessionMessageRecord plain = message(QStringLiteral("m1"), QStringLiteral("plain"));
    // The 1.5 second gap makes the two times differ, so swapped fields would show, and its half
    // second would be lost if times were kept in whole seconds.
    plain.updatedAt = plain.createdAt.addMSecs(1500);
    AgentSessionMessageRecord rich = message(QStringLiteral("m2"), QString());
    rich.sequence = 2;
    rich.approvalJSON = QStringLiteral("{\"approvalId\":\"a\",\"availableDecisions\":[],\"kind\":\"command\"}");
    rich.changesJSON = QStringLiteral("{\"files\":[]}");
    context.insert(plain);
    context.insert(rich);
    context.save();

    // Both records belong to s1, so the filter keeps both, and the reverse sort puts m2 (sequence
    // 2) ahead of m1 (sequence 1) although m1 was inserted first.
    const auto rows = ModelContext(container).fetch<AgentSessionMessageRecord>(
        FetchDescriptor<AgentSessionMessageRecord>(StorePredicate::equal("sessionID", "s1"), {StoreSort::reverse("sequence")}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, QStringLiteral("m2"));
    EXPECT_EQ(rows[0].approvalJSON, rich.approvalJSON);
    EXPECT_EQ(rows[0].changesJSON, rich.changesJSON);
    EXPECT_EQ(rows[1].id, QStringLiteral("m1"));
    // A text that was never set must come back without a value. An empty string would fail here,
    // because it counts as a value.
    EXPECT_FALSE(rows[1].approvalJSON);
    EXPECT_FALSE(rows[1].changesJSON);
    EXPECT_EQ(rows[1].role, plain.role);
    EXPECT_EQ(rows[1].kind, plain.kind);
    EXPECT_EQ(rows[1].status, plain.status);
    EXPECT_EQ(rows[1].createdAt, plain.createdAt);
    EXPECT_EQ(rows[1].updatedAt, plain.updatedAt);
}

TEST(SessionRecordsTest, EventRecordCarriesTheStamp)
{
    // Ends in 456 milliseconds, which the stored time has to keep for the comparison below to
    // hold.
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1'700'000'123'456, Qt::UTC);
    struct Case {
        const char* name;
        quint64 sequence;
        qint64 stored;
    };
    // The sequence is unsigned but the stored number is signed, so larger values stop at the
    // qint64 maximum: 18446744073709551615 is stored as 9223372036854775807. A plain cast would
    // give -1 and place that event below sequence 1.
    const Case cases[] = {
        {"first", 1, 1},
        {"largest stored form", quint64(std::numeric_limits<qint64>::max()), std::numeric_limits<qint64>::max()},
        {"beyond the stored form", std::numeric_limits<quint64>::max(), std::numeric_limits<qint64>::max()},
    };
    for (const Case& c : cases) {
        auto container = makeModelContainer(true);
        ModelContext context(container);
        context.insert(AgentRealtimeEventRecord(QStringLiteral("evt_0f1e"), c.sequence, QStringLiteral("2.0"), time,
                                                QStringLiteral("session.message"), QStringLiteral("{\"x\":\"\\/\"}")));
        context.save();
        const auto stored = ModelContext(container).find<AgentRealtimeEventRecord>("evt_0f1e");
        ASSERT_TRUE(stored) << c.name;
        EXPECT_EQ(stored->eventSequence, c.stored) << c.name;
        EXPECT_EQ(stored->createdAt, time) << c.name;
        EXPECT_EQ(stored->protocolVersion, QStringLiteral("2.0")) << c.name;
        EXPECT_EQ(stored->eventType, QStringLiteral("session.message")) << c.name;
        EXPECT_EQ(stored->payloadJSON, QStringLiteral("{\"x\":\"\\/\"}")) << c.name;
    }
}

TEST(SessionRecordsTest, NewReplayWindowIsEmpty)
{
    // A new record starts with an empty JSON array, not an empty text, so the field holds valid
    // JSON before a sequence is recorded.
    EXPECT_EQ(AgentEnvelopeReplayRecord().sequencesJSON, QStringLiteral("[]"));
}

} // namespace

namespace {

AgentSessionMessage sessionMessage()
{
    AgentSessionMessage message;
    message.id = QStringLiteral("m1");
    message.sessionID = QStringLiteral("s1");
    message.sequence = 4;
    message.role = QStringLiteral("assistant");
    message.kind = QStringLiteral("approval");
    message.content = QStringLiteral("Run tests?");
    message.status = QStringLiteral("pending");
    message.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    message.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'009, Qt::UTC);
    return message;
}

// Leaves the optional fields absent, so its JSON has three keys; callers add the optional ones
// they want to test.
AgentSessionApproval minimalApproval()
{
    AgentSessionApproval approval;
    approval.approvalID = QStringLiteral("a1");
    approval.kind = QStringLiteral("command");
    approval.availableDecisions = {QStringLiteral("accept"), QStringLiteral("decline")};
    return approval;
}

TEST(SessionRecordsTest, MessageRoundTripsThroughTheStore)
{
    AgentSessionMessage plain = sessionMessage();
    AgentSessionMessage full = sessionMessage();
    // The second message needs its own id, because a record saved under m1 would take the place of
    // the first and leave one row.
    full.id = QStringLiteral("m2");
    full.approval = minimalApproval();
    full.approval->command = QStringLiteral("make test");
    full.approval->resolvedDecision = QStringLiteral("accept");
    AgentSessionChangedFile file;
    file.path = QStringLiteral("src/a/b.cpp");
    file.additions = 3;
    full.changes = AgentSessionChanges{{file}, QStringLiteral("diff --git")};

    const AgentSessionMessageRecord plainRecord = AgentSessionMessageRecord::fromMessage(plain);
    EXPECT_FALSE(plainRecord.approvalJSON);
    EXPECT_FALSE(plainRecord.changesJSON);

    auto container = makeModelContainer(true);
    ModelContext context(container);
    context.insert(plainRecord);
    context.insert(AgentSessionMessageRecord::fromMessage(full));
    context.save();
    // No sort is given and both messages have sequence 4, so the checks below count on m1 coming
    // back before m2.
    const auto rows = ModelContext(container).fetch<AgentSessionMessageRecord>();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].message(), plain);
    EXPECT_EQ(rows[1].message(), full);
}

TEST(SessionRecordsTest, ApprovalIsStoredAsSortedJSONText)
{
    // Keys are written in alphabetical order and absent fields are left out, so equal approvals
    // give equal text.
    AgentSessionMessage message = sessionMessage();
    message.approval = minimalApproval();
    EXPECT_EQ(AgentSessionMessageRecord::fromMessage(message).approvalJSON,
              QStringLiteral("{\"approvalId\":\"a1\",\"availableDecisions\":[\"accept\",\"decline\"],\"kind\":\"command\"}"));
}

TEST(SessionRecordsTest, UnreadableTextsReadBackAsAbsent)
{
    // Each text fails both as an approval and as changes: required keys missing, JSON cut off, an
    // array or null in place of an object, no text at all, and an id of the wrong type.
    const std::optional<QString> texts[] = {
        QStringLiteral("{}"),
        QStringLiteral("{\"approvalId\":\"a1\",\"kind\":"),
        QStringLiteral("[]"),
        QStringLiteral("null"),
        QStringLiteral(""),
        QStringLiteral("{\"approvalId\":1,\"availableDecisions\":[],\"kind\":\"command\"}"),
    };
    for (const std::optional<QString>& text : texts) {
        const AgentSessionMessageRecord record(sessionMessage(), text, text);
        const AgentSessionMessage back = record.message();
        EXPECT_FALSE(back.approval) << text->toStdString();
        EXPECT_FALSE(back.changes) << text->toStdString();
        // A text that cannot be decoded costs only its own field. message() must not throw, and
        // the other fields have to match the message the record was built from.
        EXPECT_EQ(back, sessionMessage()) << text->toStdString();
    }
}

} // namespace
