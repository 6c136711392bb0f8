/*
 * Exercises the quick reply service on its two kinds of storage, a JSON file and a model
 * container. A service loads its list when it is constructed, replies() hands out that list for
 * direct editing, and persist, add, replace and remove write to the storage. Many tests therefore
 * edit through one service and then construct another, or read through a second context, to see
 * what was really stored. Failing writes are forced with a blocked folder or a fault hook, to
 * check which changes stay in memory and which are undone. The limits on replies per locale and on
 * total bytes are tested against the same list.
 */
#include "core/quickreplies/AgentQuickReplyService.h"

#include "core/json/JSONObjectReader.h"
#include "core/quickreplies/AgentQuickReplyError.h"
#include "core/quickreplies/AgentQuickReplyRecord.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelStoreError.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The content is derived from the id, so an entry whose fields were mixed up with another's does
// not compare equal.
AgentQuickReply reply(const QString& id, const QString& title, qint64 sortOrder,
                      std::optional<QString> locale = std::nullopt, bool builtin = false)
{
    return AgentQuickReply{id, title, QStringLiteral("content of ") + id, std::move(locale), builtin, sortOrder};
}

// Reduces a list to its ids in order, so one comparison checks both membership and sorting.
QStringList ids(const QList<AgentQuickReply>& replies)
{
    QStringList result;
    for (const AgentQuickReply& entry : replies)
        result.append(entry.id);
    return result;
}

// A failed assertion here leaves only this helper, not the calling test. The bytes are flushed and
// the file closed when the QFile goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as empty bytes, so an empty result does not prove that the
// file exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Ending without an exception is a failure of its own. Any other exception type passes through and
// fails the test in GoogleTest, which also shows that store errors were not translated.
void expectError(const std::function<void()>& body, AgentQuickReplyError::Kind kind, const QString& message)
{
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const AgentQuickReplyError& error) {
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(error.message(), message);
    }
}

TEST(AgentQuickReplyServiceTest, ListsByLocaleThenSortOrderTitleAndListOrder)
{
    AgentQuickReplyService service(std::nullopt, std::optional<QString>());
    // The entries are filled in out of order, with ties on sortOrder, so each sorting rule has to
    // do some work.
    service.replies() = {
        reply(QStringLiteral("z"), QStringLiteral("Zebra"), 1),
        reply(QStringLiteral("small"), QStringLiteral("apple"), 5),
        reply(QStringLiteral("capital"), QStringLiteral("Apple"), 5),
        reply(QStringLiteral("umlaut"), QStringLiteral("Äpfel"), 5),   // U+00C4 sorts after every ASCII letter
        reply(QStringLiteral("decomposed"), QStringLiteral("A\u0308b"), 5), // composes to "Äb", before "Äpfel"
        reply(QStringLiteral("same1"), QStringLiteral("Same"), 7),
        reply(QStringLiteral("same2"), QStringLiteral("Same"), 7),
        reply(QStringLiteral("astral"), QStringLiteral("\U0001F600"), 9),   // above U+FFFF: after U+FF5E
        reply(QStringLiteral("fullwidth"), QStringLiteral("\uFF5E"), 9),
        reply(QStringLiteral("negative"), QStringLiteral("zzz"), -3),
        reply(QStringLiteral("zero"), QStringLiteral("aaa"), 0),
        reply(QStringLiteral("en"), QStringLiteral("English"), 2, QStringLiteral("en")),
        reply(QStringLiteral("en-US"), QStringLiteral("American"), 2, QStringLiteral("en-US")),
        reply(QStringLiteral("zh"), QStringLiteral("Chinese"), 2, QStringLiteral("zh-CN")),
    };

    // Without a locale everything is listed. Order 2 has American, Chinese, English by title,
    // whatever their locales. At order 5 "Apple" (U+0041) comes before "apple" (U+0061). At order
    // 9 titles compare by code point: U+FF5E precedes U+1F600, although the first UTF-16 unit of
    // the latter, 0xD83D, is the smaller number.
    EXPECT_EQ(ids(service.list(std::nullopt)),
              (QStringList{"negative", "zero", "z", "en-US", "zh", "en", "capital", "small", "decomposed", "umlaut",
                           "same1", "same2", "fullwidth", "astral"}));
    // Asking for "en" keeps the replies without a locale and those marked exactly "en"; "en-US"
    // and "zh-CN" drop out and the order of the rest is unchanged.
    EXPECT_EQ(ids(service.list(QStringLiteral("en"))),
              (QStringList{"negative", "zero", "z", "en", "capital", "small", "decomposed", "umlaut", "same1",
                           "same2", "fullwidth", "astral"}));
    // Exact locale text: no case folding, no region fallback.
    EXPECT_FALSE(ids(service.list(QStringLiteral("EN"))).contains(QStringLiteral("en")));
    EXPECT_FALSE(ids(service.list(QStringLiteral("en-GB"))).contains(QStringLiteral("en")));
}

