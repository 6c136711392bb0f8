// The real executable killed (SIGKILL) at many moments around the end of a long reply, while a
// task run writes its output, a phone keeps making requests (each a line of the diagnostics log,
// written on a connection of its own) and phones follow the event stream (read on another): the
// store's file has several writers at once, and large commits checkpoint often. Every kill leaves a store file
// that SQLite finds whole (PRAGMA integrity_check on a copy of the database and its WAL and
// shared-memory files, taken before anything opens them again), and after a restart a phone's
// replay holds the reply's final state. Each kill starts from a fresh store. The Agent runs in a
// network namespace of its own, so its fixed port never meets another test's.
//
// By default four moments of the table are tried, once each; STORE_KILL_REPEATS=n tries every
// moment n times (a kill costs about half a minute in a sanitized build); STORE_KILL_KEEP_STORE=1
// keeps one store across a moment's runs; AGENT_UNDER_TEST runs another build of the Agent.

#include "app/SeededSessionFixture.h"
#include "core/sessions/AgentRealtimeEventRecord.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelContext.h"
#include "support/FakeCodexAppServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <vector>

namespace storekilledafterlongreplytest {

using namespace testsupport::fakecodex;
using testsupport::codexExchangeLines;

// About 2 MB of text (UTF-16 units; well over 3 MB of UTF-8), streamed in about 250 pieces.
constexpr qsizetype replyLength = 2'000'000;
constexpr qsizetype averagePiece = 8'000;

// Pieces of what a long answer holds: scripts other than Latin, emoji (a ZWJ sequence among
// them), quotes, backslashes, JSON and control characters.
const QStringList fragments{
    QStringLiteral("The build finished; here is what changed. "),
    QStringLiteral("漢字と仮名の混じった文、そして한국어 문장도。"),
    QStringLiteral("😀🚀👩‍💻 "),
    QStringLiteral("\"quoted\" and 'single' and «guillemets» "),
    QStringLiteral("C:\\path\\to\\file \\n is not a line feed \\\\ "),
    QStringLiteral("\t\r\n"),
    QStringLiteral("\x01\x07\x1b[31mred\x1b[0m\x1f "),
    QStringLiteral("\u2028\u2029 Ω≈ç√∫ "),
    QStringLiteral("```json\n{\"key\": [1, 2, \"三\"], \"nested\": {\"a\": null}}\n```\n"),
    QStringLiteral("\n\n"),
};

QString longReply(quint32 seed)
{
    QRandomGenerator random(seed);
    QString text;
    text.reserve(replyLength + 100);
    while (text.size() < replyLength)
        text += fragments[random.bounded(int(fragments.size()))];
    return text;
}

// The text cut into pieces of varying size, never between the halves of a surrogate pair.
QStringList piecesOf(const QString& text, quint32 seed)
{
    QRandomGenerator random(seed);
    QStringList pieces;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = std::min(text.size(), start + 1 + qsizetype(random.bounded(int(2 * averagePiece))));
        if (end < text.size() && text[end - 1].isHighSurrogate())
            ++end;
        pieces.append(text.mid(start, end - start));
        start = end;
    }
    return pieces;
}

// A line as Codex writes it: compact JSON, characters outside ASCII as raw UTF-8.
QJsonObject codexLine(const QString& method, const QJsonObject& params)
{
    return raw(QString::fromUtf8(QJsonDocument(QJsonObject{{"method", method}, {"params", params}}).toJson(QJsonDocument::Compact))
               + QLatin1Char('\n'));
}

// Codex takes the turn, streams the reply and ends it as it does: the finished item and the raw
// response item each carry the whole text, then the turn completes. The marks tell the test
// when the last piece and the end were written.
QJsonArray replyScript(const QString& reply, const QStringList& pieces)
{
    const QJsonObject ids{{"threadId", "thr_1"}, {"turnId", "turn_1"}};
    const auto with = [&ids](QJsonObject params) {
        for (auto id = ids.begin(); id != ids.end(); ++id)
            params.insert(id.key(), id.value());
        return params;
    };
    QJsonArray script{awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized"),
                      awaitAndReplyResult("thread/resume", {{"thread", QJsonObject{{"id", "thr_1"}}}}),
                      awaitAndReplyResult("turn/start", {{"turn", QJsonObject{{"id", "turn_1"}, {"status", "inProgress"}}}}),
                      codexLine("item/started", with({{"item", QJsonObject{{"type", "agentMessage"}, {"id", "msg_1"}, {"text", ""}}}}))};
    for (const QString& piece : pieces)
        script.append(codexLine("item/agentMessage/delta", with({{"itemId", "msg_1"}, {"delta", piece}})));
    script.append(mark(QStringLiteral("last-piece")));
    script.append(codexLine("item/completed", with({{"item", QJsonObject{{"type", "agentMessage"}, {"id", "msg_1"}, {"text", reply}}}})));
    script.append(codexLine(
        "rawResponseItem/completed",
        with({{"item", QJsonObject{{"type", "message"},
                                   {"role", "assistant"},
                                   {"content", QJsonArray{QJsonObject{{"type", "output_text"}, {"text", reply}}}}}}})));
    script.append(codexLine("turn/completed", with({{"turn", QJsonObject{{"id", "turn_1"}, {"status", "completed"}}}})));
    script.append(mark(QStringLiteral("reply-sent")));
    script.append(await("never/sent"));
    return script;
}

