// The reserved document file: its space is taken once, writes go in place and alternate between
// two copies, and a write cut short leaves the copy before it to be read.
#include "platform/files/ReservedDocumentFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace reserved_document_file_test {

TEST(ReservedDocumentFile, WritesReplaceTheDocumentInTheSpaceReservedOnce)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("kept"));
    ReservedDocumentFile file(path, 1024);
    EXPECT_FALSE(file.read());
    QString error;
    EXPECT_FALSE(file.write("{}", &error)) << "nothing reserved to write into";
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(path));

    ASSERT_TRUE(file.reserve());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    const qint64 size = status.st_size;
    // Blocks on the disk, not a sparse length.
    EXPECT_GE(qint64(status.st_blocks) * 512, size);
    EXPECT_FALSE(file.read()) << "reserved space holds no document";

    for (const QByteArray& document : {QByteArray("first"), QByteArray(1024, 'x'), QByteArray(), QByteArray("last")}) {
        ASSERT_TRUE(file.write(document));
        EXPECT_EQ(file.read(), document);
        // A second object, as the next start has, reads the same.
        EXPECT_EQ(ReservedDocumentFile(path, 1024).read(), document);
        EXPECT_EQ(QFileInfo(path).size(), size) << "written in place";
    }
    EXPECT_FALSE(file.write(QByteArray(1025, 'y'), &error));
    EXPECT_EQ(file.read(), QByteArray("last"));
    // Reserving again changes nothing of what it holds.
    ASSERT_TRUE(ReservedDocumentFile(path, 1024).reserve());
    EXPECT_EQ(file.read(), QByteArray("last"));
}

TEST(ReservedDocumentFile, AWriteCutShortLeavesTheCopyBeforeIt)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("kept"));
    ReservedDocumentFile file(path, 64);
    ASSERT_TRUE(file.reserve());
    ASSERT_TRUE(file.write("older"));
    ASSERT_TRUE(file.write("newer"));
    // The newer copy's document, half rewritten as a write cut short leaves it.
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::ReadWrite));
    const QByteArray bytes = raw.readAll();
    const qsizetype at = bytes.indexOf("newer");
    ASSERT_GE(at, 0);
    ASSERT_TRUE(raw.seek(at));
    raw.write("ne");
    raw.write("XX");
    raw.close();
    EXPECT_EQ(ReservedDocumentFile(path, 64).read(), QByteArray("older"));
    // The next write goes over the damaged copy, never over the whole one.
    ReservedDocumentFile next(path, 64);
    ASSERT_TRUE(next.write("newest"));
    EXPECT_EQ(next.read(), QByteArray("newest"));
}

// A document that can no longer be kept up to date is discarded: no later read takes the one
// before it for the newest, and no write goes into space no longer reserved until it is taken
// again. Writes whose sync is left for later are read at once.
TEST(ReservedDocumentFile, ADiscardedDocumentIsReadByNoOne)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("kept"));
    ReservedDocumentFile file(path, 64);
    ASSERT_TRUE(file.reserve(nullptr, ReservedDocumentFile::Sync::later));
    ASSERT_TRUE(file.write("older", nullptr, ReservedDocumentFile::Sync::later));
    ASSERT_TRUE(file.write("newer", nullptr, ReservedDocumentFile::Sync::later));
    EXPECT_EQ(ReservedDocumentFile(path, 64).read(), QByteArray("newer"));
    EXPECT_TRUE(file.sync());

    ASSERT_TRUE(file.discard());
    EXPECT_FALSE(ReservedDocumentFile(path, 64).read());
    EXPECT_TRUE(QFile::exists(path)) << "left in place, holding nothing";
    EXPECT_FALSE(file.write("later"));
    ASSERT_TRUE(file.reserve());
    ASSERT_TRUE(file.write("again"));
    EXPECT_EQ(ReservedDocumentFile(path, 64).read(), QByteArray("again"));
}

} // namespace reserved_document_file_test
