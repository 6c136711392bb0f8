/*
 * Checks, table by table, how the text of a Codex session file turns into records and what each
 * record then gives: a chat message, a set of applied file changes, or nothing. The stages are
 * tested apart: historyRecords splits text into JSON objects, historyMessage and patchChanges each
 * take one such object, which object() parses from the row, and isVisibleHistoryText judges plain
 * text. The tests share just a fixed time and two helpers and read no files, so they can run in
 * any order. A new rule is covered by adding a row, whose name or text labels the failure.
 */
#include "support/TestSupport.h"

#include "codex/history/CodexHistoryRecords.h"
#include "core/text/VisibleHistoryText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <optional>

namespace codex_history_records_test {

// 2027-01-15 08:00:00 UTC, handed to historyMessage as the time of reading. It differs from every
// time written in the rows, so a message carrying it must have fallen back to it rather than
// parsed one.
const QDateTime readingTime = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

QJsonObject object(const char* json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A row with broken JSON is therefore reported with its text, and the test goes on with the
    // empty object that a null document gives.
    EXPECT_TRUE(document.isObject()) << json;
    return document.object();
}

// Each record's "type" (or "-" when it has none), in order.
QStringList typesOf(const QList<QJsonObject>& records)
{
    QStringList types;
    // The default also stands in for a "type" that is not a string, so such a record still takes
    // its place in the list and the count stays right.
    for (const QJsonObject& record : records)
        types.append(record.value(QLatin1StringView("type")).toString(QStringLiteral("-")));
    return types;
}

// Only the "type" of each record is compared, so every record in a row needs its own letter or
// word to show which ones were kept and in what order.
TEST(CodexHistoryRecords, FileTextGivesItsRecords)
{
    struct Case {
        const char* name;
        const char* text;
        QStringList types;
    };
    // Container keys have a fixed precedence: "content" comes before "history" both in the text
    // and alphabetically, yet "history" is the one expected. An empty array still counts as a
    // container and gives no records, while a string, or an array with one element that is not an
    // object, makes the document itself the single record. In the first row the blank line, [1,2],
    // 42 and the cut-off "c" line go, which leaves a and b.
    const Case cases[] = {
        {"log lines in order; blank, array, scalar and truncated lines dropped",
         "{\"type\":\"a\"}\n\n[1,2]\n42\r\n{\"type\":\"b\"}\n{\"type\":\"c\",\"payl",
         {QStringLiteral("a"), QStringLiteral("b")}},
        {"single-line document with a messages array", "  {\"messages\":[{\"type\":\"a\"},{\"type\":\"b\"}]}  ",
         {QStringLiteral("a"), QStringLiteral("b")}},
        {"the first container key present decides, whatever follows",
         "{\"content\":[{\"type\":\"late\"}],\"history\":[{\"type\":\"early\"}]}", {QStringLiteral("early")}},
        {"an empty records array gives no records", "{\"items\":[]}", {}},
        {"messages holding a string: the document itself", "{\"type\":\"doc\",\"messages\":\"text\"}",
         {QStringLiteral("doc")}},
        {"no container key: the document itself", "{\"type\":\"doc\"}", {QStringLiteral("doc")}},
        {"one element that is not an object: the document itself",
         "{\"type\":\"doc\",\"conversation\":[{\"type\":\"a\"},3]}", {QStringLiteral("doc")}},
        {"a broken single line is read as a log line and dropped", "{\"messages\":[", {}},
        {"pretty-printed document: no line is an object by itself", "{\n  \"messages\": [\n    {\n      \"type\": \"a\"\n    }\n  ]\n}",
         {}},
        {"single line holding a top-level array: no records", "[{\"type\":\"a\"}]", {}},
        {"empty text", "", {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Comparing whole lists checks count and order together. EXPECT lets the remaining rows
        // run after a mismatch.
        EXPECT_EQ(typesOf(historyRecords(QString::fromUtf8(row.text))), row.types);
    }
}

// Each record is read alone, without its neighbours, so these rows say nothing about how repeated
// messages from several records are merged.
TEST(CodexHistoryRecords, RecordsGiveMessages)
{
    using Kind = HistorySourceKind;
    // 2026-12-14 08:20:15 UTC, the instant that both 08:20:15Z and 09:20:15+01:00 in the rows
    // stand for.
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(1'797'236'415, Qt::UTC);
    // The same second plus 596 milliseconds; a reader that cut times to whole seconds would fail
    // the row that uses it.
    const QDateTime fraction = QDateTime::fromMSecsSinceEpoch(1'797'236'415'596, Qt::UTC);
    struct Case {
        const char* name;
        const char* record;
        // Empty means the record must give no message at all, which is different from a message
        // with empty content.
        std::optional<ImportedHistoryMessage> expected;
    };
    // Takes the kind as an argument because user text arrives both as events and as response
    // messages. The content is passed twice, the second time as writtenContent, which suits rows
    // where trimming changes nothing.
    auto user = [](const char* content, Kind kind, std::optional<QString> id = std::nullopt,
                   QDateTime at = readingTime) {
        return ImportedHistoryMessage{QStringLiteral("user"), QString::fromUtf8(content), at, id, kind,
                                      QString::fromUtf8(content)};
    };
    // The kind is fixed here, since every assistant row that gives a message is a response_item.
    auto assistant = [](const char* content, std::optional<QString> id = std::nullopt, QDateTime at = readingTime) {
        return ImportedHistoryMessage{QStringLiteral("assistant"), QString::fromUtf8(content), at, id,
                                      Kind::responseMessage, QString::fromUtf8(content)};
    };
    // The text as written, untrimmed, beside the trimmed content.
    auto written = [](ImportedHistoryMessage message, const char* text) {
        // The message was taken by value, so this changes a copy: for the first row content stays
        // "hi" while writtenContent becomes "  hi" with its line feed.
        message.writtenContent = QString::fromUtf8(text);
        return message;
    };
    // The rows fix which key wins. A key that is present but null ends the search, so a null
    // "message" hides "content". For ids, the blank "id" is skipped, " m-1 " is trimmed to "m-1",
    // and "itemId" is not reached. A phase only matters when it is a string: "commentary" drops
    // the message, 7 does not. For times, the record comes before the payload, and an unreadable
    // value ends in readingTime.
    const Case cases[] = {
        {"user event trimmed, no id", R"({"type":"event_msg","payload":{"type":"user_message","message":"  hi\n"}})",
         written(user("hi", Kind::eventUserMessage), "  hi\n")},
        {"user event with a null message does not fall back to content",
         R"({"type":"event_msg","payload":{"type":"user_message","message":null,"content":"x"}})", std::nullopt},
        {"user event without message reads content; id from the record",
         R"({"type":"event_msg","id":"rec-1","payload":{"type":"User_Message","content":"hello"}})",
         user("hello", Kind::eventUserMessage, QStringLiteral("rec-1"))},
        {"other events give nothing", R"({"type":"event_msg","payload":{"type":"agent_message","message":"x"}})",
         std::nullopt},
        {"response parts joined by line feeds; a part with empty text gives its content",
         R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"one"},{"type":"input_text","text":"","content":"two"}]}})",
         user("one\ntwo", Kind::responseMessage)},
        {"role in capitals", R"({"type":"response_item","payload":{"type":"message","role":"User","content":"x"}})",
         user("x", Kind::responseMessage)},
        {"developer role gives nothing",
         R"({"type":"response_item","payload":{"type":"message","role":"developer","content":"x"}})", std::nullopt},
        {"system role gives nothing",
         R"({"type":"response_item","payload":{"type":"message","role":"system","content":"x"}})", std::nullopt},
        {"reasoning item gives nothing",
         R"({"type":"response_item","payload":{"type":"reasoning","role":"assistant","content":"x"}})", std::nullopt},
        {"function call gives nothing",
         R"({"type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{}"}})",
         std::nullopt},
        {"assistant commentary gives nothing",
         R"({"type":"response_item","payload":{"type":"message","role":"assistant","phase":"commentary","content":"x"}})",
         std::nullopt},
        {"final answer in any case passes",
         R"({"type":"response_item","payload":{"type":"message","role":"assistant","phase":"FINAL_ANSWER","content":[{"type":"output_text","text":"done"}]}})",
         assistant("done")},
        {"assistant without a payload type and a phase that is not text passes",
         R"({"type":"response_item","payload":{"role":"assistant","phase":7,"text":"plain"}})", assistant("plain")},
        {"item inside the payload; blank id passed over; message_id wins over itemId",
         R"({"type":"response_item","payload":{"item":{"role":"assistant","id":"  ","message_id":" m-1 ","itemId":"i-1","output":"out"}}})",
         assistant("out", QStringLiteral("m-1"))},
        {"item without content keys falls back to the payload's content",
         R"({"type":"response_item","payload":{"role":"user","item":{"role":"user"},"content":"from payload"}})",
         user("from payload", Kind::responseMessage)},
        {"blank text gives nothing", R"({"type":"response_item","payload":{"role":"user","content":"   "}})",
         std::nullopt},
        {"numbers have no text", R"({"type":"response_item","payload":{"role":"user","content":5}})", std::nullopt},
        {"no record type gives nothing", R"({"payload":{"type":"user_message","message":"x"}})", std::nullopt},
        {"whole-second time", R"({"type":"event_msg","timestamp":"2026-12-14T08:20:15Z","payload":{"type":"user_message","message":"t"}})",
         user("t", Kind::eventUserMessage, std::nullopt, whole)},
        {"Codex's millisecond time", R"({"type":"event_msg","timestamp":"2026-12-14T08:20:15.596Z","payload":{"type":"user_message","message":"t"}})",
         user("t", Kind::eventUserMessage, std::nullopt, fraction)},
        {"the record's createdAt wins over the payload's timestamp",
         R"({"type":"event_msg","createdAt":"2026-12-14T08:20:15Z","payload":{"type":"user_message","message":"t","timestamp":"2020-01-01T00:00:00Z"}})",
         user("t", Kind::eventUserMessage, std::nullopt, whole)},
        {"the item's time is read when the record has none",
         R"({"type":"response_item","payload":{"item":{"role":"user","text":"t","createdAt":"2026-12-14T09:20:15+01:00"}}})",
         user("t", Kind::responseMessage, std::nullopt, whole)},
        {"an unreadable time is the time of reading",
         R"({"type":"event_msg","timestamp":"yesterday","payload":{"type":"user_message","message":"t"}})",
         user("t", Kind::eventUserMessage)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::optional<ImportedHistoryMessage> message = historyMessage(object(row.record), readingTime);
        // Must stop the test on a mismatch, because the lines below dereference both optionals. It
        // leaves the whole test, so later rows are not run.
        ASSERT_EQ(message.has_value(), row.expected.has_value());
        // Both sides are empty here, as expected, and there is nothing more to compare.
        if (!message)
            continue;
        EXPECT_EQ(message->role, row.expected->role);
        EXPECT_EQ(message->content, row.expected->content);
        EXPECT_EQ(message->writtenContent, row.expected->writtenContent);
        // Compared as milliseconds since the epoch, so only the instant counts and not the offset
        // it was written with.
        EXPECT_EQ(message->createdAt.toMSecsSinceEpoch(), row.expected->createdAt.toMSecsSinceEpoch());
        EXPECT_EQ(message->sourceID, row.expected->sourceID);
        EXPECT_EQ(message->sourceKind, row.expected->sourceKind);
    }
}