// What the kill's moment is measured from.
enum class Reference {
    // The fake Codex wrote the reply's last piece (the Agent is still reading its backlog).
    lastPieceSent,
    // A phone following the stream saw the turn end.
    followerSawTheEnd,
};

struct KillMoment {
    const char* name;
    Reference after;
    int delayMs;
    // Phones that open the stream at that moment, so the log is replayed while its end is stored.
    int lateFollowers;
    // The Agent is started again and a phone's replay checked.
    bool restart;
    // Run without STORE_KILL_REPEATS too: a kill costs half a minute in a sanitized build.
    bool always;
};

void PrintTo(const KillMoment& moment, std::ostream* os)
{
    *os << moment.name;
}

// How many times each row runs: STORE_KILL_REPEATS when set (every row then runs), otherwise
// once, and only the rows marked `always`.
std::optional<int> askedRepeats()
{
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue("STORE_KILL_REPEATS", &ok);
    return ok && asked > 0 ? std::optional(asked) : std::nullopt;
}

class StoreKilledAfterLongReply : public testsupport::SeededSessionFixture, public testing::WithParamInterface<KillMoment> {
protected:
    void TearDown() override
    {
        stopPhones();
        SeededSessionFixture::TearDown();
    }

    // A new store holding only the seeded project and session, and a phone that has to pair
    // again with it.
    void freshStore()
    {
        // STORE_KILL_KEEP_STORE: the runs of a row share one store, whose event log then grows to its
        // bound and cuts old long texts on every commit, as a store used for a while does.
        if (qEnvironmentVariableIntValue("STORE_KILL_KEEP_STORE") > 0) {
            for (const QString& name : {QStringLiteral("last-piece"), QStringLiteral("reply-sent")})
                QFile::remove(QDir(fake.folder()).filePath(name));
            // The log holds the earlier runs' turn ends: the phones follow from this run's start.
            const std::optional<AgentRealtimeEventRecord> newest =
                ModelContext(makeModelContainerAt(storePath()))
                    .fetchFirst(FetchDescriptor<AgentRealtimeEventRecord>(
                        StorePredicate(), {StoreSort::reverse(QStringLiteral("eventSequence"))}));
            runStart = newest ? QString::number(newest->eventSequence) : QString();
            return;
        }
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(storePath() + suffix);
        QFile::remove(home.filePath(QStringLiteral("phone.json")));
        QFile::remove(codexFilePath);
        for (const QString& name : {QStringLiteral("last-piece"), QStringLiteral("reply-sent")})
            QFile::remove(QDir(fake.folder()).filePath(name));
        seedStore();
    }

    // A phone following the event stream in the Agent's network, until the turn ends.
    QProcess* follow()
    {
        auto follower = std::make_unique<QProcess>();
        follower->setStandardInputFile(QProcess::nullDevice());
        follower->setStandardOutputFile(QProcess::nullDevice());
        follower->start(QStringLiteral("nsenter"),
                        {QStringLiteral("--net=/proc/%1/ns/net").arg(agent.processId()), QStringLiteral("python3"),
                         QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/follow_events.py"),
                         home.filePath(QStringLiteral("phone.json")), QStringLiteral("turn_completed"), runStart});
        phones.push_back(std::move(follower));
        return phones.back().get();
    }

    // A phone that keeps asking for the Agent's health until the Agent is gone: every request is
    // a line of the diagnostics log, which its writer commits on a connection of its own while
    // the main connection stores the reply.
    void keepPolling()
    {
        auto poller = std::make_unique<QProcess>();
        poller->setStandardInputFile(QProcess::nullDevice());
        poller->start(QStringLiteral("nsenter"),
                      {QStringLiteral("--net=/proc/%1/ns/net").arg(agent.processId()), QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("while curl -sf -o /dev/null http://127.0.0.1:17321/api/v2/agent/health; do :; done")});
        phones.push_back(std::move(poller));
    }

