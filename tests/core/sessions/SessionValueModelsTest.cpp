/*
 * Pins the JSON form of the session values and of the general JSONValue type. Values go through
 * toJSON and writeJSON to bytes, and back through parseJSON and fromJSON, so the tests cover both
 * the exact text written and what is accepted when reading. Required fields must be present with
 * the right type, while optional ones are left out when absent and may be null when read. Failures
 * are checked by kind and by the path of the key at fault, since callers can see both on the
 * thrown error.
 */
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONValue.h"
#include "core/json/JSONWriter.h"
#include "core/sessions/AgentSessionApproval.h"
#include "core/sessions/AgentSessionChangedFile.h"
#include "core/sessions/AgentSessionChanges.h"
#include "core/sessions/AgentSessionMessage.h"
#include "core/sessions/AgentSessionMessagePage.h"
#include "core/sessions/AgentSessionRealtimeEvent.h"
#include "core/sessions/AgentSessionSendResult.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The two times are 60 seconds apart, so they write as 22:13:20Z and 22:14:20Z and a mix-up of the
// two fields would show in the bytes.
const QDateTime created = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
const QDateTime updated = QDateTime::fromSecsSinceEpoch(1700000060, Qt::UTC);

// The slash in the content is there on purpose: the writer escapes it, so it appears as \/ in the
// expected bytes.
AgentSessionMessage plainMessage()
{
    return AgentSessionMessage{QStringLiteral("msg-1"), QStringLiteral("ses-1"), 7, QStringLiteral("assistant"),
                               QStringLiteral("message"), QStringLiteral("see /tmp"), QStringLiteral("completed"),
                               created, updated, std::nullopt, std::nullopt};
}