TEST(AgentQuickReplyServiceTest, FindAndDeleteWithTheirErrors)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("quick-replies.json"));
    AgentQuickReplyService service(std::nullopt, path);
    // The id "a" appears twice on purpose: find answers with the first entry, while remove further
    // down takes out both.
    service.replies() = {reply(QStringLiteral("a"), QStringLiteral("A"), 1),
                         reply(QStringLiteral("builtin"), QStringLiteral("B"), 2, std::nullopt, true),
                         reply(QStringLiteral("a"), QStringLiteral("A again"), 3)};

    EXPECT_EQ(service.find(QStringLiteral("a"))->title, QStringLiteral("A"));
    EXPECT_EQ(service.find(QStringLiteral("missing")), std::nullopt);

    const QList<AgentQuickReply> before = service.replies();
    expectError([&] { service.remove(QStringLiteral("missing")); }, AgentQuickReplyError::Kind::notFound,
                QStringLiteral("Quick reply not found."));
    expectError([&] { service.remove(QStringLiteral("builtin")); }, AgentQuickReplyError::Kind::builtin,
                QStringLiteral("Built-in quick replies cannot be edited."));
    EXPECT_EQ(service.replies(), before);
    // Neither refused removal may touch the storage, and since nothing has been saved yet, the
    // file must still not exist.
    EXPECT_FALSE(QFile::exists(path));

    service.remove(QStringLiteral("a"));
    EXPECT_EQ(ids(service.replies()), QStringList{QStringLiteral("builtin")});
    // A second service on the same path shows that remove saved the shorter list without a
    // separate persist.
    EXPECT_EQ(ids(AgentQuickReplyService(std::nullopt, path).replies()), QStringList{QStringLiteral("builtin")});
}

TEST(AgentQuickReplyServiceFileTest, AFirstPersistCreatesTheFolderAndTheFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("OstrelAgent/nested/quick-replies.json"));
    AgentQuickReplyService service(std::nullopt, path);
    // Neither the file nor its folders exist yet; that counts as an empty list and not as an
    // error.
    EXPECT_TRUE(service.replies().isEmpty());

    service.replies().append(reply(QStringLiteral("qr_1"), QStringLiteral("Ship it / now"), 100, QStringLiteral("en")));
    service.replies().append(reply(QStringLiteral("qr_2"), QStringLiteral("好的"), -1));
    service.persist();

    const QJsonValue written = parseJSON(readFile(path));
    ASSERT_TRUE(written.isArray());
    EXPECT_EQ(written.toArray().size(), 2);
    // The second reply has no locale, so its key is left out instead of being written as null.
    EXPECT_FALSE(written.toArray().at(1).toObject().contains(QStringLiteral("locale")));
    // The file is written in compact form, on a single line.
    EXPECT_FALSE(readFile(path).contains('\n'));
    EXPECT_EQ(AgentQuickReplyService(std::nullopt, path).replies(), service.replies());
}