    void stopPhones()
    {
        for (const std::unique_ptr<QProcess>& phone : phones) {
            if (phone->state() != QProcess::NotRunning) {
                phone->kill();
                phone->waitForFinished();
            }
        }
        phones.clear();
    }

    // A task run of the project that keeps writing lines while the reply streams.
    void startWritingTask()
    {
        const auto [created, task] = call(
            QStringLiteral("POST"), QStringLiteral("/api/v2/projects/%1/tasks").arg(project.id.toString(QUuid::WithoutBraces)),
            {{"name", "Lines"},
             {"command", "python3"},
             {"args", QJsonArray{QStringLiteral(OSTREL_TEST_SOURCE_DIR "/app/fixtures/print_lines.py")}},
             {"allowMobileRun", true},
             {"requiresConfirmation", false}});
        ASSERT_EQ(created, 200) << QJsonDocument(task).toJson().toStdString();
        const QString taskID = task[QStringLiteral("data")][QStringLiteral("taskId")].toString();
        const auto [started, run] = call(QStringLiteral("POST"), QStringLiteral("/api/v2/tasks/%1/runs").arg(taskID));
        ASSERT_EQ(started, 200) << QJsonDocument(run).toJson().toStdString();
        ASSERT_EQ(run[QStringLiteral("data")][QStringLiteral("status")].toString(), QStringLiteral("running"));
    }

    // What a phone that opens the stream now is replayed, up to the turn's end; the follower's
    // own words when it fails.
    QJsonArray replayUntilTheTurnEnds()
    {
        QProcess follower;
        follower.setStandardInputFile(QProcess::nullDevice());
        follower.start(QStringLiteral("nsenter"),
                       {QStringLiteral("--net=/proc/%1/ns/net").arg(agent.processId()), QStringLiteral("python3"),
                        QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/follow_events.py"),
                        home.filePath(QStringLiteral("phone.json")), QStringLiteral("turn_completed"), runStart});
        EXPECT_TRUE(follower.waitForFinished(180000));
        const QByteArray events = follower.readAllStandardOutput();
        EXPECT_EQ(follower.exitCode(), 0) << follower.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(events).array();
    }

    // PRAGMA integrity_check of a copy of the store's files as the kill left them.
    QStringList integrityOfWhatWasLeft()
    {
        QTemporaryDir copy;
        EXPECT_TRUE(copy.isValid());
        const QString copied = copy.filePath(QStringLiteral("store.sqlite"));
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            if (QFile::exists(storePath() + suffix)) {
                EXPECT_TRUE(QFile::copy(storePath() + suffix, copied + suffix)) << suffix.toStdString();
            }
        }
        QProcess check;
        check.start(QStringLiteral("python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import sqlite3, sys\n"
                                    "for row in sqlite3.connect(sys.argv[1]).execute('PRAGMA integrity_check'):\n"
                                    "    print(row[0])\n"),
                     copied});
        EXPECT_TRUE(check.waitForFinished(120000));
        const QString output = QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError()).trimmed();
        return output.split(QLatin1Char('\n'));
    }

    // One fresh store, one reply, one kill at the row's moment; what the kill left is checked.
    void killOnce(const KillMoment& moment)
    {
        // Made once: at 2 MB, making the text and its script costs seconds in a sanitized build.
        static const QString reply = longReply(1);
        static const QJsonArray script = replyScript(reply, piecesOf(reply, 2));
        fake.setScript(script);
        ASSERT_NO_FATAL_FAILURE(startAgent());
        ASSERT_NO_FATAL_FAILURE(startWritingTask());
        const auto [sent, sentReply] = call(QStringLiteral("POST"), messagesPath(), {{QStringLiteral("content"), QStringLiteral("Write it all")}});
        ASSERT_EQ(sent, 200) << QJsonDocument(sentReply).toJson().toStdString();
        QProcess* follower = follow();
        keepPolling();

        if (moment.after == Reference::lastPieceSent) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(QDir(fake.folder()).filePath(QStringLiteral("last-piece"))); },
                                               120000));
        } else {
            ASSERT_TRUE(testsupport::waitUntil([&] { return follower->state() == QProcess::NotRunning; }, 120000));
            ASSERT_EQ(follower->exitStatus(), QProcess::NormalExit);
            ASSERT_EQ(follower->exitCode(), 0)
                << "the phone did not see the turn end: " << follower->readAllStandardError().toStdString();
        }
        for (int index = 0; index < moment.lateFollowers; ++index)
            follow();
        // The delay is the moment under test, not a wait for an outcome.
        QThread::msleep(ulong(moment.delayMs));
        ASSERT_EQ(agent.state(), QProcess::Running) << "the Agent ended before it was killed";
        // Codex had written the whole turn to its own file.
        ASSERT_NO_FATAL_FAILURE(killAgentAndCodex(codexExchangeLines(QStringLiteral("Write it all"), reply)));
        stopPhones();

        const QStringList integrity = integrityOfWhatWasLeft();
        ++kills;
        if (integrity != QStringList{QStringLiteral("ok")}) {
            ++damaged;
            ADD_FAILURE() << "the store failed its integrity check after the kill:\n"
                          << integrity.mid(0, 12).join(QLatin1Char('\n')).toStdString();
            return;
        }
        if (!moment.restart)
            return;

        fake.setScript({});
        ASSERT_NO_FATAL_FAILURE(startAgent());
        const QJsonArray events = replayUntilTheTurnEnds();
        const std::optional<QJsonObject> newest = testsupport::newestReplyState(events);
        ASSERT_TRUE(newest.has_value()) << "the replay holds no state of the reply";
        // Killed before the Agent had the end, the reply is completed from Codex's file, which holds
        // it exactly: its raw U+2028 and U+2029 and the white space it ends with included.
        const QString content = (*newest)[QStringLiteral("content")].toString();
        EXPECT_EQ((*newest)[QStringLiteral("status")].toString(), QStringLiteral("completed"));
        EXPECT_TRUE(content == reply) << "the replayed reply differs; its length " << content.size() << " of " << reply.size();
        agent.kill();
        agent.waitForFinished();
        for (const qint64 pid : fakeCodexProcesses())
            ::kill(pid_t(pid), SIGKILL);
    }

    // With STORE_KILL_KEEP_STORE, the number of the newest event logged before this run (the
    // phones' last event id); otherwise empty, and the phones follow from the start.
    QString runStart;
    // The phones following the stream or polling, stopped with the Agent.
    std::vector<std::unique_ptr<QProcess>> phones;
    int kills = 0;
    int damaged = 0;
};

