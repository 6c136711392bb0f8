// Imports a generated Codex rollout of 2,000 records (200 turns of user input, reasoning,
// commentary, tool calls, token counts, file changes and final answers) into a session that
// already holds 1,000 of the Agent's own messages, over an on-disk store, and prints how long
// the first run and an unchanged re-run take. The re-run is what happens before every send,
// stream and message list.
// Usage: history_import_bench [turns] [own messages]

#include "codex/service/AgentSessionStore.h"
#include "core/store/ModelContainerFactory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>

namespace {

// Builds a synthetic rollout in memory, writes it to a temporary folder and times a session store
// as it imports that file. Each payload is wrapped by record() and turned by line() into one
// compact line of JSON; rollout() joins ten such lines per turn. main() first fills the session
// with its own messages, then runs the first import, the repeated imports and one page read
// against that same session. That order gives each figure its meaning, since a repeated import
// counts as unchanged only after the first one has read the same file.
QByteArray line(const QJsonObject& record)
{
    return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}

// Derives the timestamp from the ordinal, 731 ms per step, so file order, ordinals and times all
// agree: ordinal 10 lies 7,310 ms after ordinal 0. The widening to qint64 comes before the
// multiplication, which would overflow an int from an ordinal of about 2.9 million.
QJsonObject record(const char* type, const QJsonObject& payload, int ordinal)
{
    const QString time = QDateTime::fromMSecsSinceEpoch(1'797'236'415'596 + qint64(ordinal) * 731, Qt::UTC)
                             .toString(Qt::ISODateWithMs);
    return {{"timestamp", time}, {"ordinal", ordinal}, {"type", type}, {"payload", payload}};
}

// The role decides the content type: "user" gives input_text, every other role output_text.
// Wrapping the literal in QByteArray makes this a comparison of text instead of pointers. Without
// a phase the key is left out altogether, not written as null.
QJsonObject message(const char* role, const QString& text, const char* phase = nullptr)
{
    QJsonObject payload{{"type", "message"},
                        {"role", role},
                        {"content", QJsonArray{QJsonObject{{"type", role == QByteArray("user") ? "input_text" : "output_text"},
                                                           {"text", text}}}}};
    if (phase)
        payload.insert("phase", phase);
    return payload;
}

// Each turn adds exactly ten records, and every one takes the next ordinal, so turn 3 covers
// ordinals 30 to 39. main() relies on this when it prints turns * 10 as the record count; adding
// or dropping a record here means changing that factor too.
QByteArray rollout(int turns)
{
    QByteArray bytes;
    int ordinal = 0;
    const QString filler(600, u'o');
    for (int turn = 0; turn < turns; ++turn) {
        const QString path = QStringLiteral("/work/project/src/module%1.cpp").arg(turn);
        bytes += line(record("event_msg", {{"type", "task_started"}, {"turn_id", QStringLiteral("t%1").arg(turn)}}, ordinal++));
        bytes += line(record("response_item", message("user", QStringLiteral("Turn %1: please change module %1 so that the build passes").arg(turn)), ordinal++));
        bytes += line(record("response_item", {{"type", "reasoning"}, {"encrypted_content", filler}}, ordinal++));
        bytes += line(record("response_item", message("assistant", QStringLiteral("Looking at module %1.").arg(turn), "commentary"), ordinal++));
        // The call and its output share the id made from the turn number, such as "c3", which
        // pairs them and keeps them apart from the calls of other turns.
        bytes += line(record("response_item", {{"type", "function_call"}, {"name", "shell"}, {"arguments", "{\"command\":[\"make\"]}"}, {"call_id", QStringLiteral("c%1").arg(turn)}}, ordinal++));
        bytes += line(record("response_item", {{"type", "function_call_output"}, {"call_id", QStringLiteral("c%1").arg(turn)}, {"output", filler}}, ordinal++));
        bytes += line(record("event_msg", {{"type", "token_count"}, {"info", QJsonObject{{"total_token_usage", QJsonObject{{"input_tokens", turn * 1000}}}}}}, ordinal++));
        // The changed path is the key of the changes object. The diff text holds line breaks, but
        // JSON writes them as escapes, so the record still fills a single line of the file.
        bytes += line(record("event_msg",
                             {{"type", "item_completed"},
                              {"item", QJsonObject{{"type", "FileChange"}, {"status", "completed"},
                                                   {"changes", QJsonObject{{path, QJsonObject{{"type", "update"},
                                                                                              {"unified_diff", QStringLiteral("@@ -1 +1 @@\n-old %1\n+new %1").arg(turn)}}}}}}}},
                             ordinal++));
        bytes += line(record("response_item", message("assistant", QStringLiteral("Changed module %1; the build passes now.").arg(turn), "final_answer"), ordinal++));
        bytes += line(record("event_msg", {{"type", "task_complete"}, {"turn_id", QStringLiteral("t%1").arg(turn)}}, ordinal++));
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int turns = argc > 1 ? std::atoi(argv[1]) : 200;
    const int ownMessages = argc > 2 ? std::atoi(argv[2]) : 1'000;
    const QString session = QUuid::createUuid().toString(QUuid::WithoutBraces);

    // Holds both the rollout and the database. It is declared before the store, so the store is
    // destroyed first and the folder is removed after it.
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("rollout.jsonl"));
    const QByteArray bytes = rollout(turns);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write the generated rollout\n");
        return 1;
    }
    // QFile buffers its writes; closing flushes them, so the import below reads the complete file.
    out.close();

