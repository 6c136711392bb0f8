/*
 * Pins the JSON form of the file records and request bodies, without touching the file system.
 * Records go through toJSON() and writeJSON() and are compared with literal bytes, then read back
 * with fromJSON() to show that nothing is lost. The content view and the tree entry can also
 * append themselves directly to a reply with appendJSON(), which must give the same bytes as the
 * longer route. Request bodies are only decoded, with checks on which keys they insist on.
 */
#include "projectops/files/AgentFileContentView.h"
#include "projectops/files/AgentFileRequestBodies.h"
#include "projectops/files/AgentFileTreeEntry.h"
#include "projectops/files/AgentProjectFileSnapshot.h"
#include "projectops/files/AgentTrashItem.h"

#include "core/json/JSONDecodeError.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Fixed, in UTC and on a whole second, so the expected texts do not depend on the clock or the
// time zone of the machine.
const QDateTime when = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);

// The exact bytes each record is sent as, and that they read back to the same value.
TEST(AgentFileRecordsTest, RecordsWriteTheirKeysAndLeaveOutAbsentOnes)
{
    // The folder has no size, so the key is left out instead of being written as null. Year 1
    // checks that the year is padded to four digits.
    const AgentFileTreeEntry folder{QStringLiteral("src"), QStringLiteral("src"), QStringLiteral("directory"), std::nullopt,
                                    QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)};
    EXPECT_EQ(writeJSON(folder.toJSON()),
              R"({"modifiedAt":"0001-01-01T00:00:00Z","name":"src","path":"src","type":"directory"})");
    EXPECT_EQ(AgentFileTreeEntry::fromJSON(folder.toJSON()), folder);

    // A size of 0 is a value and is written, unlike the absent size of the folder above.
    const AgentFileTreeEntry file{QStringLiteral("a.txt"), QStringLiteral("src/a.txt"), QStringLiteral("file"), 0, when};
    // Keys come in alphabetical order, not in the order of the fields, and a slash inside a string
    // is written as \/.
    EXPECT_EQ(writeJSON(file.toJSON()),
              R"({"modifiedAt":"2026-03-01T09:30:00Z","name":"a.txt","path":"src\/a.txt","size":0,"type":"file"})");

    const AgentFileContentView view{QStringLiteral("a.txt"), QStringLiteral("utf-8"), QByteArray("hi"),
                                    QStringLiteral("ab"), false, 2, 0, 2, false};
    EXPECT_EQ(writeJSON(view.toJSON()),
              R"({"baseHash":"ab","content":"hi","encoding":"utf-8","limit":2,"offset":0,"path":"a.txt","readOnly":false,"size":2,"truncated":false})");
    EXPECT_EQ(AgentFileContentView::fromJSON(view.toJSON()), view);

    // The latest modification time starts out absent to show that its key is left out, and is
    // filled in before the read-back so that the round trip covers it as well.
    AgentProjectFileSnapshot snapshot{QStringLiteral("p"), QStringLiteral("/"), QStringLiteral("snap_1"), when, 1, 2, 3,
                                      std::nullopt, 3, false};
    EXPECT_EQ(writeJSON(snapshot.toJSON()),
              R"({"directoryCount":2,"fileCount":1,"generatedAt":"2026-03-01T09:30:00Z","path":"\/","projectId":"p","scannedEntries":3,"snapshotId":"snap_1","totalBytes":3,"truncated":false})");
    snapshot.latestModifiedAt = when;
    EXPECT_EQ(AgentProjectFileSnapshot::fromJSON(snapshot.toJSON()), snapshot);

    AgentTrashItem item{QStringLiteral("trash_1"), QStringLiteral("p"), QStringLiteral("a"), QStringLiteral("/t/a"),
                        QStringLiteral("delete"), when, std::nullopt};
    EXPECT_EQ(writeJSON(item.toJSON()),
              R"({"createdAt":"2026-03-01T09:30:00Z","operation":"delete","originalPath":"a","projectId":"p","trashId":"trash_1","trashPath":"\/t\/a"})");
    // Set only now, for the same reason: the text above shows the key missing, and the round trip
    // shows it kept.
    item.expiresAt = when.addDays(7);
    EXPECT_EQ(AgentTrashItem::fromJSON(item.toJSON()), item);
}