TEST_P(StoreKilledAfterLongReply, LeavesAWholeStoreAndTheReplyInTheReplay)
{
    const KillMoment& moment = GetParam();
    if (!moment.always && !askedRepeats())
        GTEST_SKIP() << "runs when STORE_KILL_REPEATS is set";
    const int runs = askedRepeats().value_or(1);
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(QStringLiteral("run %1 of %2").arg(run + 1).arg(runs).toStdString());
        if (run > 0)
            freshStore();
        killOnce(moment);
        stopPhones();
        if (agent.state() != QProcess::NotRunning) {
            agent.kill();
            agent.waitForFinished();
        }
        for (const qint64 pid : fakeCodexProcesses())
            ::kill(pid_t(pid), SIGKILL);
    }
    std::cout << "[ kills    ] " << moment.name << ": " << damaged << " of " << kills << " kills left a damaged store"
              << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StoreKilledAfterLongReply,
    testing::Values(KillMoment{"LastPieceSent", Reference::lastPieceSent, 0, 0, false, false},
                    KillMoment{"LastPieceSentPlus150ms", Reference::lastPieceSent, 150, 0, true, false},
                    KillMoment{"LastPieceSentPlus400msWhileSixPhonesReplay", Reference::lastPieceSent, 400, 6, false, true},
                    KillMoment{"LastPieceSentPlus800ms", Reference::lastPieceSent, 800, 0, false, false},
                    KillMoment{"LastPieceSentPlus1300ms", Reference::lastPieceSent, 1300, 0, false, false},
                    KillMoment{"LastPieceSentPlus2000msWhileSixPhonesReplay", Reference::lastPieceSent, 2000, 6, true, true},
                    KillMoment{"LastPieceSentPlus2500ms", Reference::lastPieceSent, 2500, 0, false, false},
                    KillMoment{"TurnEndSeen", Reference::followerSawTheEnd, 0, 0, true, true},
                    KillMoment{"TurnEndSeenPlus500msWhileSixPhonesReplay", Reference::followerSawTheEnd, 500, 6, false, false},
                    KillMoment{"TurnEndSeenPlus1000ms", Reference::followerSawTheEnd, 1000, 0, false, false},
                    KillMoment{"TurnEndSeenPlus2000ms", Reference::followerSawTheEnd, 2000, 0, true, true}),
    [](const testing::TestParamInfo<KillMoment>& info) { return std::string(info.param.name); });

} // namespace storekilledafterlongreplytest
