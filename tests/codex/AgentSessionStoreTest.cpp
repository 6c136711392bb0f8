/*
 * Drives an AgentSessionStore through SessionStoreHarness, which runs it either over a
 * ModelContext container or, in fallback mode, over a JSON file. A typical test appends messages
 * built by sessionMessage, makes one kind of change, and compares what the store reads back with
 * what harness.persisted or harness.fallbackFile finds saved. The harness owns the clock as well:
 * moving harness.now forward before a call shows which messages that call stamped. A restart is
 * played by replacing harness.store with a new one over the same container. Streamed text has its
 * own path: it is readable at once but reaches the disk only through the grouped save,
 * saveStreamedText or the store's destruction.
 */
#include "support/TestSupport.h"

#include "SessionStoreHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <sys/resource.h>

namespace agent_session_store_test {

using Mode = SessionStoreHarness::Mode;
// Tests that loop over this hold both back ends to the same results; what belongs to one of them
// alone is checked under a mode condition or in a test of its own.
constexpr Mode bothModes[] = {Mode::store, Mode::fallback};

// Keeps the order of the list it is given, so comparing its result checks the order of the
// messages as well as which ones are there.
QList<qint64> sequencesOf(const QList<AgentSessionMessage>& messages)
{
    QList<qint64> sequences;
    for (const AgentSessionMessage& message : messages)
        sequences.append(message.sequence);
    return sequences;
}

// The cursor itself is excluded and a page is in ascending order in both directions. With
// sequences 1 to 5, "before 4" with a limit of 2 gives the two nearest below it, {2, 3}, not the
// oldest two.
TEST(AgentSessionStore, PagesWalkBySequenceWithClampedLimits)
{
    // Cursor and direction are optional separately because only the two together move the page:
    // either one alone falls back to the newest page. The expected cursors are not listed, since
    // they follow from the first and last expected sequence.
    struct Case {
        const char* name;
        std::optional<qint64> cursor;
        qint64 limit;
        std::optional<QString> direction;
        QList<qint64> sequences;
    };
    const QString before = QStringLiteral("before");
    const QString after = QStringLiteral("after");
    // A direction counts only as the exact lowercase "before" or "after"; other text gives the
    // newest page even with a cursor. Limits below 1 are raised to 1, so "before 4" with a limit
    // of -5 gives {3}, the message next to the cursor.
    const Case cases[] = {
        {"newest page", std::nullopt, 2, std::nullopt, {4, 5}},
        {"before 4", 4, 2, before, {2, 3}},
        {"before 1 is empty", 1, 2, before, {}},
        {"after 3", 3, 2, after, {4, 5}},
        {"after 5 is empty", 5, 2, after, {}},
        {"after 0 starts at the oldest", 0, 2, after, {1, 2}},
        {"a cursor without a direction gives the newest", 2, 2, std::nullopt, {4, 5}},
        {"a direction without a cursor gives the newest", std::nullopt, 2, before, {4, 5}},
        {"latest gives the newest", 1, 2, QStringLiteral("latest"), {4, 5}},
        {"Before in capitals gives the newest", 4, 2, QStringLiteral("Before"), {4, 5}},
        {"limit 0 counts as 1", std::nullopt, 0, std::nullopt, {5}},
        {"limit -5 counts as 1", 4, -5, before, {3}},
        {"limit 500 gives everything up to 200", std::nullopt, 500, std::nullopt, {1, 2, 3, 4, 5}},
    };
    for (Mode mode : bothModes) {
        SessionStoreHarness harness(mode);
        // Stored out of order: paging sorts.
        for (qint64 sequence : {3, 1, 2, 5, 4})
            harness.store->append(sessionMessage(QStringLiteral("m%1").arg(sequence), sequence));
        // Sequence 9 is higher than anything in s1, so a page that mixed sessions would show it:
        // the newest page would end in 9 instead of 5.
        harness.store->append(sessionMessage(QStringLiteral("other"), 9, {}, QStringLiteral("completed"),
                                             QStringLiteral("user"), QStringLiteral("s2")));
        for (const Case& row : cases) {
            SCOPED_TRACE(std::string(modeName(mode)) + ": " + row.name);
            const AgentSessionMessagePage page = harness.store->messagePage(QStringLiteral("s1"), row.cursor, row.limit,
                                                                           row.direction);
            EXPECT_EQ(sequencesOf(page.messages), row.sequences);
            // The page's first sequence is the cursor for going further back: {4, 5} gives 4, and
            // "before 4" then gives {2, 3} with no gap or overlap. An empty page has no cursor in
            // either direction.
            EXPECT_EQ(page.previousCursor,
                      row.sequences.isEmpty() ? std::nullopt : std::optional<qint64>(row.sequences.first()));
            EXPECT_EQ(page.nextCursor,
                      row.sequences.isEmpty() ? std::nullopt : std::optional<qint64>(row.sequences.last()));
        }
    }
}

// The upper clamp keeps the newest messages and drops the oldest: of 250 messages the page holds
// 51 to 250, as 250 - 200 + 1 = 51.
TEST(AgentSessionStore, ALimitOfFiveHundredGivesTwoHundred)
{
    for (Mode mode : bothModes) {
        SCOPED_TRACE(modeName(mode));
        SessionStoreHarness harness(mode, false);
        for (qint64 sequence = 1; sequence <= 250; ++sequence)
            harness.store->append(sessionMessage(QStringLiteral("m%1").arg(sequence), sequence));
        const AgentSessionMessagePage page = harness.store->messagePage(QStringLiteral("s1"), std::nullopt, 500, {});
        ASSERT_EQ(page.messages.size(), 200);
        EXPECT_EQ(page.previousCursor, 51);
        EXPECT_EQ(page.nextCursor, 250);
    }
}

// Stored order is the order of appending, not of the sequence numbers, and messages() keeps it;
// only messagePage sorts.
TEST(AgentSessionStore, LookupsAndSequencesReadTheSessionInStoredOrder)
{
    for (Mode mode : bothModes) {
        SCOPED_TRACE(modeName(mode));
        SessionStoreHarness harness(mode);
        AgentSessionStore& store = *harness.store;
        // A session without messages starts at 1, not 0.
        EXPECT_EQ(store.nextSequence(QStringLiteral("s1")), 1);

        // Carries an approval but is not pending, while m1 below is pending without an approval.
        // Neither may therefore count as a pending approval until m1 is given one.
        AgentSessionMessage asking = sessionMessage(QStringLiteral("m7"), 7);
        asking.approval = AgentSessionApproval{QStringLiteral("ap-1"), QStringLiteral("command"),
                                               QStringLiteral("rm -rf build"), std::nullopt, std::nullopt,
                                               std::nullopt, {QStringLiteral("accept")}, std::nullopt};
        store.append(sessionMessage(QStringLiteral("m2"), 2));
        store.append(asking);
        store.append(sessionMessage(QStringLiteral("m1"), 1, {}, QStringLiteral("pending"), QStringLiteral("user")));
        // With sequence 40 in another session, a next sequence taken over all sessions would be 41
        // instead of 8.
        store.append(sessionMessage(QStringLiteral("x"), 40, {}, QStringLiteral("completed"), QStringLiteral("user"),
                                    QStringLiteral("s2")));

        EXPECT_EQ(sequencesOf(store.messages(QStringLiteral("s1"))), (QList<qint64>{2, 7, 1}));
        // The highest sequence plus one, 7 + 1. The last stored message has sequence 1 and there
        // are three messages, so neither "last plus one" nor "count plus one" would give 8.
        EXPECT_EQ(store.nextSequence(QStringLiteral("s1")), 8);
        EXPECT_EQ(store.message(QStringLiteral("m7"), QStringLiteral("s1")), asking);
        EXPECT_FALSE(store.message(QStringLiteral("m7"), QStringLiteral("s2")));
        EXPECT_FALSE(store.message(QStringLiteral("m7"), QStringLiteral("S1"))) << "keys are exact text";
        EXPECT_EQ(store.messageWithApproval(QStringLiteral("s1"), QStringLiteral("ap-1")), asking);
        EXPECT_FALSE(store.messageWithApproval(QStringLiteral("s1"), QStringLiteral("AP-1")));
        EXPECT_FALSE(store.messageWithApproval(QStringLiteral("s2"), QStringLiteral("ap-1")));
        EXPECT_TRUE(store.pendingApprovalMessages(QStringLiteral("s1"), QStringLiteral("ap-1")).isEmpty())
            << "only pending ones";
        // Gives m1 the same approval id as m7, so two messages now answer to "ap-1". The lookup by
        // approval returns m7 because it was stored earlier, although m1 has the lower sequence,
        // and the pending lookup returns m1 alone. That m1's approval already holds a decision
        // does not matter there: the message's status decides.
        AgentSessionApproval answered = *asking.approval;
        answered.resolvedDecision = QStringLiteral("accept");
        store.updateMessage(QStringLiteral("m1"), QStringLiteral("s1"), {}, {}, answered, {});
        EXPECT_EQ(store.messageWithApproval(QStringLiteral("s1"), QStringLiteral("ap-1"))->id, QStringLiteral("m7"))
            << "the first one";
        EXPECT_EQ(store.pendingApprovalMessages(QStringLiteral("s1"), QStringLiteral("ap-1")).size(), 1)
            << "an approval given later is found by its id too";
        if (mode == Mode::store) {
            // Compares whole messages and their order, so the approval added by the update must
            // have reached the storage as well.
            EXPECT_EQ(harness.persisted(QStringLiteral("s1")), store.messages(QStringLiteral("s1")));
        }
    }
}

// The optional arguments of updateMessage are, in order, content, status, approval and changes. An
// empty one leaves its field as it was; the time of the update is set in any case.
TEST(AgentSessionStore, UpdatesOverwriteOnlyWhatIsGivenAndAlwaysStamp)
{
    for (Mode mode : bothModes) {
        SCOPED_TRACE(modeName(mode));
        SessionStoreHarness harness(mode);
        AgentSessionStore& store = *harness.store;
        const AgentSessionMessage original = sessionMessage(QStringLiteral("m1"), 1, QStringLiteral("Hel"),
                                                            QStringLiteral("streaming"));
        store.append(original);

        // Without moving the clock the new stamp would equal the one from the append, and an
        // update that did not stamp could pass.
        harness.now = harness.now.addSecs(5);
        const auto stamped = store.updateMessage(QStringLiteral("m1"), QStringLiteral("s1"), {}, {}, {}, {});
        ASSERT_TRUE(stamped);
        // Starts from the original and changes only what the call should change, so comparing the
        // whole message also shows that no other field moved.
        AgentSessionMessage expected = original;
        expected.updatedAt = harness.now;
        EXPECT_EQ(*stamped, expected);

        harness.now = harness.now.addSecs(5);
        const AgentSessionChanges changes{{AgentSessionChangedFile{QStringLiteral("a.txt"), QStringLiteral("update"), 1,
                                                                   0, QStringLiteral("+a")}},
                                          QStringLiteral("+a")};
        const auto updated = store.updateMessage(QStringLiteral("m1"), QStringLiteral("s1"), QStringLiteral("Hello"),
                                                 {}, {}, changes);
        // The status was not given, so it must still be "streaming" here: new content does not end
        // a message.
        expected.content = QStringLiteral("Hello");
        expected.changes = changes;
        expected.updatedAt = harness.now;
        EXPECT_EQ(updated, expected);
        EXPECT_EQ(store.message(QStringLiteral("m1"), QStringLiteral("s1")), expected);
        if (mode == Mode::store) {
            EXPECT_EQ(harness.persisted(QStringLiteral("s1")), QList<AgentSessionMessage>{expected});
        }

        // Taken before the two updates that find nothing, to show they do not rewrite the file.
        // This tells something in fallback mode, as store mode writes no such file.
        const QByteArray fileBefore = harness.fallbackFile();
        EXPECT_FALSE(store.updateMessage(QStringLiteral("nope"), QStringLiteral("s1"), QStringLiteral("x"), {}, {}, {}));
        // The id exists, but in s1. A message is found by id and session together, so the wrong
        // session counts as not found and changes nothing.
        EXPECT_FALSE(store.updateMessage(QStringLiteral("m1"), QStringLiteral("s2"), QStringLiteral("x"), {}, {}, {}));
        EXPECT_EQ(harness.fallbackFile(), fileBefore);
        EXPECT_EQ(store.message(QStringLiteral("m1"), QStringLiteral("s1")), expected);
    }
}

// Only messages of the given session whose status is exactly "streaming" are finished: "pending",
// the capitalised "Streaming" and the one in s2 keep their status, and the two of these in s1 keep
// their time too.
TEST(AgentSessionStore, FinishingStreamingMessagesLeavesTheOthers)
{
    for (Mode mode : bothModes) {
        SCOPED_TRACE(modeName(mode));
        SessionStoreHarness harness(mode);
        AgentSessionStore& store = *harness.store;
        store.append(sessionMessage(QStringLiteral("a"), 1, {}, QStringLiteral("streaming")));
        store.append(sessionMessage(QStringLiteral("b"), 2, {}, QStringLiteral("pending")));
        store.append(sessionMessage(QStringLiteral("c"), 3, {}, QStringLiteral("Streaming")));
        store.append(sessionMessage(QStringLiteral("d"), 4, {}, QStringLiteral("streaming"), QStringLiteral("assistant"),
                                    QStringLiteral("s2")));
        // Saved as "completed" on purpose: the streamed piece below turns it to "streaming" in
        // memory only. A finish that asked just the storage for streaming messages would miss it.
        store.append(sessionMessage(QStringLiteral("e"), 5, QStringLiteral("Hel"), QStringLiteral("completed")));
        // Streaming only in memory, its text waiting for its grouped save.
        store.appendStreamedText(QStringLiteral("e"), QStringLiteral("s1"), QStringLiteral("lo"), QStringLiteral("streaming"));
        // Moved after the streamed piece, so a stamp equal to the new time can come only from
        // finishing.
        harness.now = harness.now.addSecs(60);
        store.finishStreamingMessages(QStringLiteral("s1"), QStringLiteral("completed"));

        QStringList statuses;
        // The star marks a message stamped at the current time. It stands on a and e, and its
        // absence on b and c shows they were not touched.
        for (const AgentSessionMessage& message : store.messages(QStringLiteral("s1")))
            statuses.append(message.status + (message.updatedAt == harness.now ? QStringLiteral("*") : QString()));
        EXPECT_EQ(statuses, (QStringList{QStringLiteral("completed*"), QStringLiteral("pending"),
                                         QStringLiteral("Streaming"), QStringLiteral("completed*")}));
        // "Hel" was saved and "lo" was still waiting: ending the message must not lose the waiting
        // piece.
        EXPECT_EQ(store.message(QStringLiteral("e"), QStringLiteral("s1"))->content, QStringLiteral("Hello"));
        EXPECT_EQ(store.message(QStringLiteral("d"), QStringLiteral("s2"))->status, QStringLiteral("streaming"));
    }
}

// Each step a request makes (a send's sequence and save, an answer's approval, a turn's end)
// reads the same from the store whether the session holds a few messages or hundreds of long
// ones: a session that has grown for months answers as fast as a new one.
TEST(AgentSessionStore, PerRequestStepsReadTheSameHoweverMuchTheSessionHolds)
{
    struct Case {
        const char* name;
        // Returns void because gtest's ASSERT macros, used in the steps below, leave the function
        // with a plain return and do not compile in one that returns a value.
        std::function<void(AgentSessionStore& store, qint64 next)> step;
    };
    const QString session = QStringLiteral("s1");
    const Case cases[] = {
        {"a send's sequence and save",
         [&](AgentSessionStore& store, qint64) {
             // Runs first and adds one message to the session, so the later steps and the sequence
             // check after the loop see it. It takes sequence held + 2, after the approval's held
             // + 1.
             store.append(sessionMessage(QStringLiteral("sent"), store.nextSequence(session), QStringLiteral("hi"),
                                         QStringLiteral("completed"), QStringLiteral("user")));
         }},
        {"an answer's approval",
         [&](AgentSessionStore& store, qint64) {
             ASSERT_TRUE(store.messageWithApproval(session, QStringLiteral("ap-9")));
         }},
        {"a stale approval's close",
         [&](AgentSessionStore& store, qint64) {
             ASSERT_EQ(store.pendingApprovalMessages(session, QStringLiteral("ap-9")).size(), 1);
         }},
        {"a turn's end",
         [&](AgentSessionStore& store, qint64) { store.finishStreamingMessages(session, QStringLiteral("completed")); }},
    };
    const QString longText(2048, QLatin1Char('x'));
    // The store's read work for each step, in a small session and in a large one.
    std::map<std::string, std::vector<qint64>> steps;
    // The small session must come first: its cost is pushed first, so cost[0] is the small one and
    // cost[1] the large one in the comparison below.
    for (const int held : {4, 400}) {
        SessionStoreHarness harness(Mode::store);
        AgentSessionStore& store = *harness.store;
        QList<AgentSessionMessage> messages;
        // Exactly one message of s1 is streaming at either size, the 2nd of 4 or the 200th of 400.
        // Finishing therefore has the same work to do in both, and a difference in reads can come
        // only from the messages it should not visit.
        for (int i = 1; i <= held; ++i)
            messages.append(sessionMessage(QStringLiteral("m%1").arg(i), i, longText,
                                           i == held / 2 ? QStringLiteral("streaming") : QStringLiteral("completed")));
        AgentSessionMessage asking = sessionMessage(QStringLiteral("ask"), held + 1, {}, QStringLiteral("pending"));
        asking.approval = AgentSessionApproval{QStringLiteral("ap-9"), QStringLiteral("command"), QStringLiteral("ls"),
                                               std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt};
        messages.append(asking);
        // Another session's messages, also many.
        for (int i = 1; i <= held; ++i)
            messages.append(sessionMessage(QStringLiteral("o%1").arg(i), i, longText, QStringLiteral("streaming"),
                                           QStringLiteral("assistant"), QStringLiteral("s2")));
        store.appendAll(messages);
        for (const Case& row : cases) {
            SCOPED_TRACE(row.name);
            // The counter runs on over the container's life, so a step's cost is the difference
            // between its readings. Filling the store comes before the first reading and is not
            // counted.
            const qint64 before = harness.container->readSteps();
            row.step(store, held + 2);
            steps[row.name].push_back(harness.container->readSteps() - before);
        }
        // The approval took held + 1 and the sent message held + 2, so with 4 held the next is 7.
        EXPECT_EQ(store.nextSequence(session), held + 3);
        EXPECT_EQ(store.nextSequence(QStringLiteral("new")), 1);
    }
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The ASSERT on the size guards the two index reads below. The comparison is exact, with
        // no allowance: one extra read in the large session fails it.
        const std::vector<qint64>& cost = steps[row.name];
        ASSERT_EQ(cost.size(), 2U);
        EXPECT_EQ(cost[1], cost[0]) << "a hundred times the messages";
    }
}