TEST(CodexHistoryRecords, RecordsGiveAppliedChanges)
{
    // What one changed file should look like. Empty counts mean the entry had no diff to count,
    // whereas 0 means a diff without such lines: "+x" gives 1 addition and 0 deletions.
    struct File {
        QString path;
        std::optional<QString> status;
        std::optional<qint64> additions;
        std::optional<qint64> deletions;
    };
    struct Case {
        const char* name;
        const char* record;
        // Empty when the record must give no changes; the diff below is then not looked at.
        std::optional<QList<File>> files;
        QString diff;
    };
    // The diff as expected after trimming, since the row's own text has two leading spaces and a
    // final line feed. Counting the "---" and "+++" headers would give 2 and 2 instead of 1 and 1.
    const QString counted = QStringLiteral("--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new");
    // Files are ordered by their key in "changes", not by the path shown: "a.txt" comes first
    // although its move_path turns it into "dir/moved.txt", which sorts after "b.txt". The status
    // may come from "status" or "type", and the diff from "unified_diff" or "diff". The "content"
    // of an added file is not a diff, so it gives no counts.
    const Case cases[] = {
        {"patch_apply_end: keys in ascending order, backslashes made forward, headers not counted",
         R"({"type":"event_msg","payload":{"type":"patch_apply_end","changes":{"b.txt":{"type":"update","unified_diff":"  --- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n"},"a.txt":{"move_path":"dir\\moved.txt","status":"M"}}}})",
         QList<File>{{QStringLiteral("dir/moved.txt"), QStringLiteral("M"), std::nullopt, std::nullopt},
                     {QStringLiteral("b.txt"), QStringLiteral("update"), 1, 1}},
         counted},
        {"changes on the record of a flat patch_apply_end",
         R"({"type":"PATCH_APPLY_END","changes":{"c":{"diff":"+x"}}})",
         QList<File>{{QStringLiteral("c"), std::nullopt, 1, 0}}, QStringLiteral("+x")},
        {"an entry that is not an object is a bare path",
         R"({"type":"event_msg","payload":{"type":"patch_apply_end","changes":{"p":true}}})",
         QList<File>{{QStringLiteral("p"), std::nullopt, std::nullopt, std::nullopt}}, QString()},
        {"empty changes give nothing", R"({"type":"event_msg","payload":{"type":"patch_apply_end","changes":{}}})",
         std::nullopt, QString()},
        {"changes as an array give nothing",
         R"({"type":"event_msg","payload":{"type":"patch_apply_end","changes":[{"path":"a"}]}})", std::nullopt,
         QString()},
        {"other records give nothing", R"({"type":"event_msg","payload":{"type":"exec_command_end","changes":{"a":{}}}})",
         std::nullopt, QString()},
        {"completed FileChange: an update with its move and an add without a diff",
         R"({"type":"event_msg","payload":{"type":"item_completed","item":{"type":"FileChange","status":"completed","changes":{"/p/new.md":{"type":"add","content":"# New\n"},"/p/old.sh":{"type":"update","unified_diff":"@@ -1 +1 @@\n-a\n+b\n+c","move_path":"/p/run.sh"}}}}})",
         QList<File>{{QStringLiteral("/p/new.md"), QStringLiteral("add"), std::nullopt, std::nullopt},
                     {QStringLiteral("/p/run.sh"), QStringLiteral("update"), 2, 1}},
         QStringLiteral("@@ -1 +1 @@\n-a\n+b\n+c")},
        {"declined FileChange was never applied",
         R"({"type":"event_msg","payload":{"type":"item_completed","item":{"type":"FileChange","status":"declined","changes":{"/p/a":{"type":"update","unified_diff":"+a"}}}}})",
         std::nullopt, QString()},
        {"other completed items give nothing",
         R"({"type":"event_msg","payload":{"type":"item_completed","item":{"type":"CommandExecution","status":"completed","changes":{"/p/a":{}}}}})",
         std::nullopt, QString()},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::optional<AgentSessionChanges> changes = patchChanges(object(row.record));
        ASSERT_EQ(changes.has_value(), row.files.has_value());
        if (!changes)
            continue;
        // Guards the indexing below: with fewer expected files than actual ones, the loop would
        // read past the end of the row's list.
        ASSERT_EQ(changes->files.size(), row.files->size());
        for (qsizetype i = 0; i < changes->files.size(); ++i) {
            const AgentSessionChangedFile& file = changes->files[i];
            const File& expected = (*row.files)[i];
            EXPECT_EQ(file.path, expected.path);
            EXPECT_EQ(file.status, expected.status);
            EXPECT_EQ(file.additions, expected.additions);
            EXPECT_EQ(file.deletions, expected.deletions);
            // The row has no field for a file's own diff; its expected additions stand in, because
            // a diff and its counts must be present or absent together.
            EXPECT_EQ(file.diff.has_value(), expected.additions.has_value());
        }
        EXPECT_EQ(changes->diff, row.diff);
    }
}