// One entry that does not decode loads nothing; the user's file is kept aside, never overwritten.
TEST(AgentQuickReplyServiceFileTest, AnUndecodableFileIsMovedAsideBeforeTheFirstWrite)
{
    struct Case {
        const char* name;
        QByteArray contents;
    };
    // The first case holds one valid entry beside the broken one, which shows that a file is taken
    // whole or not at all. The others fail on a value's type, on the outer shape and on the JSON
    // syntax itself.
    const Case cases[] = {
        {"entry without builtin",
         "[{\"id\":\"a\",\"title\":\"A\",\"content\":\"x\",\"sortOrder\":1,\"builtin\":false},"
         "{\"id\":\"b\",\"title\":\"B\",\"content\":\"y\",\"sortOrder\":2}]"},
        {"sortOrder as text", "[{\"id\":\"a\",\"title\":\"A\",\"content\":\"x\",\"sortOrder\":\"1\",\"builtin\":false}]"},
        {"not an array", "{\"id\":\"a\"}"},
        {"not JSON", "[{\"id\":"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("quick-replies.json"));
        writeFile(path, c.contents);
        // The first name for a moved file is already taken, so the service has to go on to
        // ".bad.1" and leave the earlier file as it is.
        writeFile(path + QStringLiteral(".bad"), "an earlier bad file");

        AgentQuickReplyService service(std::nullopt, path);
        EXPECT_TRUE(service.replies().isEmpty());
        EXPECT_EQ(readFile(path), c.contents); // loading changes nothing

        service.replies().append(reply(QStringLiteral("new"), QStringLiteral("New"), 1));
        service.persist();
        EXPECT_EQ(service.movedAsidePath(), path + QStringLiteral(".bad.1"));
        EXPECT_EQ(readFile(path + QStringLiteral(".bad.1")), c.contents);
        EXPECT_EQ(readFile(path + QStringLiteral(".bad")), QByteArray("an earlier bad file"));
        // After the move, the original path holds just the new list, with nothing carried over
        // from the undecodable contents.
        EXPECT_EQ(ids(AgentQuickReplyService(std::nullopt, path).replies()), QStringList{QStringLiteral("new")});

        // Only the first write moves anything.
        service.persist();
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".bad.2")));
    }
}

TEST(AgentQuickReplyServiceFileTest, AWriteThatFailsIsReportedAndDeleteKeepsTheList)
{
    QTemporaryDir folder;
    // The file's folder is a plain file, so nothing can be written below it.
    writeFile(folder.filePath(QStringLiteral("blocked")), "not a folder");
    AgentQuickReplyService service(std::nullopt, folder.filePath(QStringLiteral("blocked/quick-replies.json")));
    service.replies() = {reply(QStringLiteral("a"), QStringLiteral("A"), 1)};

    expectError([&] { service.persist(); }, AgentQuickReplyError::Kind::saveFailed,
                QStringLiteral("Quick replies could not be saved."));
    // remove takes the entry out and saves in one operation, so when the save fails the list has
    // to hold the entry again.
    expectError([&] { service.remove(QStringLiteral("a")); }, AgentQuickReplyError::Kind::saveFailed,
                QStringLiteral("Quick replies could not be saved."));
    EXPECT_EQ(ids(service.replies()), QStringList{QStringLiteral("a")});
}

// Gives the service and the test separate contexts on one container. What the test checks through
// its own context has therefore passed through the store and is not just the service's memory.
class AgentQuickReplyServiceStoreTest : public ::testing::Test {
protected:
    // Must stay declared before the context below, which is initialised from it.
    std::shared_ptr<ModelContainer> container = makeModelContainer(true);
    ModelContext other{container};
};