// What a process killed mid-turn left open ends at the next start: its reply "completed" with
// the text that reached the store, its approval "resolved" without a decision. A turn still
// running in this process keeps its own, and so does a reply this store streams.
TEST(AgentSessionStore, WhatAKilledProcessLeftOpenEndsAtTheNextStart)
{
    // Store mode only: a fallback store starts from an empty document, so no earlier process
    // can have left anything in it.
    SessionStoreHarness harness(Mode::store);
    AgentSessionMessage approval = sessionMessage(QStringLiteral("ask"), 3, QStringLiteral("Run it?"),
                                                  QStringLiteral("pending"));
    approval.kind = QStringLiteral("approval");
    approval.approval = AgentSessionApproval{QStringLiteral("0"), QStringLiteral("command"), QStringLiteral("make"),
                                             std::nullopt, std::nullopt, std::nullopt, {QStringLiteral("accept")},
                                             std::nullopt};
    // Differs from the approval in s1 only in id and session, so that it stays pending can only be
    // due to s2 being named as busy.
    AgentSessionMessage busyApproval = approval;
    busyApproval.id = QStringLiteral("busy-ask");
    busyApproval.sessionID = QStringLiteral("s2");
    harness.store->append(sessionMessage(QStringLiteral("user"), 1, QStringLiteral("Build it"),
                                         QStringLiteral("completed"), QStringLiteral("user")));
    harness.store->append(sessionMessage(QStringLiteral("reply"), 2, QString(), QStringLiteral("streaming")));
    // This only puts the text in memory. The explicit save below writes it without waiting for the
    // event loop, so it counts as text that reached the store before the process was killed.
    harness.store->updateStreamedContent(QStringLiteral("reply"), QStringLiteral("s1"), QStringLiteral("Half an ans"),
                                         QStringLiteral("streaming"));
    harness.store->saveStreamedText();
    harness.store->append(approval);
    // Pending but without an approval, and of the ordinary kind: being pending is not enough to be
    // resolved, so it must come through unchanged.
    harness.store->append(sessionMessage(QStringLiteral("not-an-approval"), 4, QStringLiteral("x"),
                                         QStringLiteral("pending")));
    harness.store->append(sessionMessage(QStringLiteral("busy-reply"), 1, QStringLiteral("Going"),
                                         QStringLiteral("streaming"), QStringLiteral("assistant"), QStringLiteral("s2")));
    harness.store->append(busyApproval);
    // s3 is not passed as a busy session below. What keeps this reply open is that the new store
    // streams into it itself.
    harness.store->append(sessionMessage(QStringLiteral("here"), 1, QStringLiteral("Live"), QStringLiteral("streaming"),
                                         QStringLiteral("assistant"), QStringLiteral("s3")));
    // Killed: the next process opens the same file. A turn of its own streams into s3 already,
    // and one runs in s2.
    harness.store = std::make_unique<AgentSessionStore>(ModelContext(harness.container), std::nullopt,
                                                        AppLogger(QStringLiteral("SessionStore")),
                                                        [&harness] { return harness.now; });
    // Has to come before finishInterruptedMessages: until the new store has streamed into the
    // reply, nothing tells it from one left by the earlier process.
    harness.store->appendStreamedText(QStringLiteral("here"), QStringLiteral("s3"), QStringLiteral(" on"),
                                      QStringLiteral("streaming"));
    harness.now = harness.now.addSecs(60);

    // The argument names the sessions with a turn running, which are skipped whole. The result
    // holds the ended messages as they now stand, with their new status and time.
    const QList<AgentSessionMessage> finished = harness.store->finishInterruptedMessages({QStringLiteral("s2")});
    QStringList finishedIDs;
    for (const AgentSessionMessage& message : finished)
        finishedIDs.append(message.id);
    // Sorted so that the check does not depend on the order in which the ended messages are
    // returned.
    finishedIDs.sort();
    EXPECT_EQ(finishedIDs, (QStringList{QStringLiteral("ask"), QStringLiteral("reply")}));

    // Run on the store's own reading and on the persisted one, so an end that stayed in memory
    // fails the second run. The indexes follow the order of appending: user, reply, ask,
    // not-an-approval. A failed ASSERT leaves only this lambda, not the test.
    const auto check = [&](const QList<AgentSessionMessage>& s1) {
        ASSERT_EQ(s1.size(), 4);
        EXPECT_EQ(s1[0].status, QStringLiteral("completed"));
        EXPECT_NE(s1[0].updatedAt, harness.now) << "untouched";
        EXPECT_EQ(s1[1].status, QStringLiteral("completed"));
        EXPECT_EQ(s1[1].content, QStringLiteral("Half an ans"));
        EXPECT_EQ(s1[1].updatedAt, harness.now);
        EXPECT_EQ(s1[2].status, QStringLiteral("resolved"));
        EXPECT_EQ(s1[2].approval, approval.approval) << "no decision is made up";
        EXPECT_EQ(s1[2].content, approval.content);
        EXPECT_EQ(s1[3].status, QStringLiteral("pending"));
        EXPECT_TRUE(finished.contains(s1[1]));
        EXPECT_TRUE(finished.contains(s1[2]));
    };
    check(harness.store->messages(QStringLiteral("s1")));
    check(harness.persisted(QStringLiteral("s1")));
    EXPECT_EQ(harness.store->message(QStringLiteral("busy-reply"), QStringLiteral("s2"))->status, QStringLiteral("streaming"));
    EXPECT_EQ(harness.store->message(QStringLiteral("busy-ask"), QStringLiteral("s2"))->status, QStringLiteral("pending"));
    const std::optional<AgentSessionMessage> streamedHere = harness.store->message(QStringLiteral("here"), QStringLiteral("s3"));
    EXPECT_EQ(streamedHere->status, QStringLiteral("streaming"));
    EXPECT_EQ(streamedHere->content, QStringLiteral("Live on"));
    // The first call left nothing open outside s2 and the reply streaming in s3, so a second one
    // has nothing to end or to report again.
    EXPECT_TRUE(harness.store->finishInterruptedMessages({QStringLiteral("s2")}).isEmpty()) << "once";
}

