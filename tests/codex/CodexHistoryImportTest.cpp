/*
 * Checks how the session store imports the conversation held in a Codex rollout file, one JSON
 * record per line. Small builders make such records as bytes, a test joins them with + into a
 * file, and ImportHarness writes the file and imports it into a store with a settable clock and
 * captured logs. The tests then compare the returned count, the stored messages with their
 * sequences, and sometimes the log lines. Many of them import more than once, since what a later
 * run keeps, refreshes, adds or drops depends on what the earlier one stored.
 */
#include "support/TestSupport.h"

#include "SessionStoreHarness.h"
#include "codex/history/CodexHistoryImport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <gtest/gtest.h>

namespace codex_history_import_test {

using Mode = SessionStoreHarness::Mode;
// Most tests loop over this list, so that the store gives the same results in either mode;
// SCOPED_TRACE names the mode when a check fails.
constexpr Mode bothModes[] = {Mode::store, Mode::fallback};
const QString session = QStringLiteral("6f1c2a8e-0d4b-4c55-9a1e-3b7d2f9c8e01");

// Compact output holds no line breaks of its own, so the added line feed is the single end of the
// record. That is what lets the builders below be joined with + into a valid file.
QByteArray line(const QJsonObject& record)
{
    return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray userItem(const QString& text, const char* timestamp = "2026-12-14T08:00:00.250Z")
{
    return line({{"timestamp", timestamp},
                 {"type", "response_item"},
                 {"payload", QJsonObject{{"type", "message"}, {"role", "user"},
                                         {"content", QJsonArray{QJsonObject{{"type", "input_text"}, {"text", text}}}}}}});
}

// An undefined id leaves the key out altogether, which differs from a null one. It matters to the
// import: answers of equal text without ids share one message, while different ids keep them
// apart.
QByteArray answer(const QString& text, const QJsonValue& id = QJsonValue::Undefined)
{
    QJsonObject payload{{"type", "message"}, {"role", "assistant"}, {"phase", "final_answer"},
                        {"content", QJsonArray{QJsonObject{{"type", "output_text"}, {"text", text}}}}};
    if (!id.isUndefined())
        payload.insert("id", id);
    return line({{"timestamp", "2026-12-14T08:00:01.500Z"}, {"type", "response_item"}, {"payload", payload}});
}

// This is the second form in which a file can hold a user's input, beside the response item of
// userItem. It carries no timestamp.
QByteArray userEvent(const QString& text)
{
    return line({{"type", "event_msg"}, {"payload", QJsonObject{{"type", "user_message"}, {"message", text}}}});
}

// The record names no turn, so the import has to place the change by its position in the file. Use
// fileChangeItem where the turn must be stated.
QByteArray patch(const QString& path, const QString& diff)
{
    return line({{"type", "event_msg"},
                 {"payload", QJsonObject{{"type", "patch_apply_end"},
                                         {"changes", QJsonObject{{path, QJsonObject{{"type", "update"},
                                                                                    {"unified_diff", diff}}}}}}}});
}

// Adds one rollout file in the harness's own folder. The base class is constructed first, so
// folder is ready when the file's path is built from it.
struct ImportHarness : SessionStoreHarness {
    using SessionStoreHarness::SessionStoreHarness;

    QString file = folder.filePath(QStringLiteral("rollout.jsonl"));

    // QSaveFile replaces the whole file on commit, so this models a rewritten file; tests of a
    // growing file open it with Append instead. ASSERT_TRUE needs a function returning void and
    // leaves just this helper, so after a failure here the calling test still goes on.
    void write(const QByteArray& bytes) const
    {
        QSaveFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        ASSERT_TRUE(out.commit());
    }

    // The result counts messages added by this run. Known messages that are only refreshed, and
    // removed ones, are not in it, so 0 does not mean that the history stayed the same.
    int importFile(const QString& path) { return store->importHistory(session, path); }
    int importFile() { return importFile(file); }

    // "role:content@sequence" of each message in stored order.
    QStringList contents()
    {
        QStringList list;
        for (const AgentSessionMessage& message : store->messages(session))
            list.append(QStringLiteral("%1:%2@%3").arg(message.role, message.content).arg(message.sequence));
        return list;
    }
};

// Takes its own copy, so the caller's list keeps its order. The sort is stable: messages of equal
// sequence stay in stored order, and a duplicate sequence gives the same result on each run.
QList<AgentSessionMessage> sortedBySequence(QList<AgentSessionMessage> messages)
{
    std::stable_sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
    return messages;
}

// The fixture is shaped like the files Codex 0.172 writes: injected context, commentary,
// tool calls, token counts and file changes around two turns.
TEST(CodexHistoryImport, CurrentCodexRolloutGivesTheConversationWithItsOwnTimes)
{
    QFile fixture(QStringLiteral(OSTREL_TEST_SOURCE_DIR
                                 "/workspace/fixtures/codex-home/sessions/2026/12/14/rollout-2026-12-14T08-20-10-s-current.jsonl"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray rollout = fixture.readAll();
    // Each mode gets a new harness with its own copy of the fixture, so neither run sees the
    // other's messages and the fixture itself is not written to.
    for (Mode mode : bothModes) {
        SCOPED_TRACE(modeName(mode));
        ImportHarness harness(mode);
        harness.write(rollout);
        EXPECT_EQ(harness.importFile(), 4);

        const QList<AgentSessionMessage> messages = sortedBySequence(harness.store->messages(session));
        struct Expected {
            const char* role;
            const char* content;
            const char* createdAt;
        };
        // Both turns give one user message and one answer, hence the count of 4. The milliseconds
        // are part of the check: they show that createdAt comes from the record and not from the
        // harness's clock.
        const Expected expected[] = {
            {"user", "Why does the deploy script take so long?", "2026-12-14T08:20:15.596Z"},
            {"assistant", "It waits 30 seconds before every upload.", "2026-12-14T08:20:19.250Z"},
            {"user", "Remove the wait and add a --dry-run flag.", "2026-12-14T08:21:02.010Z"},
            {"assistant", "The wait is gone; `deploy.sh --dry-run` stops before uploading.", "2026-12-14T08:21:07.875Z"},
        };
        // The sizes must agree before the loop, because it indexes expected with the position in
        // messages.
        ASSERT_EQ(messages.size(), std::size(expected));
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const AgentSessionMessage& message = messages[i];
            // Numbering starts at 1 in an empty session, so index 0 holds sequence 1 and index 3
            // the last answer, sequence 4.
            EXPECT_EQ(message.sequence, i + 1);
            EXPECT_EQ(message.role, QString::fromLatin1(expected[i].role));
            EXPECT_EQ(message.content, QString::fromUtf8(expected[i].content));
            EXPECT_EQ(message.createdAt, QDateTime::fromString(QString::fromLatin1(expected[i].createdAt), Qt::ISODateWithMs));
            // The answer that the file change was attached to was updated by this run.
            EXPECT_EQ(message.updatedAt, i == 3 ? harness.now : message.createdAt);
            EXPECT_EQ(message.status, QStringLiteral("completed"));
            EXPECT_EQ(message.kind, QStringLiteral("message"));
            EXPECT_TRUE(message.id.startsWith(QStringLiteral("msg_ext_content_"))) << message.id.toStdString();
        }
        // The applied change belongs to the answer of its own turn, written after it; the
        // declined one is not there.
        ASSERT_TRUE(messages[3].changes);
        QStringList paths;
        for (const AgentSessionChangedFile& file : messages[3].changes->files)
            paths.append(file.path + u' ' + file.status.value_or(QString()) + u' '
                         + QString::number(file.additions.value_or(-1)));
        // The -1 stands for an additions count that is absent, which keeps it apart from a count
        // of 0: the updated script has one added line, the added document has no count.
        EXPECT_EQ(paths, (QStringList{QStringLiteral("@PROJECTS@/alpha/deploy.sh update 1"),
                                      QStringLiteral("@PROJECTS@/alpha/docs/dry-run.md add -1")}));
        EXPECT_FALSE(messages[1].changes);
        EXPECT_EQ(harness.logs.last(), QStringLiteral("session-store.history-imported session=") + session
                                           + QStringLiteral(" count=4"));
    }
}

TEST(CodexHistoryImport, UnchangedFileImportsNothingNewAndKeepsSequencesAndTimes)
{
    for (Mode mode : bothModes) {
        SCOPED_TRACE(modeName(mode));
        ImportHarness harness(mode);
        // The Agent's message takes sequence 1 and comes first in the list. The loop at the end
        // relies on that when it treats index 0 as the one message that is not an import.
        harness.store->append(sessionMessage(QStringLiteral("msg_own"), 1, QStringLiteral("Agent's own note"),
                                             QStringLiteral("completed"), QStringLiteral("assistant"), session));
        harness.write(userItem(QStringLiteral("first")) + answer(QStringLiteral("reply")) + userItem(QStringLiteral("first")));
        // Three records give two messages: without ids, both "first" records lead to the same
        // message, and "reply" is the other.
        EXPECT_EQ(harness.importFile(), 2) << "the repeated text shares one imported message";
        const QList<AgentSessionMessage> before = harness.store->messages(session);

        // A file as the last run left it is not read again, so nothing is refreshed.
        harness.now = harness.now.addSecs(90);
        // The clock has moved 90 seconds on, so a refresh would change updatedAt and the
        // comparison of the whole lists below would fail.
        EXPECT_EQ(harness.importFile(), 0);
        EXPECT_EQ(harness.store->messages(session), before);

        // Once Codex adds to it, the run refreshes the imports and adds nothing for known text.
        QFile appended(harness.file);
        // Append leaves the earlier bytes in place. The file must be closed before the import, or
        // the new record could still sit in the buffer of QFile.
        ASSERT_TRUE(appended.open(QIODevice::Append));
        appended.write(answer(QStringLiteral("reply")));
        appended.close();
        // The file has changed, but its new record repeats the text "reply", which is already
        // imported; nothing is added, yet the imports are refreshed.
        EXPECT_EQ(harness.importFile(), 0);
        const QList<AgentSessionMessage> after = harness.store->messages(session);
        ASSERT_EQ(after.size(), before.size());
        for (qsizetype i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].id, before[i].id);
            EXPECT_EQ(after[i].sequence, before[i].sequence);
            EXPECT_EQ(after[i].createdAt, before[i].createdAt);
            // The Agent's message at index 0 keeps its time. Both imports take the current clock,
            // "first" as well, though the appended record was a "reply".
            EXPECT_EQ(after[i].updatedAt, i == 0 ? before[i].updatedAt : harness.now) << "refreshed imports only";
        }
        // What has been persisted must match what the store answers from, so the refreshed times
        // have to be written out too.
        if (mode == Mode::store) {
            EXPECT_EQ(harness.persisted(session), after);
        }
    }
}

TEST(CodexHistoryImport, RewrittenFileLosesTheImportsOfRemovedRecordsOnly)
{
    for (Mode mode : bothModes) {
        SCOPED_TRACE(modeName(mode));
        ImportHarness harness(mode);
        // These become sequences 1, 2 and 3, so the Agent's own message below takes 4.
        harness.write(userItem(QStringLiteral("one")) + answer(QStringLiteral("two")) + userItem(QStringLiteral("three")));
        ASSERT_EQ(harness.importFile(), 3);
        harness.store->append(sessionMessage(QStringLiteral("msg_own"), 4, QStringLiteral("sent by the Agent"),
                                             QStringLiteral("completed"), QStringLiteral("user"), session));
        // The new file keeps "three", drops "one" and "two" and adds "four". The kept import stays
        // at 3 although its record is now first; the new one gets 5, one above the highest
        // sequence, and the freed 1 and 2 are not used again. The Agent's message is in neither
        // file and stays.
        harness.write(userItem(QStringLiteral("three")) + answer(QStringLiteral("four")));
        EXPECT_EQ(harness.importFile(), 1);
        EXPECT_EQ(harness.contents(), (QStringList{QStringLiteral("user:three@3"), QStringLiteral("user:sent by the Agent@4"),
                                                   QStringLiteral("assistant:four@5")}));
    }
}

TEST(CodexHistoryImport, TheAgentsOwnMessagesStandForTheirImportedTwins)
{
    // Here count is what the import returns, and contents is the whole session afterwards, the
    // Agent's own messages included.
    struct Case {
        const char* name;
        QList<AgentSessionMessage> own;
        QByteArray file;
        int count;
        QStringList contents;
    };
    auto own = [](const char* id, const char* content, const char* status, const char* role, qint64 sequence) {
        return sessionMessage(QString::fromLatin1(id), sequence, QString::fromUtf8(content), QString::fromLatin1(status),
                              QString::fromLatin1(role), session);
    };
    // Texts are compared with their white space normalized. "Deploying  now" becomes "Deploying
    // now", the beginning of the longer answer, which is enough while the message is streaming;
    // once it is completed, the same beginning is not a match. "Ship\nit" becomes "Ship it" and
    // matches both records of that input. In the last row the user's "Yes" has sequence 3, so the
    // imported answer gets 4.
    const Case cases[] = {
        {"a streaming placeholder with part of the answer stands for the whole answer",
         {own("msg_u", "Deploy it", "completed", "user", 1), own("msg_a", "Deploying  now", "streaming", "assistant", 2)},
         userItem(QStringLiteral("Deploy it")) + answer(QStringLiteral("Deploying now. Done, it is live.")),
         0,
         {QStringLiteral("user:Deploy it@1"), QStringLiteral("assistant:Deploying  now@2")}},
        {"a completed shorter reply does not, and the answer is imported",
         {own("msg_a", "Deploying now", "completed", "assistant", 1)},
         answer(QStringLiteral("Deploying now. Done.")),
         1,
         {QStringLiteral("assistant:Deploying now@1"), QStringLiteral("assistant:Deploying now. Done.@2")}},
        {"the user event and the user response item of one input map to one id and match",
         {own("msg_u", "Ship\nit", "completed", "user", 1)},
         userEvent(QStringLiteral("Ship it")) + line({{"type", "response_item"},
                                                       {"payload", QJsonObject{{"type", "message"}, {"role", "user"},
                                                                               {"id", "item-9"}, {"content", "Ship it"}}}}),
         0,
         {QStringLiteral("user:Ship\nit@1")}},
        {"two answers of the same text with their own ids are two messages",
         {},
         answer(QStringLiteral("Same"), QStringLiteral("a-1")) + answer(QStringLiteral("Same"), QStringLiteral("a-2")),
         2,
         {QStringLiteral("assistant:Same@1"), QStringLiteral("assistant:Same@2")}},
        {"roles must agree", {own("msg_u", "Yes", "completed", "user", 3)}, answer(QStringLiteral("Yes")), 1,
         {QStringLiteral("user:Yes@3"), QStringLiteral("assistant:Yes@4")}},
    };
    for (Mode mode : bothModes) {
        for (const Case& row : cases) {
            SCOPED_TRACE(std::string(modeName(mode)) + ": " + row.name);
            // A new harness for each row keeps its sequences independent of the rows before it.
            ImportHarness harness(mode);
            for (const AgentSessionMessage& message : row.own)
                harness.store->append(message);
            harness.write(row.file);
            EXPECT_EQ(harness.importFile(), row.count);
            EXPECT_EQ(harness.contents(), row.contents);
        }
    }
}

// An answer the import adds to a turn the Agent started (its reply stands for another answer of
// that turn) is handed on for the phones following the session, once; an answer of a turn
// started elsewhere is not.
TEST(CodexHistoryImport, AnAnswerAddedToATurnOfTheAgentsOwnIsHandedOnOnce)
{
    for (Mode mode : bothModes) {
        SCOPED_TRACE(modeName(mode));
        ImportHarness harness(mode);
        harness.store->append(sessionMessage(QStringLiteral("msg_u"), 1, QStringLiteral("Build it"),
                                             QStringLiteral("completed"), QStringLiteral("user"), session));
        harness.store->append(sessionMessage(QStringLiteral("msg_a"), 2, QStringLiteral("Built."),
                                             QStringLiteral("completed"), QStringLiteral("assistant"), session));
        // Five records, of which "Build it" and "Built." match the Agent's own messages. The other
        // three are imported as sequences 3, 4 and 5. "Tests pass too." follows the Agent's "Build
        // it", so it is handed on; "Answered there." follows an input typed elsewhere, so it is
        // not.
        const QByteArray file = userItem(QStringLiteral("Build it")) + answer(QStringLiteral("Built."))
            + answer(QStringLiteral("Tests pass too.")) + userItem(QStringLiteral("From the terminal"))
            + answer(QStringLiteral("Answered there."));
        harness.write(file);
        EXPECT_EQ(harness.importFile(), 3);
        // Taking the replies also empties the list. The last check of this test depends on it:
        // "Tests pass too." must not turn up a second time.
        const auto handedOn = harness.store->takeRepliesCompletedByImport();
        ASSERT_EQ(handedOn.size(), 1);
        EXPECT_EQ(handedOn[0].first, session);
        EXPECT_EQ(handedOn[0].second.content, QStringLiteral("Tests pass too."));
        EXPECT_EQ(handedOn[0].second.sequence, 3);

        // "Later." comes after the input from the terminal, so it is imported and counted but
        // belongs to no turn of the Agent's.
        harness.write(file + answer(QStringLiteral("Later.")));
        EXPECT_EQ(harness.importFile(), 1);
        EXPECT_TRUE(harness.store->takeRepliesCompletedByImport().isEmpty());
    }
}

// A copy imported before the Agent stored its own message is dropped in favour of it.
TEST(CodexHistoryImport, AnEarlierImportGivesWayToTheAgentsOwnMessage)
{
    ImportHarness harness(Mode::store);
    harness.write(answer(QStringLiteral("All done.")));
    ASSERT_EQ(harness.importFile(), 1);
    // The Agent's text is longer than the imported "All done." and begins with it, so the match
    // here does not need equal texts. Compare the completed shorter reply in the test above, which
    // does not match a longer answer.
    harness.store->append(sessionMessage(QStringLiteral("msg_a"), 2, QStringLiteral("All done. Tests pass."),
                                         QStringLiteral("completed"), QStringLiteral("assistant"), session));
    // The file is the same as in the first run, and still the earlier copy must be gone. The
    // Agent's message keeps sequence 2; the freed 1 is not given to it.
    EXPECT_EQ(harness.importFile(), 0);
    EXPECT_EQ(harness.contents(), QStringList{QStringLiteral("assistant:All done. Tests pass.@2")});
}

// Every run attaches the file's changes again; a message must not collect them twice.
TEST(CodexHistoryImport, ChangesFollowTheLastAssistantMessageAndReimportAddsNothing)
{
    // An absent paths means that the message must have no changes at all, which is not the same as
    // changes with an empty list of files.
    struct Case {
        const char* name;
        QByteArray file;
        std::optional<QStringList> paths; // of the assistant message "A"
        QString diff;
    };
    // In the second row the patches arrive as b, a, b. The result lists a before b, once each, and
    // the diff "+2" that came twice is held once, sorted after "+1". The answer "A" is the last
    // assistant message throughout, as the user message "u" does not count.
    const Case cases[] = {
        {"before any assistant message they attach to nothing",
         patch(QStringLiteral("x"), QStringLiteral("+x")) + answer(QStringLiteral("A")), std::nullopt, QString()},
        {"two patches after one answer merge by path; a user message between does not move them",
         answer(QStringLiteral("A")) + patch(QStringLiteral("b"), QStringLiteral("+2")) + userItem(QStringLiteral("u"))
             + patch(QStringLiteral("a"), QStringLiteral("+1")) + patch(QStringLiteral("b"), QStringLiteral("+2")),
         QStringList{QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("+1\n+2")},
    };
    for (Mode mode : bothModes) {
        for (const Case& row : cases) {
            SCOPED_TRACE(std::string(modeName(mode)) + ": " + row.name);
            ImportHarness harness(mode);
            harness.write(row.file);
            for (int run = 0; run < 2; ++run) { // the same changes merged again change nothing
                harness.importFile();
                std::optional<AgentSessionChanges> changes;
                // The last assistant message in the list wins; these files hold just one, so it is
                // "A".
                for (const AgentSessionMessage& message : harness.store->messages(session))
                    if (message.role == QStringLiteral("assistant"))
                        changes = message.changes;
                // Both sides must agree on whether there are changes. This makes the later
                // dereference of row.paths valid, since the loop has gone on to the next run when
                // changes are absent.
                ASSERT_EQ(changes.has_value(), row.paths.has_value());
                if (!changes)
                    continue;
                QStringList paths;
                for (const AgentSessionChangedFile& file : changes->files)
                    paths.append(file.path);
                EXPECT_EQ(paths, *row.paths);
                EXPECT_EQ(changes->diff, row.diff);
            }
        }
    }
}

// Marks the start or end of a turn. Records between a "task_started" and the next one belong to
// that turn, including those that carry no turn id themselves.
QByteArray turnEvent(const char* type, const QString& turnID)
{
    return line({{"type", "event_msg"}, {"payload", QJsonObject{{"type", type}, {"turn_id", turnID}}}});
}

// Unlike patch, this names its turn and has no diff, so a test can tell placement by turn id from
// placement by position.
QByteArray fileChangeItem(const QString& turnID, const QString& path)
{
    return line({{"type", "event_msg"},
                 {"payload", QJsonObject{{"type", "item_completed"}, {"turn_id", turnID},
                                         {"item", QJsonObject{{"type", "FileChange"}, {"status", "completed"},
                                                              {"changes", QJsonObject{{path, QJsonObject{{"type", "add"}}}}}}}}}});
}

// A fixture that cannot be opened gives an empty array, not a failure. Callers must check the
// content first, or a wrong path would look like a file without records.
QByteArray fixtureFile(const char* relativePath)
{
    QFile file(QStringLiteral(OSTREL_TEST_SOURCE_DIR "/") + QString::fromLatin1(relativePath));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Codex writes text raw inside its JSON strings, U+2028, U+2029 and U+0085 included; a record
// ends at its line feed only. The fixture is as Codex 0.172 writes three exchanges (the user's
// message as a response item and an item_completed event, the answer with its phase), the middle
// one's texts and the session's instructions holding those characters. Read whole, and read on
// after its first exchange, it gives every message with its text as written.
TEST(CodexHistoryImport, TextsHoldingUnicodeLineBreaksAreImportedWhole)
{
    const QByteArray rollout = fixtureFile("codex/fixtures/rollout-separators-in-texts.jsonl");
    // Makes sure that the fixture still holds the characters raw. If an editor had turned them
    // into escapes, the test would pass without checking anything about line breaks.
    ASSERT_TRUE(rollout.contains("\xe2\x80\xa8") && rollout.contains("\xe2\x80\xa9") && rollout.contains("\xc2\x85"));
    const QStringList expected = {
        QStringLiteral("user:What is in the project?@1"),
        QStringLiteral("assistant:The project holds one file.@2"),
        QStringLiteral("user:Split these:\u2028line separator\u2029paragraph separator\u0085next line@3"),
        QStringLiteral("assistant:Kept whole:\u2028one\u2029two\u0085three@4"),
        QStringLiteral("user:Thanks.@5"),
        QStringLiteral("assistant:You are welcome.@6"),
    };
    // After the first exchange's task_complete record: the read goes on from there.
    qsizetype firstExchange = 0;
    // Each step moves to just past the next line feed, so nine steps end at the start of the tenth
    // record. The fixture must have at least nine line feeds: a search that finds none returns -1,
    // and adding 1 would start again at 0.
    for (int record = 0; record < 9; ++record)
        firstExchange = rollout.indexOf('\n', firstExchange) + 1;
    for (Mode mode : bothModes) {
        for (const bool readOn : {false, true}) {
            SCOPED_TRACE(std::string(modeName(mode)) + (readOn ? ", read on" : ", whole"));
            ImportHarness harness(mode);
            // The first exchange gives two messages, and the second import then adds the other
            // four. Read whole, the same file gives all six at once; sequences and texts must come
            // out equal both ways.
            if (readOn) {
                harness.write(rollout.left(firstExchange));
                EXPECT_EQ(harness.importFile(), 2);
            }
            if (readOn) {
                QFile file(harness.file);
                // The file is appended to, not replaced, so that the import meets a file that has
                // grown. The QFile closes at the end of this block and so flushes its data before
                // the import reads it.
                ASSERT_TRUE(file.open(QIODevice::Append));
                file.write(rollout.mid(firstExchange));
            } else {
                harness.write(rollout);
            }
            EXPECT_EQ(harness.importFile(), readOn ? 4 : 6);
            QStringList contents;
            for (const AgentSessionMessage& message : sortedBySequence(harness.store->messages(session)))
                contents.append(QStringLiteral("%1:%2@%3").arg(message.role, message.content).arg(message.sequence));
            EXPECT_EQ(contents, expected);
        }
    }
}

// Codex writes a turn's file changes before the turn's final answer; they belong to that answer,
// whether the import finds the answer already stored or still to come, and whether the answer
// is Codex's or the Agent's own reply to the same turn.
TEST(CodexHistoryImport, FileChangesAttachToTheAnswerOfTheirOwnTurn)
{
    const QByteArray realTwoTurns = fixtureFile("codex/fixtures/rollout-patch-in-second-turn.jsonl");
    ASSERT_FALSE(realTwoTurns.isEmpty());
    // An answer without changes is written with "-", so the list also shows which answers must
    // have stayed without any.
    struct Case {
        const char* name;
        QByteArray file;
        QStringList changedByAnswer; // "answer text: path, path" for each assistant message
    };
    // In the second row "a" names t1 and goes to "A", and "B" gets nothing. In the third, t2 ends
    // without an answer, so its "b" is attached neither to the earlier "A" nor to the later "C".
    // In the last, the patch has no turn id; t2 has started, so it waits for "B" although "A" is
    // the last answer before it.
    const Case cases[] = {
        {"a file Codex 0.172 wrote: a plain turn, then a turn that adds a file",
         realTwoTurns,
         {"The stand-in model says hello. This answer arrives in several pieces.: -",
          "The stand-in model has added the file.: @PROJECTS@/alpha/stand-in-patched.txt"}},
        {"the change comes after its turn's answer",
         turnEvent("task_started", "t1") + answer("A") + fileChangeItem("t1", "a") + turnEvent("task_started", "t2")
             + answer("B"),
         {"A: a", "B: -"}},
        {"a turn without an answer (interrupted) gives its change to no other turn's answer",
         turnEvent("task_started", "t1") + answer("A") + turnEvent("task_started", "t2") + fileChangeItem("t2", "b")
             + turnEvent("turn_aborted", "t2") + turnEvent("task_started", "t3") + answer("C"),
         {"A: -", "C: -"}},
        {"a change without a turn id belongs to the turn under way",
         turnEvent("task_started", "t1") + answer("A") + turnEvent("task_started", "t2")
             + patch(QStringLiteral("c"), QStringLiteral("+c")) + answer("B"),
         {"A: -", "B: c"}},
    };
    for (Mode mode : bothModes) {
        for (const Case& row : cases) {
            SCOPED_TRACE(std::string(modeName(mode)) + ": " + row.name);
            ImportHarness harness(mode);
            harness.write(row.file);
            // The list is compared after each run, so a change that moved to another answer or was
            // lost in the second run would show.
            for (int run = 0; run < 2; ++run) { // a second import moves nothing
                harness.importFile();
                QStringList changedByAnswer;
                for (const AgentSessionMessage& message : sortedBySequence(harness.store->messages(session))) {
                    if (message.role != QStringLiteral("assistant"))
                        continue;
                    QStringList paths;
                    // The conditional yields a list by value, and the range loop keeps it alive
                    // until it ends. Messages without changes give an empty list, so nothing
                    // absent is dereferenced.
                    for (const AgentSessionChangedFile& file : message.changes ? message.changes->files
                                                                               : QList<AgentSessionChangedFile>())
                        paths.append(file.path);
                    changedByAnswer.append(message.content + ": " + (paths.isEmpty() ? "-" : paths.join(", ")));
                }
                EXPECT_EQ(changedByAnswer, row.changedByAnswer);
            }
        }
    }
}

// An import while the Agent's own turn runs (the phone opens the session) finds the turn's change
// before its answer: it waits for the answer and then goes to the Agent's reply.
TEST(CodexHistoryImport, AChangeOfATurnStillRunningWaitsForItsAnswer)
{
    for (Mode mode : bothModes) {
        SCOPED_TRACE(modeName(mode));
        ImportHarness harness(mode);
        // The first turn is imported alone and becomes sequences 1 and 2, which is why the Agent's
        // messages for the second turn are stored with 3 and 4.
        const QByteArray firstTurn = turnEvent("task_started", "t1") + userItem("Q1") + answer("A1");
        const QByteArray runningTurn = turnEvent("task_started", "t2") + userItem("Q2") + fileChangeItem("t2", "new.txt");
        harness.write(firstTurn);
        harness.importFile();
        harness.store->append(sessionMessage(QStringLiteral("msg_q2"), 3, QStringLiteral("Q2"), QStringLiteral("completed"),
                                             QStringLiteral("user"), session));
        // The reply exists but has no text yet, as while a turn is running. It must not receive
        // the change at this point just because it is the newest assistant message.
        harness.store->append(sessionMessage(QStringLiteral("msg_reply"), 4, QStringLiteral(""), QStringLiteral("streaming"),
                                             QStringLiteral("assistant"), session));
        // "Q2" now matches the Agent's own message, and the change of t2 has no answer in the
        // file. Attaching it to "A1" would credit it to the wrong turn, so no message may have
        // changes yet.
        harness.write(firstTurn + runningTurn);
        harness.importFile();
        for (const AgentSessionMessage& message : harness.store->messages(session))
            EXPECT_FALSE(message.changes) << message.content.toStdString();

        // The reply gets its final text before the file holds the answer, so that the next import
        // can match the record "B" to it and does not add a second message.
        harness.store->updateMessage(QStringLiteral("msg_reply"), session, QStringLiteral("B"), QStringLiteral("completed"),
                                     std::nullopt, std::nullopt);
        harness.write(firstTurn + runningTurn + answer("B"));
        harness.importFile();
        const std::optional<AgentSessionMessage> reply = harness.store->message(QStringLiteral("msg_reply"), session);
        ASSERT_TRUE(reply && reply->changes);
        ASSERT_EQ(reply->changes->files.size(), 1);
        EXPECT_EQ(reply->changes->files.first().path, QStringLiteral("new.txt"));
        // Four messages, with no imported copies of "Q2" or "B" beside the Agent's own.
        EXPECT_EQ(harness.contents(), (QStringList{"user:Q1@1", "assistant:A1@2", "user:Q2@3", "assistant:B@4"}));
    }
}

TEST(CodexHistoryImport, FilesThatCannotBeReadChangeNothing)
{
    const QByteArray limitLine = userItem(QStringLiteral("big"));
    // The size counts the message line as well, so the file is exactly that long; size must not be
    // smaller than that line. The filler has no line feed and forms one last line, which is
    // skipped because it is not JSON.
    auto padded = [&](qint64 size) {
        // One message line, then a line that is no record, up to the size.
        return limitLine + QByteArray(size - limitLine.size(), 'x');
    };
    // Here logged tells a file that was read from one that was refused: a file that was read is
    // logged even with a count of 0, a refused one leaves no line.
    struct Case {
        const char* name;
        std::optional<QByteArray> file; // absent: no file at the path
        int count;
        bool logged;
    };
    // The limit itself is still allowed. In the row that is not UTF-8 the first line is a good
    // record, yet nothing of the file is imported: one bad byte sequence refuses it all. An empty
    // file and one without JSON objects are read, but find no records.
    const Case cases[] = {
        {"exactly the size limit is read", padded(AgentSessionStore::historyFileByteLimit), 1, true},
        {"one byte more is refused", padded(AgentSessionStore::historyFileByteLimit + 1), 0, false},
        {"not UTF-8", userItem(QStringLiteral("ok")) + QByteArray("\xff\xfe\n"), 0, false},
        {"missing file", std::nullopt, 0, false},
        {"empty file: no records", QByteArray(), 0, true},
        {"no line is a JSON object: no records", QByteArray("[1]\nnot json\n{\"open\":\n"), 0, true},
    };
    for (Mode mode : bothModes) {
        for (const Case& row : cases) {
            SCOPED_TRACE(std::string(modeName(mode)) + ": " + row.name);
            ImportHarness harness(mode);
            // Gives the session an import that a wrong run could lose, next to a message of the
            // Agent's own. The imported "kept" has sequence 1, "own" has 2.
            harness.write(userItem(QStringLiteral("kept")));
            ASSERT_EQ(harness.importFile(), 1);
            harness.store->append(sessionMessage(QStringLiteral("msg_own"), 2, QStringLiteral("own"),
                                                 QStringLiteral("completed"), QStringLiteral("user"), session));
            const QList<AgentSessionMessage> before = harness.store->messages(session);
            const QByteArray fileBefore = harness.fallbackFile();
            // The import above has logged its own line; without clearing it, the comparison of the
            // whole log below would fail.
            harness.logs.clear();
            if (row.file)
                harness.write(*row.file);
            else
                QFile::remove(harness.file);
            // Moving the clock makes an unwanted refresh visible in updatedAt.
            harness.now = harness.now.addSecs(1);

            EXPECT_EQ(harness.importFile(), row.count);
            // With no records found, even "kept" stays, although the new file no longer holds it.
            // Imports are removed only when the file gives at least one record, as in the other
            // branch, where "kept" is gone and "big" gets sequence 3.
            if (row.count == 0) {
                EXPECT_EQ(harness.store->messages(session), before) << "the history stays as it was";
                EXPECT_EQ(harness.fallbackFile(), fileBefore);
            } else {
                EXPECT_EQ(harness.contents(), (QStringList{QStringLiteral("user:own@2"), QStringLiteral("user:big@3")}));
            }
            EXPECT_EQ(harness.logs,
                      row.logged ? QStringList{QStringLiteral("session-store.history-imported session=%1 count=%2")
                                                   .arg(session)
                                                   .arg(row.count)}
                                 : QStringList{});
        }
    }
    // An empty path is turned down quietly: it adds nothing and writes no log line.
    ImportHarness harness(Mode::fallback);
    EXPECT_EQ(harness.importFile(QString()), 0) << "empty path";
    EXPECT_TRUE(harness.logs.isEmpty());
}

// Long sessions: the newest records are stored, while a message imported earlier from an
// older record stays as long as the file holds that record.
TEST(CodexHistoryImport, TheNewestTwoThousandRecordsAreImported)
{
    // Builds records 0 to count - 1 and leaves out the one numbered skipped; -1 matches no index,
    // so nothing is left out.
    auto generated = [](int count, int skipped) {
        QByteArray bytes;
        for (int i = 0; i < count; ++i)
            if (i != skipped)
                bytes += userItem(QStringLiteral("record %1").arg(i));
        return bytes;
    };
    for (Mode mode : bothModes) {
        SCOPED_TRACE(modeName(mode));
        ImportHarness harness(mode);
        // Both generated files begin with the same ten lines, so cutting the length of the shorter
        // from the longer leaves the line of record 10.
        harness.write(generated(11, -1).mid(generated(10, -1).size())); // only record 10
        ASSERT_EQ(harness.importFile(), 1);
        const AgentSessionMessage record10 = harness.store->messages(session).first();

        // Of records 0 to 2499 the newest 2000 are 500 to 2499. Record 10 lies before them but is
        // still in the file, so its import stays at sequence 1, record 500 gets 2, and the session
        // holds 2001 messages.
        harness.write(generated(2500, -1));
        EXPECT_EQ(harness.importFile(), 2000);
        QList<AgentSessionMessage> messages = sortedBySequence(harness.store->messages(session));
        ASSERT_EQ(messages.size(), 2001);
        EXPECT_EQ(messages.first(), record10) << "outside the window, untouched";
        EXPECT_EQ(messages[1].content, QStringLiteral("record 500"));
        EXPECT_EQ(messages[1].sequence, 2);
        EXPECT_EQ(messages.last().content, QStringLiteral("record 2499"));

        // With record 10 taken out, the newest 2000 records are the same as before, so nothing is
        // added. The import of record 10 has lost its record and is dropped, which leaves 2000.
        harness.write(generated(2500, 10));
        EXPECT_EQ(harness.importFile(), 0);
        messages = sortedBySequence(harness.store->messages(session));
        ASSERT_EQ(messages.size(), 2000);
        EXPECT_EQ(messages.first().content, QStringLiteral("record 500"));
    }
}

TEST(CodexHistoryImport, IdsAreDerivedFromSessionKeyAndContent)
{
    // The word before the colon names the kind of key and reappears in the id, as "content" here
    // and "source" below. For a content key, the role and the text follow, with a null character
    // between them.
    const QString key = QStringLiteral("content:user") + QChar(u'\0') + QStringLiteral("hi");
    const QString id = importedMessageID(session, key);
    EXPECT_TRUE(id.startsWith(QStringLiteral("msg_ext_content_")));
    // The prefix "msg_ext_content_" has 16 characters and the derived part 24, so the id has 40.
    EXPECT_EQ(id.size(), 16 + 24);
    // The same input must always give the same id, as later imports recognize their messages by
    // it. The session is part of it with its letter case, so the upper-case form gives another id.
    EXPECT_EQ(importedMessageID(session, key), id);
    EXPECT_NE(importedMessageID(session.toUpper(), key), id);
    EXPECT_TRUE(importedMessageID(session, QStringLiteral("source:x")).startsWith(QStringLiteral("msg_ext_source_")));
    // White space at both ends goes, and each run inside, the non-breaking space and line ends
    // included, becomes one space.
    EXPECT_EQ(normalizedHistoryText(QStringLiteral("\n  a \t\u00a0b\r\n c  ")), QStringLiteral("a b c"));
}

} // namespace codex_history_import_test

namespace codex_history_import_test {

TEST(CodexHistoryImport, MergingChangesKeysFilesByPath)
{
    auto file = [](const char* path, const char* status) {
        return AgentSessionChangedFile{QString::fromLatin1(path), QString::fromLatin1(status), std::nullopt,
                                       std::nullopt, std::nullopt};
    };
    // Merged into the stored value of each row below, so b and c are in each result.
    const AgentSessionChanges added{{file("b", "new"), file("c", "add")}, QStringLiteral("+b")};
    struct Case {
        const char* name;
        std::optional<AgentSessionChanges> stored;
        QStringList files; // "path status"
        QString diff;
    };
    // Files come out sorted by path, and for one path the later entry wins: the stored "b old"
    // gives way to "b new", and of the two "m" entries "second" stays. Diffs are sorted too, so
    // "+d" with "+b" added gives "+b\n+d". An empty stored diff adds no blank line, and "+b" is
    // not repeated when "+a\n+b" already holds it.
    const Case cases[] = {
        {"nothing stored: the new changes as they are", std::nullopt,
         {QStringLiteral("b new"), QStringLiteral("c add")}, QStringLiteral("+b")},
        {"a new file replaces the stored one of its path; diffs sorted",
         AgentSessionChanges{{file("d", "old"), file("b", "old")}, QStringLiteral("+d")},
         {QStringLiteral("b new"), QStringLiteral("c add"), QStringLiteral("d old")}, QStringLiteral("+b\n+d")},
        {"the same changes again change nothing", added, {QStringLiteral("b new"), QStringLiteral("c add")},
         QStringLiteral("+b")},
        {"a diff already held among others is not added again",
         AgentSessionChanges{{file("a", "x")}, QStringLiteral("+a\n+b")},
         {QStringLiteral("a x"), QStringLiteral("b new"), QStringLiteral("c add")}, QStringLiteral("+a\n+b")},
        {"one path listed twice in the stored value becomes one file",
         AgentSessionChanges{{file("m", "first"), file("m", "second")}, QString()},
         {QStringLiteral("b new"), QStringLiteral("c add"), QStringLiteral("m second")}, QStringLiteral("+b")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const AgentSessionChanges merged = mergedChanges(row.stored, added);
        QStringList files;
        for (const AgentSessionChangedFile& changed : merged.files)
            files.append(changed.path + u' ' + changed.status.value_or(QString()));
        // The lists are compared in order, so this checks the sorting as well as the content.
        EXPECT_EQ(files, row.files);
        EXPECT_EQ(merged.diff, row.diff);
    }
}

} // namespace codex_history_import_test