TEST_F(AgentQuickReplyServiceStoreTest, PersistMakesTheStoreMatchTheListAndKeepsStoredBuiltinFlags)
{
    other.insert(AgentQuickReplyRecord::from(reply(QStringLiteral("kept"), QStringLiteral("Old"), 1, std::nullopt, true)));
    other.insert(AgentQuickReplyRecord::from(reply(QStringLiteral("dropped"), QStringLiteral("D"), 2)));
    // The service reads through its own context, so the records have to be saved before it is
    // constructed.
    other.save();

    AgentQuickReplyService service{ModelContext(container)};
    EXPECT_EQ(ids(service.replies()), (QStringList{"kept", "dropped"}));

    // Added by other means after the service loaded: not in the list, so deleted by the next persist.
    other.insert(AgentQuickReplyRecord::from(reply(QStringLiteral("late"), QStringLiteral("L"), 3)));
    other.save();

    // A reference into the list, so the edits below change the service's own entry. It is not used
    // after removeAt and append, which may move the elements.
    AgentQuickReply& kept = service.replies()[0];
    kept.title = QStringLiteral("New title");
    kept.content = QStringLiteral("new content");
    kept.locale = QStringLiteral("en");
    kept.sortOrder = 40;
    // This change must not reach the store: for a record that already exists, the stored flag
    // wins, as the check on stored[0].builtin shows.
    kept.builtin = false;
    service.replies().removeAt(1);
    service.replies().append(reply(QStringLiteral("qr_new"), QStringLiteral("N"), 100));
    service.persist();

    std::vector<AgentQuickReplyRecord> stored = other.fetch<AgentQuickReplyRecord>();
    // Four ids were involved. "dropped" was taken out of the list and "late" was never in it, so
    // persist deleted both; "kept" was updated and "qr_new" inserted.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id, QStringLiteral("kept"));
    EXPECT_EQ(stored[0].title, QStringLiteral("New title"));
    EXPECT_EQ(stored[0].content, QStringLiteral("new content"));
    EXPECT_EQ(stored[0].locale, QStringLiteral("en"));
    EXPECT_EQ(stored[0].sortOrder, 40);
    EXPECT_TRUE(stored[0].builtin);
    EXPECT_EQ(stored[1].reply(), reply(QStringLiteral("qr_new"), QStringLiteral("N"), 100));

    // Deleting removes the record; a built-in entry (as the store says) cannot be deleted.
    AgentQuickReplyService reloaded{ModelContext(container)};
    expectError([&] { reloaded.remove(QStringLiteral("kept")); }, AgentQuickReplyError::Kind::builtin,
                QStringLiteral("Built-in quick replies cannot be edited."));
    // An ordinary reply can be removed by the same service that has just refused the built-in one,
    // which leaves "kept" as the only record.
    reloaded.remove(QStringLiteral("qr_new"));
    EXPECT_EQ(other.fetchCount<AgentQuickReplyRecord>(), 1);
}

TEST_F(AgentQuickReplyServiceStoreTest, AFailedSaveIsReportedAndChangesNothing)
{
    other.insert(AgentQuickReplyRecord::from(reply(QStringLiteral("a"), QStringLiteral("A"), 1)));
    other.insert(AgentQuickReplyRecord::from(reply(QStringLiteral("b"), QStringLiteral("B"), 2)));
    other.save();
    AgentQuickReplyService service{ModelContext(container)};
    // From here on, writes to the container throw the store's own error type. The service has to
    // turn it into AgentQuickReplyError, because expectError catches nothing else.
    container->setWriteFaultForTesting([](const QString&) {
        throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full"));
    });

    service.replies().append(reply(QStringLiteral("c"), QStringLiteral("C"), 3));
    expectError([&] { service.persist(); }, AgentQuickReplyError::Kind::saveFailed,
                QStringLiteral("Quick replies could not be saved."));
    // A failed persist does not undo edits made directly in the list, so "c" is still there and
    // the test takes it out itself. If persist had restored the list, this would drop "b" and the
    // id check below would fail.
    service.replies().removeLast();
    expectError([&] { service.remove(QStringLiteral("a")); }, AgentQuickReplyError::Kind::saveFailed,
                QStringLiteral("Quick replies could not be saved."));
    EXPECT_EQ(ids(service.replies()), (QStringList{"a", "b"}));

    // An empty function switches the fault off again.
    container->setWriteFaultForTesting({});
    // Both failed writes left the stored records alone, and the removal that follows shows that
    // the service can still save after a failure.
    EXPECT_EQ(other.fetchCount<AgentQuickReplyRecord>(), 2);
    service.remove(QStringLiteral("a"));
    EXPECT_EQ(other.fetchCount<AgentQuickReplyRecord>(), 1);
}