// A U+FEFF that begins a text is a character of it: a reply and an approval beginning with one
// come back whole from the SQLite file, whose reads would otherwise take it for a byte-order mark.
TEST(AgentSessionStore, TextBeginningWithUFEFFIsStoredWhole)
{
    const QChar bom(0xFEFF);
    SessionStoreHarness harness(Mode::store);
    // Two in a row, so that a read dropping one still returns text beginning with the character;
    // comparing the whole text is what shows the loss.
    AgentSessionMessage message = sessionMessage(QStringLiteral("reply"), 1, QString(bom) + bom + QStringLiteral("Hi"));
    // The approval's id, command, title and decision each begin with the character too, since they
    // are stored and read apart from the message's content.
    message.approval = AgentSessionApproval{bom + QStringLiteral("0"), QStringLiteral("command"), bom + QStringLiteral("make"),
                                            std::nullopt, bom + QStringLiteral("Title"), std::nullopt,
                                            {bom + QStringLiteral("accept")}, std::nullopt};
    harness.store->append(message);
    harness.store->append(sessionMessage(QStringLiteral("streamed"), 2, QString(), QStringLiteral("streaming")));
    // Streamed text reaches the file by the grouped save instead of the append, so that way of
    // writing is checked as well.
    harness.store->updateStreamedContent(QStringLiteral("streamed"), QStringLiteral("s1"), bom + QStringLiteral("Hel"),
                                         QStringLiteral("streaming"));
    harness.store->saveStreamedText();

    const QList<AgentSessionMessage> persisted = harness.persisted(QStringLiteral("s1"));
    ASSERT_EQ(persisted.size(), 2);
    EXPECT_EQ(persisted[0].content, message.content);
    EXPECT_EQ(persisted[0].approval, message.approval);
    EXPECT_EQ(persisted[0], message);
    EXPECT_EQ(persisted[1].content, bom + QStringLiteral("Hel"));
    // Paging is a further way of reading the same message. The limit of 10 covers both messages,
    // so the older one comes first.
    EXPECT_EQ(harness.store->messagePage(QStringLiteral("s1"), std::nullopt, 10, std::nullopt).messages[0], message);
}