// A window and a listing row are written straight into their reply: the bytes are the JSON
// writer's for their objects, escapes, non-ASCII text, a byte order mark and large numbers
// included.
TEST(AgentFileRecordsTest, WindowsAndRowsWrittenStraightOutAreTheWritersBytes)
{
    // The third content mixes characters that need escapes, control bytes, and UTF-8 characters of
    // two, three and four bytes. The last is 5 bytes repeated 70000 times, 350000 in all, of which
    // the slash and the quote in each repeat grow to two bytes when escaped. The room a view needs
    // therefore cannot be worked out from its content size alone.
    const QByteArray contents[] = {"", "plain", "a/b\"c\\d\n\t\x01\x1f \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                                   QByteArray("x/\xC3\xA9\"").repeated(70000)};
    for (const QByteArray& content : contents) {
        SCOPED_TRACE(content.left(40).toStdString());
        for (const bool flags : {false, true}) {
            // The one flag switches both booleans and moves the offset between 0 and a seven-digit
            // number, so two passes cover both forms of each.
            const AgentFileContentView view{QStringLiteral("src/\u00e9 \"q\".txt"), QStringLiteral("utf-8"), content,
                                            QString(64, QLatin1Char('f')), flags, 8388608, flags ? 4194304 : 0,
                                            content.size(), flags};
            // A reply with room for jsonBytes() is written without moving.
            QByteArray written("[");
            // The extra byte is for the bracket already in the buffer, which also shows that
            // appendJSON() adds to the reply and does not replace it.
            written.reserve(1 + view.jsonBytes());
            // Taken after reserve(), which may itself move the buffer. If jsonBytes() came out too
            // small, appending would have to reallocate, and the pointer comparison below would
            // normally notice.
            const char* const buffer = written.constData();
            view.appendJSON(written);
            // Compared inside EXPECT_TRUE so that a failure prints the first 300 bytes and not two
            // texts of several hundred kilobytes.
            EXPECT_TRUE(written == "[" + writeJSON(view.toJSON())) << written.left(300).toStdString();
            EXPECT_EQ(written.constData(), buffer);
        }
    }
    // A byte order mark at the window's start is content, kept as the file holds it (an object
    // read back through QJsonValue loses it).
    const AgentFileContentView marked{QStringLiteral("b.txt"), QStringLiteral("utf-8"), "\xEF\xBB\xBF" "bom",
                                      QStringLiteral("h"), false, 6, 0, 6, false};
    // The literal in the view above is split after \xBF because a hex escape takes in every hex
    // digit that follows, and the "b" of "bom" is one.
    QByteArray written;
    marked.appendJSON(written);
    EXPECT_TRUE(written.contains(R"("content":")" "\xEF\xBB\xBF" R"(bom",)")) << written.toStdString();

    // The size 1 << 40 is 1099511627776, which does not fit in 32 bits. The last row's time is 999
    // milliseconds past the second; the test fixes only that both ways of writing treat the
    // fraction alike, not how.
    const AgentFileTreeEntry rows[] = {
        {QStringLiteral("src"), QStringLiteral("src"), QStringLiteral("directory"), std::nullopt,
         QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)},
        {QStringLiteral("\u00e9 \"a\"\\.txt"), QStringLiteral("src/\u00e9 \"a\"\\.txt"), QStringLiteral("file"),
         qint64(1) << 40, when},
        {QStringLiteral("empty"), QStringLiteral("a/b/empty"), QStringLiteral("file"), 0, when.addMSecs(999)},
    };
    for (const AgentFileTreeEntry& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        QByteArray written;
        row.appendJSON(written);
        EXPECT_EQ(written, writeJSON(row.toJSON()));
    }
}

TEST(AgentFileRecordsTest, RequestBodiesRequireTheirKeys)
{
    // Content is the one optional key here: leaving it out is accepted and stays distinct from an
    // empty text.
    const AgentCreateFileBody create = AgentCreateFileBody::fromJSON(parseJSON(R"({"path":"a","type":"file"})"));
    EXPECT_EQ(create.path, QStringLiteral("a"));
    EXPECT_FALSE(create.content.has_value());
    // An empty content is accepted in an update, since emptying a file is a valid change; it is
    // the key that must be there.
    EXPECT_EQ(AgentUpdateFileBody::fromJSON(parseJSON(R"({"path":"a","content":"","baseHash":"h"})")).baseHash,
              QStringLiteral("h"));
    EXPECT_EQ(AgentRenameFileBody::fromJSON(parseJSON(R"({"path":"a","newName":"b"})")).newName, QStringLiteral("b"));

    // The calls are stored as functions so that they throw inside EXPECT_THROW and not while the
    // table is built. An optional key of the wrong type is refused, not treated as absent, and the
    // array in the last row is valid JSON but not an object.
    const QList<std::pair<const char*, std::function<void()>>> refused = {
        {"create without type", [] { AgentCreateFileBody::fromJSON(parseJSON(R"({"path":"a"})")); }},
        {"create with a numeric content", [] { AgentCreateFileBody::fromJSON(parseJSON(R"({"path":"a","type":"file","content":1})")); }},
        {"rename without newName", [] { AgentRenameFileBody::fromJSON(parseJSON(R"({"path":"a"})")); }},
        {"update without baseHash", [] { AgentUpdateFileBody::fromJSON(parseJSON(R"({"path":"a","content":""})")); }},
        {"not an object", [] { AgentUpdateFileBody::fromJSON(parseJSON(R"([])")); }},
    };
    for (const auto& [name, body] : refused)
        EXPECT_THROW(body(), JSONDecodeError) << name;
}

} // namespace