// Writes check counts and bytes kept beside the list and find their reply by id: the totals follow
// each add and replace, a failed one leaves them as they were, and a change made in the list
// itself is counted before the next check.
TEST_F(AgentQuickReplyServiceStoreTest, WritesCheckCountsAndBytesKeptBesideTheList)
{
    const QString en = QStringLiteral("en");
    // Fills "en" exactly to its limit. Each sortOrder equals the number in the id, which is how
    // the lookup of "en7" below can be checked against 7.
    for (qsizetype index = 0; index < AgentQuickReplyService::maxRepliesPerLocale; ++index)
        other.insert(AgentQuickReplyRecord::from(reply(QStringLiteral("en%1").arg(index), QStringLiteral("E"), index, en)));
    other.save();
    AgentQuickReplyService service{ModelContext(container)};
    EXPECT_FALSE(service.hasRoomFor(en));
    // Replies without a locale are counted apart from "en", so a full locale does not block them.
    EXPECT_TRUE(service.hasRoomFor(std::nullopt));
    EXPECT_EQ(service.find(QStringLiteral("en7"))->sortOrder, 7);
    EXPECT_FALSE(service.find(QStringLiteral("none")));

    // One moved to another locale makes room in its own.
    AgentQuickReply moved = *service.find(QStringLiteral("en7"));
    moved.locale = QStringLiteral("de");
    // replace finds the entry by its id and saves it, so the count has to go down for "en" and up
    // for "de" together.
    service.replace(moved);
    EXPECT_TRUE(service.hasRoomFor(en));
    EXPECT_EQ(service.find(QStringLiteral("en7"))->locale, QStringLiteral("de"));

    // A reply that takes every byte left: it fits in its own place, one byte more does not, and
    // another reply of one byte no longer fits beside it.
    const qint64 used = [&] {
        // Added up here independently with replyBytes, so the total kept by the service is checked
        // against a fresh sum.
        qint64 bytes = 0;
        for (const AgentQuickReply& kept : service.replies())
            bytes += AgentQuickReplyService::replyBytes(kept);
        return bytes;
    }();
    // The 1 taken off is for the one-byte title "L". If 100 bytes were used, the content would be
    // the maximum less 101, and with the title the reply would fill the remaining maximum less 100
    // exactly.
    AgentQuickReply large{QStringLiteral("large"), QStringLiteral("L"),
                          QString(AgentQuickReplyService::maxReplyBytes - used - 1, QLatin1Char('x')), std::nullopt,
                          false, 1};
    ASSERT_TRUE(service.hasRoomForBytes(large));
    service.add(large);
    // The reply is now in the list and the total is at its limit. It still fits because the check
    // leaves out the stored size of the reply with the same id.
    EXPECT_TRUE(service.hasRoomForBytes(large));
    // Changes the test's own copy only; the reply held by the service stays one byte shorter,
    // which explains the size comparisons further down.
    large.content += QLatin1Char('x');
    EXPECT_FALSE(service.hasRoomForBytes(large));
    EXPECT_FALSE(service.hasRoomForBytes(reply(QStringLiteral("tiny"), QStringLiteral("T"), 1)));

    // A failed write leaves list and totals as they were.
    container->setWriteFaultForTesting([](const QString&) {
        throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full"));
    });
    // Each of the three failing writes would upset a different part of the totals if it were
    // counted: this one would free bytes, the next would fill "en" again, and the add would use
    // the place that "en7" left.
    AgentQuickReply shrunk = *service.find(QStringLiteral("large"));
    shrunk.content = QStringLiteral("small");
    EXPECT_THROW(service.replace(shrunk), AgentQuickReplyError);
    AgentQuickReply back = moved;
    back.locale = en;
    EXPECT_THROW(service.replace(back), AgentQuickReplyError);
    EXPECT_THROW(service.add(reply(QStringLiteral("en_new"), QStringLiteral("N"), 1, en)), AgentQuickReplyError);
    container->setWriteFaultForTesting({});
    // The total is still at its limit, so the failed shrinking of "large" was not counted.
    EXPECT_FALSE(service.hasRoomForBytes(reply(QStringLiteral("tiny"), QStringLiteral("T"), 1)));
    // One place in "en" is still free, so neither the failed move back nor the failed add was
    // counted.
    EXPECT_TRUE(service.hasRoomFor(en));
    EXPECT_FALSE(service.find(QStringLiteral("en_new")));
    EXPECT_EQ(service.find(QStringLiteral("large"))->content.size(), large.content.size() - 1);

    // A change in the list itself is counted before the next check.
    service.replies().removeIf([](const AgentQuickReply& entry) { return entry.id == QStringLiteral("large"); });
    EXPECT_TRUE(service.hasRoomForBytes(reply(QStringLiteral("tiny"), QStringLiteral("T"), 1)));
    EXPECT_FALSE(service.find(QStringLiteral("large")));
    service.replies().append(reply(QStringLiteral("en_more"), QStringLiteral("M"), 1, en));
    // Moving "en7" away had left "en" one below its limit, so this single appended reply fills it
    // again.
    EXPECT_FALSE(service.hasRoomFor(en));
    EXPECT_TRUE(service.find(QStringLiteral("en_more")));

    // What the writes stored is what a new service reads.
    AgentQuickReplyService reread{ModelContext(container)};
    EXPECT_EQ(reread.find(QStringLiteral("en7"))->locale, QStringLiteral("de"));
    // "large" is still stored although it was taken out of the list above, because that direct
    // edit was never persisted. Its size is the one from the successful add.
    EXPECT_EQ(reread.find(QStringLiteral("large"))->content.size(), large.content.size() - 1);
    EXPECT_FALSE(reread.find(QStringLiteral("en_new")));
}