// A message is removed by id and session together: asking for "a" in s2 leaves the one in s1. The
// others keep their sequences, so a gap stays where 2 was.
TEST(AgentSessionStore, RemovingDropsTheMessage)
{
    for (Mode mode : bothModes) {
        SCOPED_TRACE(modeName(mode));
        SessionStoreHarness harness(mode);
        AgentSessionStore& store = *harness.store;
        store.append(sessionMessage(QStringLiteral("a"), 1));
        store.append(sessionMessage(QStringLiteral("b"), 2));
        store.append(sessionMessage(QStringLiteral("c"), 3));
        store.removeMessage(QStringLiteral("b"), QStringLiteral("s1"));
        store.removeMessage(QStringLiteral("a"), QStringLiteral("s2"));
        EXPECT_EQ(sequencesOf(store.messages(QStringLiteral("s1"))), (QList<qint64>{1, 3}));
        if (mode == Mode::store) {
            EXPECT_EQ(sequencesOf(harness.persisted(QStringLiteral("s1"))), (QList<qint64>{1, 3}));
        }
    }
}

// The fallback store does not make ids unique: two messages with one id are both kept, a lookup
// gives the first, and one removal drops both. The session's key stays in the file with an empty
// list.
TEST(AgentSessionStore, FallbackKeepsCopiesAndRewritesTheFileOnEveryRemoval)
{
    SessionStoreHarness harness(Mode::fallback);
    AgentSessionStore& store = *harness.store;
    store.removeMessage(QStringLiteral("none"), QStringLiteral("s1"));
    EXPECT_EQ(harness.fallbackFile(), QByteArray("{\"messages\":{}}")) << "written although nothing was removed";

    const AgentSessionMessage first = sessionMessage(QStringLiteral("twice"), 1, QStringLiteral("first"));
    store.append(first);
    store.append(sessionMessage(QStringLiteral("twice"), 2, QStringLiteral("second")));
    EXPECT_EQ(store.messages(QStringLiteral("s1")).size(), 2);
    EXPECT_EQ(store.message(QStringLiteral("twice"), QStringLiteral("s1")), first);
    store.removeMessage(QStringLiteral("twice"), QStringLiteral("s1"));
    EXPECT_TRUE(store.messages(QStringLiteral("s1")).isEmpty());
    EXPECT_EQ(harness.fallbackFile(), QByteArray("{\"messages\":{\"s1\":[]}}"));
}

