// The helpers the artifact routes share: which paths lie inside a project folder, how query
// numbers are read, and how a byte range of a file is read.

#include "api/artifacts/ArtifactFileAccess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace ArtifactFileAccess;

namespace {

// Each test that makes one gets a temporary directory of its own, and QTemporaryDir deletes it
// with its contents when the object goes out of scope. The helpers take names relative to it.
// Their ASSERT macros need functions that return void, and a failed one leaves only the helper:
// the test is marked as failed but goes on.
struct Folder {
    QTemporaryDir dir;
    QString path(const QString& relative) const { return dir.path() + u'/' + relative; }
    void mkdir(const QString& relative) const { ASSERT_TRUE(QDir().mkpath(path(relative))); }
    void write(const QString& relative, const QByteArray& content) const
    {
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The target need not exist, so a link can be made to point at itself. QFile::link takes the
    // target first and the link's own path second, the reverse of this helper.
    void link(const QString& relative, const QString& target) const
    {
        ASSERT_TRUE(QFile::link(target, path(relative)));
    }
};

TEST(ArtifactIsPath, ComparesStandardisedResolvedPathsByWholeFolders)
{
    Folder f;
    f.mkdir("p/app/out");
    f.mkdir("p/app2");
    f.mkdir("outside");
    f.write("p/app/out/a.apk", "a");
    f.write("p/app2/x.apk", "x");
    f.write("outside/secret.apk", "s");
    f.link("p/app/leak", f.path("outside"));
    // Resolving a path through this link only comes back to the link, so p/app/loop/x has no real
    // location and must count as outside the root.
    f.link("p/app/loop", f.path("p/app/loop"));
    f.link("p/app/inner", f.path("p/app/out"));
    f.link("p/applink", f.path("p/app"));

    struct Case {
        const char* name;
        QString path;
        QString root;
        bool inside;
    };
    // Written without a closing slash. p/app is also the start of p/app2, so comparing plain
    // prefixes would let the sibling in, and p/app/out/../../app2/x.apk reduces to p/app2/x.apk.
    // The root / already ends in a slash, so adding another would match nothing under it.
    const QString app = f.path("p/app");
    const Case cases[] = {
        {"file below the root", f.path("p/app/out/a.apk"), app, true},
        {"the root itself", app, app, true},
        {"the root with a trailing slash", app, app + "/", true},
        {"sibling folder sharing the name's start", f.path("p/app2/x.apk"), app, false},
        {"dot-dot leading out", f.path("p/app/out/../../app2/x.apk"), app, false},
        {"dot-dot staying inside", f.path("p/app/out/../out/a.apk"), app, true},
        {"a link inside leading out", f.path("p/app/leak/secret.apk"), app, false},
        {"a link inside leading inside", f.path("p/app/inner/a.apk"), app, true},
        {"a root reached through a link", f.path("p/app/out/a.apk"), f.path("p/applink"), true},
        {"a link loop", f.path("p/app/loop/x"), app, false},
        {"a missing file below the root", f.path("p/app/out/missing.apk"), app, true},
        {"a relative path", QStringLiteral("p/app/out/a.apk"), app, false},
        {"everything is below /", f.path("outside/secret.apk"), QStringLiteral("/"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isPath(c.path, c.root), c.inside) << c.name;
}

TEST(ArtifactNonNegativeInteger, ReadsAnOptionalSignAndDigitsWithinSigned64Bits)
{
    struct Case {
        const char* name;
        std::optional<QString> text;
        std::optional<qint64> value;
    };
    // The upper end has a row on either side: 9223372036854775807 is 2^63 - 1 and is read, one
    // more is refused. -9223372036854775808 would fit a qint64, so it is refused for being
    // negative, not for its size, while -0 counts as 0.
    const Case cases[] = {
        {"plus sign", QStringLiteral("+5"), 5},
        {"negative zero", QStringLiteral("-0"), 0},
        {"zero", QStringLiteral("0"), 0},
        {"leading zeros", QStringLiteral("007"), 7},
        {"largest", QStringLiteral("9223372036854775807"), Q_INT64_C(9223372036854775807)},
        {"negative", QStringLiteral("-3"), std::nullopt},
        {"leading space", QStringLiteral(" 5"), std::nullopt},
        {"trailing space", QStringLiteral("5 "), std::nullopt},
        {"trailing letter", QStringLiteral("5x"), std::nullopt},
        {"empty", QStringLiteral(""), std::nullopt},
        {"missing", std::nullopt, std::nullopt},
        {"sign alone", QStringLiteral("+"), std::nullopt},
        {"two signs", QStringLiteral("+-5"), std::nullopt},
        {"one past the largest", QStringLiteral("9223372036854775808"), std::nullopt},
        {"smallest, negative", QStringLiteral("-9223372036854775808"), std::nullopt},
        {"hexadecimal", QStringLiteral("0x10"), std::nullopt},
        {"non-ASCII digit", QStringLiteral("\u0665"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nonNegativeInteger(c.text), c.value) << c.name;
}

TEST(ArtifactReadFileRange, ReadsByPositionAndGivesEmptyBytesAtOrPastTheEnd)
{
    Folder f;
    f.write("data", "0123456789");
    struct Case {
        const char* name;
        qint64 offset;
        qint64 length;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"from the start", 0, 4, "0123"},
        {"in the middle", 3, 4, "3456"},
        {"cut at the end", 8, 5, "89"},
        {"at the end", 10, 5, ""},
        {"past the end", 1000, 5, ""},
        {"nothing asked", 2, 0, ""},
    };
    for (const Case& c : cases) {
        const std::optional<QByteArray> bytes = readFileRange(f.path("data"), c.offset, c.length);
        // Empty bytes and no value are different answers: a range past the end must still hold a
        // value, which is also needed before it is dereferenced below.
        ASSERT_TRUE(bytes) << c.name;
        EXPECT_EQ(*bytes, c.bytes) << c.name;
    }
}

TEST(ArtifactReadFileRange, GivesNothingForWhatIsNoReadableRegularFile)
{
    Folder f;
    f.mkdir("folder");
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.path("pipe")).constData(), 0600), 0);
    f.write("target", "t");
    // The target is a regular, readable file, so what is refused here is the link itself.
    f.link("link", f.path("target"));
    // Run with a named pipe nobody writes to: a read that waited on it would never end.
    for (const char* name : {"missing", "folder", "pipe", "link"}) {
        EXPECT_FALSE(readFileRange(f.path(name), 0, 10)) << name;
        EXPECT_FALSE(readWholeFile(f.path(name))) << name;
    }
}

TEST(ArtifactReadFileRange, LeavesNoDescriptorOpen)
{
    Folder f;
    f.write("data", "abc");
    // Linux lists one entry here for each open descriptor. The iterator holds one itself while
    // counting, but it does so in both counts and cancels out.
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
    };
    const auto before = openDescriptors();
    // Each round takes four ways out: bytes read, past the end, the whole file and a missing file.
    // A descriptor left open by one of them in each round would raise the count by 50.
    for (int i = 0; i < 50; ++i) {
        readFileRange(f.path("data"), 1, 1);
        readFileRange(f.path("data"), 10, 1);
        readWholeFile(f.path("data"));
        readFileRange(f.path("missing"), 0, 1);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(ArtifactReadWholeFile, RefusesAFileLargerThanTheLimitOnDiskWithoutReadingIt)
{
    Folder f;
    f.write("exact", QByteArray(qsizetype(maximumWholeFileBytes), 'e'));
    const std::optional<QByteArray> exact = readWholeFile(f.path("exact"));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), maximumWholeFileBytes);

    f.write("over", "");
    // Truncating to a greater length extends the file with zeros without writing them, so it is
    // one byte over the limit at almost no cost on disk.
    ASSERT_EQ(::truncate(QFile::encodeName(f.path("over")).constData(), maximumWholeFileBytes + 1), 0);
    EXPECT_FALSE(readWholeFile(f.path("over")));
    // 64 GiB, sparse: a read that did not look at the size first could never hold it.
    ASSERT_EQ(::truncate(QFile::encodeName(f.path("over")).constData(), Q_INT64_C(1) << 36), 0);
    EXPECT_FALSE(readWholeFile(f.path("over")));
}

} // namespace