// Mixes present and absent optionals at each level. The first file has a count of 0 and the second
// has no counts, so a round trip that confused zero with absent would fail.
AgentSessionMessage fullMessage()
{
    AgentSessionMessage message = plainMessage();
    message.kind = QStringLiteral("approval");
    message.approval = AgentSessionApproval{QStringLiteral("apr-1"),
                                            QStringLiteral("command"),
                                            QStringLiteral("rm -rf build"),
                                            QStringLiteral("/work"),
                                            QStringLiteral("Run command"),
                                            std::nullopt,
                                            {QStringLiteral("accept"), QStringLiteral("decline")},
                                            QStringLiteral("accept")};
    message.changes = AgentSessionChanges{
        {AgentSessionChangedFile{QStringLiteral("a.txt"), QStringLiteral("modified"), 3, 0, QStringLiteral("+x")},
         AgentSessionChangedFile{QStringLiteral("b.txt"), std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        QStringLiteral("diff --git")};
    return message;
}

// Reads the text as T, expecting the decode to fail with the given kind at the given key.
template <typename T>
void expectDecodeFailure(const char* name, const char* json, JSONDecodeError::Kind kind, const char* key)
{
    // Parsing is inside the try as well, so a malformed text would be judged by the same kind and
    // key checks. A decode that succeeds is reported as a failure instead of passing unnoticed.
    try {
        T::fromJSON(parseJSON(json));
        ADD_FAILURE() << name << ": decoded";
    } catch (const JSONDecodeError& error) {
        EXPECT_EQ(error.kind, kind) << name << ": " << error.what();
        EXPECT_EQ(error.key, QString::fromUtf8(key)) << name;
    }
}

TEST(SessionValueModels, MessageWithoutApprovalOrChangesWritesNineSortedKeys)
{
    EXPECT_EQ(writeJSON(plainMessage().toJSON()),
              QByteArray(R"({"content":"see \/tmp","createdAt":"2023-11-14T22:13:20Z","id":"msg-1","kind":"message",)"
                         R"("role":"assistant","sequence":7,"sessionId":"ses-1","status":"completed",)"
                         R"("updatedAt":"2023-11-14T22:14:20Z"})"));
}

// The bytes the realtime log cuts a streamed text out of are the writer's own, and the range
// it is given is exactly the content's escaped text.
TEST(SessionValueModels, TheMessageWrittenWithItsContentsPlaceIsTheWritersBytes)
{
    AgentSessionMessage empty = plainMessage();
    empty.content.clear();
    AgentSessionMessage escaped = fullMessage();
    // Covers a quote, slash, backslash, named and unnamed control characters, a two-byte letter
    // and a character that takes two UTF-16 units, so a range counted in QString units instead of
    // written bytes would miss.
    escaped.content = QStringLiteral("\"quoted\" a/b \\ \n\t\u0001 \u00e9\U0001F600");
    for (const AgentSessionMessage& message : {plainMessage(), fullMessage(), empty, escaped}) {
        SCOPED_TRACE(message.content.toStdString());
        const AgentSessionMessage::WrittenJSON written = message.writtenJSON();
        EXPECT_EQ(written.json, writeJSON(message.toJSON()));
        QByteArray content;
        appendJSONString(message.content, content);
        // The range leaves out the quotes while appendJSONString writes them, so it is widened by
        // one on each side. For "see /tmp" the escaped text fills bytes 12 to 21, end excluded,
        // and mid(11, 11) takes its 9 bytes plus two quotes. With empty content both ends are
        // equal and the result is just the two quotes.
        EXPECT_EQ(written.json.mid(written.contentBegin - 1, written.contentEnd - written.contentBegin + 2), content);
    }
}

TEST(SessionValueModels, ApprovalWithOnlyRequiredFieldsWritesThreeKeys)
{
    // The decisions list is required, so it is written even when empty; the absent optionals get
    // no key.
    const AgentSessionApproval approval{QStringLiteral("apr-2"), QStringLiteral("patch"), {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(writeJSON(approval.toJSON()), QByteArray(R"({"approvalId":"apr-2","availableDecisions":[],"kind":"patch"})"));
}

TEST(SessionValueModels, EveryValueSurvivesARoundTrip)
{
    const AgentSessionMessage message = fullMessage();
    EXPECT_EQ(AgentSessionMessage::fromJSON(parseJSON(writeJSON(message.toJSON()))), message);
    EXPECT_EQ(AgentSessionMessage::fromJSON(parseJSON(writeJSON(plainMessage().toJSON()))), plainMessage());

    // Types without equality are compared by their written bytes.
    const AgentSessionMessagePage page{{plainMessage(), message}, 40, 2};
    const QByteArray pageBytes = writeJSON(page.toJSON());
    EXPECT_EQ(writeJSON(AgentSessionMessagePage::fromJSON(parseJSON(pageBytes)).toJSON()), pageBytes);

    const AgentSessionSendResult result{QStringLiteral("ses-1"), true, false, -9};
    EXPECT_EQ(writeJSON(result.toJSON()),
              QByteArray(R"({"accepted":true,"deliveredToProvider":false,"providerExitCode":-9,"sessionId":"ses-1"})"));
    EXPECT_EQ(AgentSessionSendResult::fromJSON(result.toJSON()).providerExitCode, -9);

    // Each of the 23 fields is set. One left out by toJSON would lower the key count below, and
    // one left out by fromJSON would be missing from the second writing.
    AgentSessionRealtimeEvent event;
    event.kind = QStringLiteral("item_completed");
    event.sessionID = QStringLiteral("ses-1");
    event.projectID = QStringLiteral("prj");
    event.providerSessionID = QStringLiteral("thr");
    event.turnID = QStringLiteral("turn");
    event.itemID = QStringLiteral("item");
    event.itemType = QStringLiteral("commandExecution");
    event.toolKind = QStringLiteral("shell");
    event.approvalID = QStringLiteral("apr");
    event.approvalKind = QStringLiteral("command");
    event.command = QStringLiteral("ls");
    event.cwd = QStringLiteral("/");
    event.title = QStringLiteral("t");
    event.availableDecisions = QStringList{QStringLiteral("accept")};
    event.decision = QStringLiteral("accept");
    event.content = QStringLiteral("c");
    event.delta = QStringLiteral("d");
    // A present false must be written and read as false, not treated as absent.
    event.snapshot = false;
    event.ok = true;
    event.message = QStringLiteral("m");
    event.stream = QStringLiteral("stdout");
    // The null inside the nested array is a value of its own and has to survive, unlike a null
    // given for an optional field.
    event.item = QMap<QString, JSONValue>{
        {QStringLiteral("nested"), JSONValue::array({JSONValue::number(1.5), JSONValue::null(),
                                                     JSONValue::object({{QStringLiteral("k"), JSONValue::boolean(true)}})})},
        {QStringLiteral("text"), JSONValue::string(QStringLiteral("x"))}};
    event.createdAt = created;
    const QByteArray eventBytes = writeJSON(event.toJSON());
    EXPECT_EQ(parseJSON(eventBytes).toObject().size(), 23);
    const AgentSessionRealtimeEvent decoded = AgentSessionRealtimeEvent::fromJSON(parseJSON(eventBytes));
    EXPECT_EQ(writeJSON(decoded.toJSON()), eventBytes);
    EXPECT_EQ(decoded.item, event.item);
}

TEST(SessionValueModels, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent)
{
    const AgentSessionMessagePage emptyPage{{}, std::nullopt, std::nullopt};
    EXPECT_EQ(writeJSON(emptyPage.toJSON()), QByteArray(R"({"messages":[]})"));
    // With no exit code only the three required keys remain.
    const AgentSessionSendResult result{QStringLiteral("s"), true, true, std::nullopt};
    EXPECT_EQ(result.toJSON().size(), 3);

    // Null for an optional field reads the same as a missing key, and a key the type does not know
    // is ignored.
    QJsonObject withNulls = plainMessage().toJSON();
    withNulls.insert(QStringLiteral("approval"), QJsonValue::Null);
    withNulls.insert(QStringLiteral("changes"), QJsonValue::Null);
    withNulls.insert(QStringLiteral("unknownKey"), 42);
    EXPECT_EQ(AgentSessionMessage::fromJSON(withNulls), plainMessage());

    const AgentSessionChangedFile file = AgentSessionChangedFile::fromJSON(parseJSON(R"({"path":"x","additions":null})"));
    EXPECT_EQ(file, (AgentSessionChangedFile{QStringLiteral("x"), {}, {}, {}, {}}));
    EXPECT_FALSE(file.additions.has_value());

    const AgentSessionRealtimeEvent minimal = AgentSessionRealtimeEvent::fromJSON(
        parseJSON(R"({"kind":"turn_completed","sessionId":"s","createdAt":"2023-11-14T22:13:20Z","item":null})"));
    EXPECT_EQ(minimal.createdAt, created);
    // Each operand tests whether an optional holds a value, not what it holds, so an ok that was
    // present but false would also fail here.
    EXPECT_FALSE(minimal.item || minimal.ok || minimal.snapshot || minimal.availableDecisions || minimal.projectID);
    EXPECT_EQ(minimal.toJSON().keys(), (QStringList{"createdAt", "kind", "sessionId"}));
}

TEST(SessionValueModels, AMissingOrMistypedRequiredFieldFailsTheWholeValue)
{
    using Kind = JSONDecodeError::Kind;
    // Each helper below parses this text afresh and makes a single edit, so a case can fail only
    // because of that edit.
    const QByteArray good = writeJSON(plainMessage().toJSON());
    auto without = [&](const char* key) {
        QJsonObject object = parseJSON(good).toObject();
        object.remove(QLatin1String(key));
        return writeJSON(object);
    };
    auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject object = parseJSON(good).toObject();
        object.insert(QLatin1String(key), value);
        return writeJSON(object);
    };
    // Replacing the brace is enough to add a first key, because this message has no nested object
    // and so just one opening brace. The result has sessionID but no sessionId, which shows that
    // keys are matched by exact case.
    QByteArray capitalD = without("sessionId");
    capitalD.replace("{", R"({"sessionID":"ses-1",)");

    struct Case {
        const char* name;
        QByteArray json;
        Kind kind;
        const char* key;
    };
    // A missing key gives keyNotFound, null for a required field gives valueNotFound, and a value
    // of the wrong form gives typeMismatch. The number 9223372036854775808 is 2^63, one above the
    // qint64 maximum, and is put in as text because a QJsonValue has no integer that large. Paths
    // join nested keys with dots and count from zero, so files[1] is the second file. When the
    // whole value is not an object the key is empty.
    const Case messageCases[] = {
        {"no updatedAt", without("updatedAt"), Kind::keyNotFound, "updatedAt"},
        {"sessionID instead of sessionId", capitalD, Kind::keyNotFound, "sessionId"},
        {"required null", with("content", QJsonValue::Null), Kind::valueNotFound, "content"},
        {"sequence as text", with("sequence", QStringLiteral("7")), Kind::typeMismatch, "sequence"},
        {"sequence with a fraction", with("sequence", 7.5), Kind::typeMismatch, "sequence"},
        {"sequence beyond 64 bits", QByteArray(good).replace("\"sequence\":7", "\"sequence\":9223372036854775808"),
         Kind::typeMismatch, "sequence"},
        {"content as number", with("content", 1), Kind::typeMismatch, "content"},
        {"date with a fraction", with("createdAt", QStringLiteral("2023-11-14T22:13:20.5Z")), Kind::typeMismatch,
         "createdAt"},
        {"date without zone", with("createdAt", QStringLiteral("2023-11-14T22:13:20")), Kind::typeMismatch,
         "createdAt"},
        {"approval without decisions", with("approval", QJsonObject{{"approvalId", "a"}, {"kind", "k"}}),
         Kind::keyNotFound, "approval.availableDecisions"},
        {"changes file without path",
         with("changes", QJsonObject{{"diff", ""}, {"files", QJsonArray{QJsonObject{{"path", "a"}}, QJsonObject()}}}),
         Kind::keyNotFound, "changes.files[1].path"},
        {"approval that is not an object", with("approval", QStringLiteral("{}")), Kind::typeMismatch, "approval"},
        {"not an object", "[]", Kind::typeMismatch, ""},
    };
    for (const Case& c : messageCases)
        expectDecodeFailure<AgentSessionMessage>(c.name, c.json.constData(), c.kind, c.key);

    expectDecodeFailure<AgentSessionSendResult>("send result with sessionID",
                                                R"({"sessionID":"s","accepted":true,"deliveredToProvider":true})",
                                                Kind::keyNotFound, "sessionId");
    // Numbers do not stand in for booleans, so 1 is refused where true would be taken.
    expectDecodeFailure<AgentSessionSendResult>("accepted as number",
                                                R"({"sessionId":"s","accepted":1,"deliveredToProvider":true})",
                                                Kind::typeMismatch, "accepted");
    expectDecodeFailure<AgentSessionApproval>("decision that is not text",
                                              R"({"approvalId":"a","kind":"k","availableDecisions":["x",2]})",
                                              Kind::typeMismatch, "availableDecisions[1]");
    expectDecodeFailure<AgentSessionRealtimeEvent>("item that is not an object",
                                                   R"({"kind":"k","sessionId":"s","createdAt":"2023-11-14T22:13:20Z","item":[1]})",
                                                   Kind::typeMismatch, "item");
    expectDecodeFailure<AgentSessionMessagePage>("page without messages", R"({"nextCursor":1})", Kind::keyNotFound,
                                                 "messages");
    // An empty list satisfies the required field; only leaving the key out, as in the approval
    // case above, is an error.
    EXPECT_NO_THROW(AgentSessionApproval::fromJSON(parseJSON(R"({"approvalId":"a","kind":"k","availableDecisions":[]})")));
}

TEST(JSONValue, EveryJSONValueLandsInItsOwnCase)
{
    using Case = JSONValue::Case;
    struct Row {
        const char* json;
        JSONValue expected;
    };
    // Object keys are already sorted and no spaces are used, so each text can also serve as the
    // expected output. The number 1.0 writes back as 1.
    const Row rows[] = {
        {"true", JSONValue::boolean(true)},
        {"1", JSONValue::number(1.0)},
        {"\"1\"", JSONValue::string(QStringLiteral("1"))},
        {"null", JSONValue::null()},
        {"{}", JSONValue::object({})},
        {"[]", JSONValue::array({})},
        {R"({"a":[false,{"b":null}],"c":"d"})",
         JSONValue::object({{QStringLiteral("a"),
                             JSONValue::array({JSONValue::boolean(false),
                                               JSONValue::object({{QStringLiteral("b"), JSONValue::null()}})})},
                            {QStringLiteral("c"), JSONValue::string(QStringLiteral("d"))}})},
    };
    for (const Row& row : rows) {
        const JSONValue value = JSONValue::fromJSON(parseJSON(row.json));
        EXPECT_EQ(value, row.expected) << row.json;
        EXPECT_EQ(writeJSON(value.toJSON()), QByteArray(row.json)) << row.json;
    }
    EXPECT_EQ(JSONValue::fromJSON(parseJSON("1")).valueCase(), Case::number);
    EXPECT_NE(JSONValue::number(1), JSONValue::string(QStringLiteral("1")));
    EXPECT_NE(JSONValue::boolean(true), JSONValue::number(1));
}

TEST(JSONValue, LargeIntegersBecomeTheNearestDouble)
{
    // The number is 2^53 + 1, halfway between the doubles ending in 992 and 994. The tie goes to
    // the even one, 992, and that is also what gets written back.
    const JSONValue value = JSONValue::fromJSON(parseJSON("9007199254740993"));
    EXPECT_EQ(value.valueCase(), JSONValue::Case::number);
    EXPECT_EQ(value.toNumber(), 9007199254740992.0);
    EXPECT_EQ(writeJSON(value.toJSON()), QByteArray("9007199254740992"));
}

TEST(JSONValue, ObjectsCompareAsMapsAndNonFiniteNumbersRefuseToWrite)
{
    // Key order does not matter between objects, but element order does between arrays.
    EXPECT_EQ(JSONValue::fromJSON(parseJSON(R"({"a":1,"b":[1,2]})")),
              JSONValue::fromJSON(parseJSON(R"({"b":[1,2],"a":1})")));
    EXPECT_NE(JSONValue::fromJSON(parseJSON("[1,2]")), JSONValue::fromJSON(parseJSON("[2,1]")));
    // JSON has no form for NaN, so the writer throws even when the number sits inside an array.
    EXPECT_THROW(writeJSON(JSONValue::array({JSONValue::number(std::nan(""))}).toJSON()), JSONWriteError);
}

TEST(JSONValue, ParseRefusesWhatIsNotOneJSONValue)
{
    // A bare value such as 1 is valid, yet two values are not. Wrapping the text in brackets to
    // parse it would turn "1,2" into the valid array [1,2], and "1][2" into [1][2], so both guard
    // against that shortcut.
    for (const char* text : {"", "1,2", "{", "1][2", "nul"})
        EXPECT_THROW(parseJSON(text), JSONDecodeError) << text;
}

} // namespace