// The session s-b is stored first and yet comes second in the file, because object keys are sorted
// at every level. Optional fields without a value are left out rather than written as null, and a
// slash is written escaped.
TEST(AgentSessionStore, FallbackFileHoldsEverySessionInSortedJSON)
{
    SessionStoreHarness harness(Mode::fallback);
    AgentSessionMessage asking = sessionMessage(QStringLiteral("msg_b"), 1, QStringLiteral("Run it?"),
                                                QStringLiteral("pending"), QStringLiteral("assistant"),
                                                QStringLiteral("s-b"));
    asking.approval = AgentSessionApproval{QStringLiteral("ap"), QStringLiteral("command"), QStringLiteral("make"),
                                           std::nullopt, std::nullopt, std::nullopt, {QStringLiteral("accept")},
                                           std::nullopt};
    harness.store->append(asking);
    harness.store->append(sessionMessage(QStringLiteral("msg_a"), 1, QStringLiteral("a/b"), QStringLiteral("completed"),
                                         QStringLiteral("user"), QStringLiteral("s-a")));
    // Compared byte for byte, so a change in key order, spacing, escaping or date format fails
    // here even if the JSON would mean the same.
    EXPECT_EQ(harness.fallbackFile(),
              QByteArray("{\"messages\":{"
                         "\"s-a\":[{\"content\":\"a\\/b\",\"createdAt\":\"2023-11-14T22:13:21Z\",\"id\":\"msg_a\","
                         "\"kind\":\"message\",\"role\":\"user\",\"sequence\":1,\"sessionId\":\"s-a\","
                         "\"status\":\"completed\",\"updatedAt\":\"2023-11-14T22:13:21Z\"}],"
                         "\"s-b\":[{\"approval\":{\"approvalId\":\"ap\",\"availableDecisions\":[\"accept\"],"
                         "\"command\":\"make\",\"kind\":\"command\"},\"content\":\"Run it?\","
                         "\"createdAt\":\"2023-11-14T22:13:21Z\",\"id\":\"msg_b\",\"kind\":\"message\","
                         "\"role\":\"assistant\",\"sequence\":1,\"sessionId\":\"s-b\",\"status\":\"pending\","
                         "\"updatedAt\":\"2023-11-14T22:13:21Z\"}]}}"));
    EXPECT_TRUE(harness.logs.isEmpty()) << harness.logs.join(u'\n').toStdString();
}

