// The history import reads a session file on from where its last run stopped. Whatever Codex
// did to the file meanwhile, the messages must be those a whole re-read gives: a second store
// over its own SQLite file is built afresh before each of its runs, so it always reads whole.

#include "SessionStoreHarness.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString incrementalSession = QStringLiteral("0b7d1c4e-2f3a-4e8b-9c6d-5a1f3e7b9d20");

QByteArray incrementalFixture()
{
    QFile fixture(QStringLiteral(OSTREL_TEST_SOURCE_DIR
                                 "/workspace/fixtures/codex-home/sessions/2026/12/14/rollout-2026-12-14T08-20-10-s-current.jsonl"));
    EXPECT_TRUE(fixture.open(QIODevice::ReadOnly));
    return fixture.readAll();
}

QByteArray incrementalAnswer(const QString& text, const QString& id)
{
    const QJsonObject payload{{"type", "message"}, {"role", "assistant"}, {"phase", "final_answer"}, {"id", id},
                              {"content", QJsonArray{QJsonObject{{"type", "output_text"}, {"text", text}}}}};
    return QJsonDocument(QJsonObject{{"timestamp", "2026-12-14T09:00:00.500Z"}, {"type", "response_item"},
                                     {"payload", payload}})
               .toJson(QJsonDocument::Compact)
        + '\n';
}

QByteArray incrementalUserEvent(const QString& text)
{
    return QJsonDocument(QJsonObject{{"type", "event_msg"},
                                     {"payload", QJsonObject{{"type", "user_message"}, {"message", text}}}})
               .toJson(QJsonDocument::Compact)
        + '\n';
}

// Each message as JSON, for readable differences. A run that reads nothing leaves the imports'
// update times where the last run put them, while a whole read stamps them again: with
// `withUpdateTimes` false those are left out.
QStringList incrementalMessages(const QList<AgentSessionMessage>& messages, bool withUpdateTimes = true)
{
    QStringList lines;
    for (const AgentSessionMessage& message : messages) {
        QJsonObject json = message.toJSON();
        if (!withUpdateTimes)
            json.remove(QStringLiteral("updatedAt"));
        lines.append(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
    }
    return lines;
}

// One file changed the same way for both stores.
struct IncrementalFile {
    QString path;

    void replace(const QByteArray& bytes) const
    {
        QSaveFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        ASSERT_TRUE(out.commit());
    }
    void append(const QByteArray& bytes) const
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::Append));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    void truncate(qint64 size) const { ASSERT_TRUE(QFile::resize(path, size)); }
};