// Visible here means worth showing as part of the conversation, as opposed to context that was put
// into the prompt around it.
TEST(CodexHistoryRecords, InjectedContextIsNotVisible)
{
    struct Case {
        const char* text;
        bool visible;
    };
    // Some markers hide text wherever they stand, as "<codex_internal_context" does in
    // mid-sentence, while "<system" hides it only at the very start. That prefix is matched
    // without its closing bracket, so "<systemd-unit>" is hidden too. Case is ignored for
    // "<ENVIRONMENT_CONTEXT>", but the shorter "<environment>" stays visible, as does a plain
    // mention of AGENTS.md.
    const Case cases[] = {
        {"# AGENTS.md instructions for /p", false},
        {"<INSTRUCTIONS>x</INSTRUCTIONS>", false},
        {"<codex_internal_context>", false},
        {"<turn_aborted>", false},
        {"<model_switch>", false},
        {"<permissions instructions>", false},
        {"<developer_instructions>", false},
        {"<systemd-unit>", false},
        {"<app-context>", false},
        {"<ENVIRONMENT_CONTEXT>\n<cwd>/p</cwd>", false},
        {"<collaboration_mode>", false},
        {"<skills_instructions>", false},
        {"<plugins_instructions>", false},
        {"please see <codex_internal_context and go", false},
        {"Note: Filesystem sandboxing defines which files can be read or written. Always.", false},
        {"Read AGENTS.md before you start", true},
        {"<environment>", true},
        {"Fix the <system> tag in the docs", true},
        {" <system", true}, // callers trim; untrimmed text is taken as given
    };
    // The text itself labels a failure, as these rows have no name.
    for (const Case& row : cases)
        EXPECT_EQ(isVisibleHistoryText(QString::fromUtf8(row.text)), row.visible) << row.text;
}

} // namespace codex_history_records_test