// A write that fails part-way (here the file-size limit, which holds for root too) must leave
// the previous file whole; the next good write carries the change.
TEST(AgentSessionStore, AFailedFallbackWriteKeepsThePreviousFile)
{
    SessionStoreHarness harness(Mode::fallback);
    harness.store->append(sessionMessage(QStringLiteral("a"), 1));
    const QByteArray previous = harness.fallbackFile();
    ASSERT_FALSE(previous.isEmpty());

    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    // The signal's default action ends the process. Ignored, it lets the write that passes the
    // limit fail with an error the store can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = original;
    // Only the soft limit is lowered; lowering the hard one could not be undone without
    // privileges. At the previous file's size, the start of the new file still fits, and the 4096
    // characters of the next message push it over, so the write fails part-way.
    tight.rlim_cur = rlim_t(previous.size());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    harness.store->append(sessionMessage(QStringLiteral("b"), 2, QString(4096, u'x')));
    // Restored before the first check, so that a failing one cannot leave the limit or the ignored
    // signal to the tests that follow.
    setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(harness.fallbackFile(), previous);
    ASSERT_EQ(harness.logs.size(), 1);
    EXPECT_TRUE(harness.logs[0].startsWith(QStringLiteral("session-store.fallback-save.failed error=")))
        << harness.logs[0].toStdString();
    // The folder holds the fallback file alone, so whatever the failed write had begun beside it
    // must be gone.
    EXPECT_EQ(QDir(QFileInfo(harness.fallbackPath()).absolutePath()).entryList(QDir::Files),
              QStringList{QFileInfo(harness.fallbackPath()).fileName()})
        << "no temporary file left behind";

    harness.store->append(sessionMessage(QStringLiteral("c"), 3));
    // The key appears once per message. Three of them show that b, whose own write failed, stayed
    // in memory and was written along with c.
    EXPECT_EQ(harness.fallbackFile().count("\"sequence\""), 3);
}