TEST(CodexHistoryIncrementalImport, ReadingOnGivesWhatAWholeReadGives)
{
    const QByteArray fixture = incrementalFixture();
    ASSERT_FALSE(fixture.isEmpty());
    const QByteArray added = incrementalAnswer(QStringLiteral("One more answer."), QStringLiteral("msg-added"));
    const qsizetype half = added.size() / 2;
    const qint64 firstLines = fixture.indexOf('\n', fixture.size() / 2) + 1;

    using Step = std::function<void(const IncrementalFile&)>;
    struct IncrementalCase {
        const char* name;
        // Applied in turn after the fixture was imported, each followed by an import.
        QList<Step> steps;
        bool unchanged = false;
    };
    const QList<IncrementalCase> cases = {
        {"unchanged", {[](const IncrementalFile&) {}}, true},
        {"appended one record", {[&](const IncrementalFile& file) { file.append(added); }}},
        {"appended a user event and its answer",
         {[&](const IncrementalFile& file) {
             file.append(incrementalUserEvent(QStringLiteral("And the docs?"))
                         + incrementalAnswer(QStringLiteral("Docs updated."), QStringLiteral("msg-docs")));
         }}},
        {"appended half a record, then its rest",
         {[&](const IncrementalFile& file) { file.append(added.left(half)); },
          [&](const IncrementalFile& file) { file.append(added.mid(half)); }}},
        {"a last record without its line feed, then the next record",
         {[&](const IncrementalFile& file) { file.append(added.chopped(1)); },
          [&](const IncrementalFile& file) {
              file.append("\n" + incrementalAnswer(QStringLiteral("After it."), QStringLiteral("msg-after")));
          }}},
        {"truncated in place", {[&](const IncrementalFile& file) { file.truncate(firstLines); }}},
        {"truncated, then appended to",
         {[&](const IncrementalFile& file) { file.truncate(firstLines); },
          [&](const IncrementalFile& file) { file.append(added); }}},
        {"replaced by another file",
         {[&](const IncrementalFile& file) {
             file.replace(incrementalUserEvent(QStringLiteral("A new start"))
                          + incrementalAnswer(QStringLiteral("Fresh."), QStringLiteral("msg-fresh")));
         }}},
        {"replaced by a single document, then rewritten",
         {[&](const IncrementalFile& file) {
              file.replace(R"({"messages":[{"type":"event_msg","payload":{"type":"user_message","message":"hi"}}]})");
          },
          [&](const IncrementalFile& file) {
              file.replace(
                  R"({"messages":[{"type":"event_msg","payload":{"type":"user_message","message":"hi"}},)"
                  R"({"type":"event_msg","payload":{"type":"user_message","message":"again"}}]})");
          }}},
    };

    for (const IncrementalCase& row : cases) {
        SCOPED_TRACE(row.name);
        SessionStoreHarness incremental(SessionStoreHarness::Mode::store);
        SessionStoreHarness whole(SessionStoreHarness::Mode::store);
        const IncrementalFile incrementalFile{incremental.folder.filePath(QStringLiteral("rollout.jsonl"))};
        const IncrementalFile wholeFile{whole.folder.filePath(QStringLiteral("rollout.jsonl"))};
        // A fresh store before each run: nothing is known of the file, so it is read whole.
        const auto wholeImport = [&] {
            whole.store = std::make_unique<AgentSessionStore>(ModelContext(whole.container), std::nullopt,
                                                              AppLogger(QStringLiteral("SessionStore")),
                                                              [&whole] { return whole.now; });
            return whole.store->importHistory(incrementalSession, wholeFile.path);
        };

        incrementalFile.replace(fixture);
        wholeFile.replace(fixture);
        ASSERT_GT(incremental.store->importHistory(incrementalSession, incrementalFile.path), 0);
        ASSERT_GT(wholeImport(), 0);
        ASSERT_EQ(incrementalMessages(incremental.store->messages(incrementalSession)),
                  incrementalMessages(whole.store->messages(incrementalSession)));

        int stepNumber = 0;
        for (const Step& step : row.steps) {
            SCOPED_TRACE(++stepNumber);
            step(incrementalFile);
            step(wholeFile);
            EXPECT_EQ(incremental.store->importHistory(incrementalSession, incrementalFile.path), wholeImport());
            EXPECT_EQ(incrementalMessages(incremental.store->messages(incrementalSession), !row.unchanged),
                      incrementalMessages(whole.store->messages(incrementalSession), !row.unchanged));
        }
        EXPECT_EQ(incrementalMessages(incremental.persisted(incrementalSession), !row.unchanged),
                  incrementalMessages(whole.persisted(incrementalSession), !row.unchanged));
    }
}

// The import in its three steps, as the session routes run it with the read off the main
// thread: the same messages as importHistory; and a read that another import overtook while it
// ran is dropped, so an older look at the file never undoes a newer one.
TEST(CodexHistoryIncrementalImport, AReadMadeApartGivesTheSameMessagesAndAnOvertakenOneIsDropped)
{
    const QByteArray fixture = incrementalFixture();
    ASSERT_FALSE(fixture.isEmpty());
    SessionStoreHarness stepped(SessionStoreHarness::Mode::store);
    SessionStoreHarness direct(SessionStoreHarness::Mode::store);
    const IncrementalFile steppedFile{stepped.folder.filePath(QStringLiteral("rollout.jsonl"))};
    const IncrementalFile directFile{direct.folder.filePath(QStringLiteral("rollout.jsonl"))};
    steppedFile.replace(fixture);
    directFile.replace(fixture);

    const AgentSessionStore::HistoryReadRequest first = stepped.store->historyReadRequest(incrementalSession, steppedFile.path);
    const int added = stepped.store->applyHistoryRead(first, AgentSessionStore::readHistory(first));
    EXPECT_GT(added, 0);
    EXPECT_EQ(added, direct.store->importHistory(incrementalSession, directFile.path));
    EXPECT_EQ(incrementalMessages(stepped.store->messages(incrementalSession)),
              incrementalMessages(direct.store->messages(incrementalSession)));

    // A read taken before Codex appended, applied after an import that saw the addition.
    const AgentSessionStore::HistoryReadRequest stale = stepped.store->historyReadRequest(incrementalSession, steppedFile.path);
    steppedFile.truncate(fixture.indexOf('\n', fixture.size() / 2) + 1);
    CodexHistoryFileRead staleRead = AgentSessionStore::readHistory(stale);
    steppedFile.replace(fixture + incrementalAnswer(QStringLiteral("One more answer."), QStringLiteral("msg-added")));
    directFile.replace(fixture + incrementalAnswer(QStringLiteral("One more answer."), QStringLiteral("msg-added")));
    EXPECT_EQ(stepped.store->importHistory(incrementalSession, steppedFile.path), 1);
    EXPECT_EQ(direct.store->importHistory(incrementalSession, directFile.path), 1);
    EXPECT_EQ(stepped.store->applyHistoryRead(stale, std::move(staleRead)), 0);
    EXPECT_EQ(incrementalMessages(stepped.store->messages(incrementalSession)),
              incrementalMessages(direct.store->messages(incrementalSession)));
}

} // namespace