TEST(AgentQuickReplyTest, JSONFormLeavesOutAbsentLocaleAndRequiresTheRest)
{
    // The sort order is -(2^53 + 1), which a double cannot hold exactly, so the round trip
    // succeeds only if the number stays an integer all the way.
    const AgentQuickReply withLocale = reply(QStringLiteral("a"), QStringLiteral("A"), -9007199254740993LL, QStringLiteral("en"));
    EXPECT_EQ(AgentQuickReply::fromJSON(withLocale.toJSON()), withLocale);
    const AgentQuickReply withoutLocale = reply(QStringLiteral("b"), QStringLiteral("B"), 1);
    EXPECT_FALSE(withoutLocale.toJSON().contains(QStringLiteral("locale")));
    QJsonObject nullLocale = withoutLocale.toJSON();
    // A null locale reads the same as an absent one, even though writing always leaves the key
    // out.
    nullLocale.insert(QStringLiteral("locale"), QJsonValue::Null);
    EXPECT_EQ(AgentQuickReply::fromJSON(nullLocale), withoutLocale);
    for (const char* key : {"id", "title", "content", "builtin", "sortOrder"}) {
        // Starts from a complete object each time, so exactly one required key is absent and the
        // error can be put down to it.
        QJsonObject missing = withoutLocale.toJSON();
        missing.remove(QLatin1String(key));
        EXPECT_THROW(AgentQuickReply::fromJSON(missing), JSONDecodeError) << key;
    }
}

} // namespace