    AgentSessionStore store(ModelContext(makeModelContainerAt(folder.filePath(QStringLiteral("store.sqlite")))),
                            std::nullopt, AppLogger(QStringLiteral("SessionStore")));
    // Runs before the timer starts, so the cost of these appends is in no figure. Sequences run
    // from 1 to ownMessages without gaps, and roles alternate from "user" at i = 0.
    for (int i = 0; i < ownMessages; ++i) {
        AgentSessionMessage own;
        own.id = QStringLiteral("msg_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        own.sessionID = session;
        own.sequence = i + 1;
        own.role = i % 2 ? QStringLiteral("assistant") : QStringLiteral("user");
        own.kind = QStringLiteral("message");
        own.content = QStringLiteral("Earlier message number %1 sent through the Agent").arg(i);
        own.status = QStringLiteral("completed");
        own.createdAt = own.updatedAt = QDateTime::currentDateTimeUtc();
        store.append(own);
    }

    QElapsedTimer timer;
    timer.start();
    const int first = store.importHistory(session, file);
    const qint64 firstMs = timer.elapsed();

    constexpr int reruns = 5;
    timer.restart();
    // Adds up what all the re-runs return, so a single re-run with a non-zero result shows in the
    // output. The printed count is therefore a sum, while the time beside it is a mean.
    int again = 0;
    for (int i = 0; i < reruns; ++i)
        again += store.importHistory(session, file);
    // The timer gives whole milliseconds for all five runs together; dividing as a double keeps
    // the fraction, so 12 ms in total prints as 2.4.
    const double rerunMs = double(timer.elapsed()) / reruns;

    timer.restart();
    const AgentSessionMessagePage page = store.messagePage(session, std::nullopt, 30, std::nullopt);
    const qint64 pageMs = timer.elapsed();

    std::printf("records=%d bytes=%lld own-messages=%d session-after=%lld\n", turns * 10,
                static_cast<long long>(bytes.size()), ownMessages,
                static_cast<long long>(store.messages(session).size()));
    std::printf("first import=%lld ms (stored %d)  unchanged re-run=%.1f ms (stored %d, mean of %d)  newest page of 30=%lld ms\n",
                static_cast<long long>(firstMs), first, rerunMs, again, reruns, static_cast<long long>(pageMs));
    // Uses the page as a check: the exit status is 0 only if exactly 30 messages came back.
    // Arguments too small to leave 30 messages in the session therefore end in status 1.
    return page.messages.size() == 30 ? 0 : 1;
}