TEST(AgentSessionStore, AFolderThatCannotBeMadeIsLogged)
{
    SessionStoreHarness harness(Mode::fallback);
    // An ordinary file at the folder's path makes creating the folder fail for root too, which
    // taking away permissions would not.
    QFile blocker(QFileInfo(harness.fallbackPath()).absolutePath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    harness.store->append(sessionMessage(QStringLiteral("a"), 1));
    EXPECT_EQ(harness.store->messages(QStringLiteral("s1")).size(), 1) << "kept in memory";
    ASSERT_EQ(harness.logs.size(), 1);
    EXPECT_TRUE(harness.logs[0].startsWith(QStringLiteral("session-store.fallback-save.failed error=")));
}

// The removal of a missing message is included because in fallback mode that alone writes the
// file.
TEST(AgentSessionStore, StoreModeNeverWritesTheFallbackFile)
{
    SessionStoreHarness harness(Mode::store);
    harness.store->append(sessionMessage(QStringLiteral("a"), 1));
    harness.store->removeMessage(QStringLiteral("none"), QStringLiteral("s1"));
    EXPECT_FALSE(QFile::exists(harness.fallbackPath()));
    EXPECT_EQ(harness.persisted(QStringLiteral("s1")).size(), 1);
}

// Text streamed into a message is seen by every read at once, while its saves are grouped:
// a burst of pieces makes no save before the event loop runs, none of them waits for a disk
// sync, and what a fresh store (or the fallback file) reads soon holds all of it. The user's
// messages and a turn's end are saved with a sync as before, and a store that goes away saves
// what still waits.
TEST(AgentSessionStore, StreamedTextIsReadAtOnceAndSavedInGroupsWithoutASync)
{
    using Mode = SessionStoreHarness::Mode;
    for (Mode mode : {Mode::store, Mode::fallback}) {
        SCOPED_TRACE(modeName(mode));
        SessionStoreHarness harness(mode);
        harness.store->append(sessionMessage(QStringLiteral("msg_reply"), 1, QString(), QStringLiteral("streaming")));
        // Taken after the append, which has saves of its own, so the checks below count only what
        // the streaming adds.
        const qint64 syncedBefore = harness.store->syncedSaveCount();

        QString streamed;
        for (int piece = 0; piece < 300; ++piece) {
            // updateStreamedContent takes the whole text so far and replaces the content, where
            // appendStreamedText takes only the new piece.
            streamed += QStringLiteral("piece %1 ").arg(piece);
            const std::optional<AgentSessionMessage> updated = harness.store->updateStreamedContent(
                QStringLiteral("msg_reply"), QStringLiteral("s1"), streamed, QStringLiteral("streaming"));
            ASSERT_TRUE(updated.has_value());
            EXPECT_EQ(updated->content, streamed);
            ASSERT_EQ(harness.store->message(QStringLiteral("msg_reply"), QStringLiteral("s1"))->content, streamed);
        }
        EXPECT_FALSE(harness.store->updateStreamedContent(QStringLiteral("msg_none"), QStringLiteral("s1"), streamed,
                                                          QStringLiteral("streaming")));
        // The loop above does not return to the event loop, so the grouped save has had no chance
        // to run, and neither the 300 pieces nor the missed update may have saved directly.
        EXPECT_EQ(harness.store->unsyncedSaveCount(), 0) << "nothing saved within the burst";
        EXPECT_EQ(harness.store->syncedSaveCount(), syncedBefore);

        // Reads the saved text without asking the store, so it still works after the store is
        // gone. The fallback file is searched for the raw text, which needs no JSON escaping as it
        // holds only letters, digits and spaces. It captures streamed by reference and so follows
        // later changes to it.
        const auto savedText = [&] {
            if (mode == Mode::store) {
                const QList<AgentSessionMessage> saved = harness.persisted(QStringLiteral("s1"));
                return saved.isEmpty() ? QString() : saved.first().content;
            }
            return harness.fallbackFile().contains(streamed.toUtf8()) ? streamed : QString();
        };
        EXPECT_TRUE(testsupport::waitUntil([&] { return savedText() == streamed; }));
        EXPECT_EQ(harness.store->syncedSaveCount(), syncedBefore);
        if (mode == Mode::store) {
            // At least one save, or the text could not have been read back; at most two for 300
            // pieces, which a save per piece would far exceed.
            EXPECT_GE(harness.store->unsyncedSaveCount(), 1);
            EXPECT_LE(harness.store->unsyncedSaveCount(), 2) << "one save for the burst";
        }

        // A turn's end is saved with a sync.
        harness.store->updateMessage(QStringLiteral("msg_reply"), QStringLiteral("s1"), std::nullopt,
                                     QStringLiteral("completed"), std::nullopt, std::nullopt);
        if (mode == Mode::store) {
            EXPECT_EQ(harness.store->syncedSaveCount(), syncedBefore + 1);
        }

        // Text still waiting when the store goes is saved on the way out.
        harness.store->updateStreamedContent(QStringLiteral("msg_reply"), QStringLiteral("s1"), streamed + "last",
                                             QStringLiteral("streaming"));
        // Destroying the store is the only thing that can save "last": no wait or explicit save
        // comes between the update and this line.
        harness.store.reset();
        // Extended only now, so that savedText looks for the text with its new ending; the shorter
        // text was already saved and would be found in any case.
        streamed += QStringLiteral("last");
        EXPECT_EQ(savedText(), streamed);
    }
}

// A reply left "streaming" by a process that ended mid-stream (killed, crashed, the power
// gone) holds only the text that reached the store; the history import gives it the whole
// answer Codex's file holds, under its own id, exactly as Codex wrote it: the raw U+2028, U+2029
// and U+0085 inside it and the white space after it kept, as the phones following it live had
// them. So does a reply of the same turn holding none of the answer or something else (its text
// never saved, or an earlier stop completing it empty): it is completed, never joined by a second
// copy of the answer. A reply this store is still streaming is left to its turn.
TEST(AgentSessionStore, AReplyCutOffByAnEarlierProcessTakesTheAnswerFromCodexsFile)
{
    // The separators would cut the answer for a reader that splits at every Unicode line end, and
    // the two spaces at its end would be lost to trimming.
    const QString answer = QStringLiteral("p0 p1 p2\u2028p3\u2029p4\u0085p5  ");
    const QString streaming = QStringLiteral("streaming");
    const QString completed = QStringLiteral("completed");
    // restarted puts a new store over the same container; endedAtStart also runs
    // finishInterruptedMessages before the import. The last two fields are what the reply must
    // hold after the import, not before it.
    struct Case {
        const char* name;
        QString storedContent;
        QString storedStatus;
        bool restarted;
        bool endedAtStart;
        QString content;
        QString status;
    };
    // A reply is replaced whole, not extended: "p0 p1 px" is no beginning of the answer and still
    // becomes the answer. What protects a reply is that this very store streams it, even when it
    // is empty.
    const Case cases[] = {
        {"after a restart", "p0 p1", streaming, true, false, answer, completed},
        {"after a restart that ended it", "p0 p1", streaming, true, true, answer, completed},
        {"while this store streams it", "p0 p1", streaming, false, false, "p0 p1", streaming},
        {"empty, after a restart", "", streaming, true, false, answer, completed},
        {"empty, after a restart that ended it", "", streaming, true, true, answer, completed},
        {"completed empty", "", completed, true, false, answer, completed},
        {"holding what the answer lacks, after a restart that ended it", "p0 p1 px", streaming, true, true, answer,
         completed},
        {"empty, while this store streams it", "", streaming, false, false, "", streaming},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SessionStoreHarness harness(Mode::store);
        harness.store->append(sessionMessage(QStringLiteral("msg_user"), 1, QStringLiteral("Build it"),
                                             QStringLiteral("completed"), QStringLiteral("user")));
        harness.store->append(sessionMessage(QStringLiteral("msg_reply"), 2, QStringLiteral(""), row.storedStatus));
        // The text goes in by the streaming path, as a live reply's would, and is saved at once so
        // that a store opened afterwards finds it.
        if (!row.storedContent.isEmpty()) {
            harness.store->updateStreamedContent(QStringLiteral("msg_reply"), QStringLiteral("s1"), row.storedContent,
                                                 row.storedStatus);
            harness.store->saveStreamedText();
        }
        if (row.restarted)
            harness.store = std::make_unique<AgentSessionStore>(ModelContext(harness.container), std::nullopt,
                                                                AppLogger(QStringLiteral("SessionStore")));
        if (row.endedAtStart) {
            // Only the reply was open; the user's message is already completed.
            ASSERT_EQ(harness.store->finishInterruptedMessages({}).size(), 1);
        }
        // Read from the expected content, which equals the answer in every row but the two where
        // this store is still streaming.
        const bool takesAnswer = row.content == answer;

        const QString file = harness.folder.filePath(QStringLiteral("rollout.jsonl"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        for (const auto& [role, text] : {std::pair{QStringLiteral("user"), QStringLiteral("Build it")},
                                         std::pair{QStringLiteral("assistant"), answer}}) {
            const QString type = role == QStringLiteral("user") ? QStringLiteral("input_text") : QStringLiteral("output_text");
            // The three values are filled in by one arg call, which does not look for place
            // markers inside the text it inserts. The answer goes in unescaped: it has no quotes
            // or backslashes, and JSON allows these separators raw inside a string.
            out.write(QStringLiteral(R"({"type":"response_item","payload":{"type":"message","role":"%1",)"
                                     R"("content":[{"type":"%2","text":"%3"}]}})")
                          .arg(role, type, text)
                          .toUtf8()
                      + '\n');
        }
        // Closing flushes the buffered lines, so the import reads the complete file.
        out.close();
        // Zero in every row: both lines belong to messages already stored, and completing the
        // reply does not count as importing one.
        EXPECT_EQ(harness.store->importHistory(QStringLiteral("s1"), file), 0);
        // The completed reply is handed on once, for the phones, which were given it cut off.
        const auto handedOn = harness.store->takeRepliesCompletedByImport();
        if (takesAnswer) {
            ASSERT_EQ(handedOn.size(), 1);
            EXPECT_EQ(handedOn[0].first, QStringLiteral("s1"));
            EXPECT_EQ(handedOn[0].second.id, QStringLiteral("msg_reply"));
            EXPECT_EQ(handedOn[0].second.content, answer);
            EXPECT_EQ(handedOn[0].second.status, QStringLiteral("completed"));
        } else {
            EXPECT_TRUE(handedOn.isEmpty());
        }
        // Taking the replies empties the list, so a second call cannot hand the same reply on
        // again.
        EXPECT_TRUE(harness.store->takeRepliesCompletedByImport().isEmpty());

        const QList<AgentSessionMessage> messages = harness.store->messages(QStringLiteral("s1"));
        // Still two messages: the answer went into the existing reply or was left out, and no copy
        // was added beside it.
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages[1].id, QStringLiteral("msg_reply"));
        EXPECT_EQ(messages[1].content, row.content);
        EXPECT_EQ(messages[1].status, row.status);
        // The saved text must match too, or the answer would be lost again at the next restart.
        EXPECT_EQ(harness.persisted(QStringLiteral("s1"))[1].content, row.content);
    }
}

} // namespace agent_session_store_test
