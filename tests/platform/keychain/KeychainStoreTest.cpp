// The keychain: its update-then-add order and error texts over a scripted backend, and the file
// keychain over a real temporary folder (modes, atomic replacement, encoded names, restarts).

#include "platform/keychain/FileKeychainBackend.h"
#include "platform/keychain/KeychainStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <sys/stat.h>

namespace {

// Answers each call with the next scripted status and records the calls in order.
class ScriptedBackend final : public KeychainBackend {
public:
    // Used up from the front, one for each backend call of any kind, so the order of the statuses
    // is the order of the calls they answer.
    std::deque<std::int32_t> statuses;
    // Returned with whatever status comes next, also with a failing one, so a test can pair a
    // status with data that does not belong to it.
    std::optional<QByteArray> copyData;
    QStringList calls;

    CopyResult copyMatching(const QString& service, const QString& account) override
    {
        calls << "copy " + service + " " + account;
        return {next(), copyData};
    }
    std::int32_t add(const QString&, const QString& account, const QByteArray& data) override
    {
        calls << "add " + account + " " + QString::fromUtf8(data);
        return next();
    }
    std::int32_t update(const QString&, const QString& account, const QByteArray& data) override
    {
        calls << "update " + account + " " + QString::fromUtf8(data);
        return next();
    }
    std::int32_t remove(const QString&, const QString& account) override
    {
        calls << "remove " + account;
        return next();
    }

private:
    std::int32_t next()
    {
        // A script that has run out answers success. An extra call therefore does not fail by
        // itself; it shows up in the recorded calls.
        if (statuses.empty())
            return KeychainStatus::success;
        const auto status = statuses.front();
        statuses.pop_front();
        return status;
    }
};

// Turns a thrown store error into a value that can be compared, with nullopt for a call that
// returned normally. An exception of another type is not caught here and fails the test.
std::optional<KeychainStoreError> caught(const std::function<void()>& call)
{
    try {
        call();
    } catch (const KeychainStoreError& error) {
        return error;
    }
    return std::nullopt;
}

mode_t keychainFileMode(const QString& path)
{
    // Zeroed so that a failed lstat gives mode 0, which matches none of the expected modes. lstat
    // reports a symbolic link as itself instead of following it to its target.
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    // Drops the file type bits and keeps the permissions with the set-id and sticky bits, so one
    // of those set by mistake would also fail the comparison.
    return info.st_mode & 07777;
}

QStringList filesUnder(const QString& folder)
{
    QStringList files;
    // Hidden and system entries are listed too, so a temporary file left behind by a write would
    // be counted even if its name starts with a dot.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

constexpr auto notFound = KeychainStatus::itemNotFound;
constexpr auto duplicate = KeychainStatus::duplicateItem;

} // namespace

TEST(KeychainStoreError, TextsCarryTheSignedStatusInDecimal)
{
    EXPECT_EQ(KeychainStoreError::readFailed(-25293).message(), "Keychain read failed (-25293).");
    EXPECT_EQ(KeychainStoreError::writeFailed(-13).message(), "Keychain write failed (-13).");
    EXPECT_EQ(KeychainStoreError::deleteFailed(7).message(), "Keychain delete failed (7).");
    EXPECT_EQ(KeychainStoreError::invalidValue().message(), "Keychain returned an invalid value.");
    EXPECT_EQ(KeychainStoreError::readFailed(-1), KeychainStoreError::readFailed(-1));
    EXPECT_FALSE(KeychainStoreError::readFailed(-1) == KeychainStoreError::readFailed(-2));
    // The kind takes part in the comparison, not just the status: the same -1 from a read and from
    // a write are different errors.
    EXPECT_FALSE(KeychainStoreError::readFailed(-1) == KeychainStoreError::writeFailed(-1));
}

TEST(KeychainStore, WriteUpdatesFirstAndAddsOnlyWhenNothingWasThere)
{
    struct Case {
        const char* name;
        std::deque<std::int32_t> statuses;
        QStringList calls;
        std::optional<KeychainStoreError> error;
    };
    // Each case pairs the scripted answers with the exact calls they must lead to. With {notFound,
    // duplicate, 0} the first update finds nothing, the add meets an item made in the meantime,
    // and the second update succeeds, so no error comes out. With notFound as the third answer the
    // write gives up after three calls instead of going round again.
    const Case cases[] = {
        {"existing item is updated", {0}, {"update a v"}, std::nullopt},
        {"missing item is added", {notFound, 0}, {"update a v", "add a v"}, std::nullopt},
        {"item that appeared in between is updated once more", {notFound, duplicate, 0},
         {"update a v", "add a v", "update a v"}, std::nullopt},
        {"second update failing reports its status", {notFound, duplicate, -5},
         {"update a v", "add a v", "update a v"}, KeychainStoreError::writeFailed(-5)},
        {"duplicate then not found is not retried further", {notFound, duplicate, notFound},
         {"update a v", "add a v", "update a v"}, KeychainStoreError::writeFailed(notFound)},
        {"failed add reports its status", {notFound, -61}, {"update a v", "add a v"},
         KeychainStoreError::writeFailed(-61)},
        {"failed first update is not followed by an add", {-34}, {"update a v"}, KeychainStoreError::writeFailed(-34)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new backend for each case, so neither calls nor unused statuses carry over from the
        // one before.
        auto backend = std::make_shared<ScriptedBackend>();
        backend->statuses = c.statuses;
        const KeychainStore store("svc", backend);
        // The value comes first and the account second, which is why the recorded calls read
        // "update a v".
        EXPECT_EQ(caught([&] { store.write("v", "a"); }), c.error);
        EXPECT_EQ(backend->calls, c.calls);
    }
}

TEST(KeychainStore, ReadAndDeleteMapStatuses)
{
    auto backend = std::make_shared<ScriptedBackend>();
    const KeychainStore store("svc", backend);

    backend->statuses = {notFound};
    EXPECT_EQ(store.read("a"), std::nullopt);
    backend->statuses = {0};
    backend->copyData = QByteArray("bytes");
    EXPECT_EQ(store.read("a"), QByteArray("bytes"));
    // copyData still holds "bytes" here, so this also shows that a failing status wins over data
    // that came with it.
    backend->statuses = {-25293};
    EXPECT_EQ(caught([&] { store.read("a"); }), KeychainStoreError::readFailed(-25293));

    // Success without a byte string is the one invalid answer.
    backend->statuses = {0};
    backend->copyData.reset();
    const auto invalid = caught([&] { store.read("a"); });
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->kind(), KeychainStoreError::Kind::invalidValue);
    EXPECT_EQ(invalid->message(), "Keychain returned an invalid value.");

    // Removing an item that is not there counts as done, since the wanted state already holds;
    // other failing statuses are reported.
    backend->statuses = {notFound};
    EXPECT_NO_THROW(store.remove("a"));
    backend->statuses = {-9};
    EXPECT_EQ(caught([&] { store.remove("a"); }), KeychainStoreError::deleteFailed(-9));
    // The scripted copy records the service as well, so this shows that the store passes on both
    // its own service name and the account.
    EXPECT_EQ(backend->calls.first(), "copy svc a");
}

class FileKeychainTest : public ::testing::Test {
protected:
    QTemporaryDir temporary;
    // A path below the temporary folder that does not exist at first, so the store has to make it,
    // and a test can put something else in its place beforehand.
    QString folder() const { return temporary.filePath("keychain"); }
    KeychainStore store(const QString& service = "com.example.test") const
    {
        return KeychainStore::atFolder(service, folder());
    }
};

TEST_F(FileKeychainTest, ItemsAreWrittenReplacedReadAndDeleted)
{
    const auto keychain = store();
    // Nothing has made the folder yet: reading and removing have to treat a missing folder like a
    // missing item.
    EXPECT_EQ(keychain.read("never-written"), std::nullopt);
    EXPECT_NO_THROW(keychain.remove("never-written"));

    keychain.write("first", "account");
    keychain.write("second", "account");
    EXPECT_EQ(keychain.read("account"), QByteArray("second"));
    // One file after two writes: the second replaced the first and left no temporary file beside
    // it.
    EXPECT_EQ(filesUnder(folder()).size(), 1) << filesUnder(folder()).join(", ").toStdString();

    keychain.remove("account");
    EXPECT_EQ(keychain.read("account"), std::nullopt);
    EXPECT_TRUE(filesUnder(folder()).isEmpty());
}

TEST_F(FileKeychainTest, AnyByteStringSurvivesARestart)
{
    // All 256 byte values, among them NUL and line ends, so a store that treated the value as text
    // would change it.
    QByteArray everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte.append(char(i));
    store().write(everyByte, "binary");
    store().write(QByteArray(), "empty");
    store().write(QByteArray(100000, 'x'), "large");

    // A new store over the same folder stands for the next launch.
    const auto later = store();
    EXPECT_EQ(later.read("binary"), everyByte);
    // An empty value is not a missing one: nullopt would not compare equal to an empty byte array.
    EXPECT_EQ(later.read("empty"), QByteArray());
    EXPECT_EQ(later.read("large"), QByteArray(100000, 'x'));
}

TEST_F(FileKeychainTest, ServicesNeverSeeEachOthersItems)
{
    store("one").write("1", "shared-account");
    store("two").write("2", "shared-account");
    EXPECT_EQ(store("one").read("shared-account"), QByteArray("1"));
    EXPECT_EQ(store("two").read("shared-account"), QByteArray("2"));
    store("one").remove("shared-account");
    EXPECT_EQ(store("two").read("shared-account"), QByteArray("2"));
}

TEST_F(FileKeychainTest, FoldersArePrivateAndItemsOwnerOnly)
{
    // mkpath makes the folder with a mode that depends on the umask, so the chmod after it sets
    // the looser mode exactly.
    QDir().mkpath(folder());
    ::chmod(QFile::encodeName(folder()).constData(), 0755); // a looser folder is tightened
    store().write("secret", "account");
    // The second write replaces the file, so the modes below are those left after a replacement
    // and not just after the first creation.
    store().write("secret again", "account");

    const QString serviceFolder = QDir(folder()).filePath(FileKeychainBackend::encodedName("com.example.test"));
    EXPECT_EQ(keychainFileMode(folder()), 0700u);
    EXPECT_EQ(keychainFileMode(serviceFolder), 0700u);
    EXPECT_EQ(keychainFileMode(QDir(serviceFolder).filePath(FileKeychainBackend::encodedName("account"))), 0600u);
}

TEST_F(FileKeychainTest, AccountNamesNeverSteerThePath)
{
    // The names try parent folders, an absolute path, the special entries "." and "..", an empty
    // name, a separator and a leading dash. The last is 2000 characters of two UTF-8 bytes each,
    // far too long to serve as a file name.
    const QString accounts[] = {"../../x", "/etc/passwd", "..", ".", "", "a/b", "-rf", QString(2000, QChar(u'\u00e9'))};
    for (const QString& account : accounts) {
        SCOPED_TRACE(account.left(20).toStdString());
        // The content is made from the account, so two names that ended up in the same file would
        // be noticed when one is read. The "!" keeps it from being empty for the empty name.
        store().write(account.toUtf8() + "!", account);
        EXPECT_EQ(store().read(account), account.toUtf8() + "!");
    }

    // Every item is a plain file directly inside the service folder; nothing was made elsewhere.
    const QString serviceFolder = QDir(folder()).filePath(FileKeychainBackend::encodedName("com.example.test"));
    // Searched from the temporary folder and not from the keychain folder: "../../x" taken as a
    // path from the service folder would land there.
    const QStringList files = filesUnder(temporary.path());
    // As many files as accounts, so no two names share a file.
    EXPECT_EQ(files.size(), int(std::size(accounts)));
    for (const QString& file : files) {
        EXPECT_EQ(QFileInfo(file).absolutePath(), serviceFolder) << file.toStdString();
        EXPECT_LE(QFileInfo(file).fileName().size(), 201);
    }

    for (const QString& account : accounts)
        store().remove(account);
    EXPECT_TRUE(filesUnder(temporary.path()).isEmpty());
}

TEST_F(FileKeychainTest, FailuresCarryTheSystemError)
{
    // A file where the keychain folder should be makes every write fail with ENOTDIR.
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The status is the negated errno, so system errors appear as negative numbers in the error
    // text.
    EXPECT_EQ(caught([&] { store().write("v", "account"); }), KeychainStoreError::writeFailed(-ENOTDIR));
    // The same blocked path that fails a write reads as a missing item, not as an error.
    EXPECT_EQ(store().read("account"), std::nullopt);

    // An item that is not a regular file answers without a byte string.
    QFile::remove(folder());
    // The blocker is gone, so this write can make the folders. A directory is then put at the
    // exact path where the item's file would be.
    store().write("v", "account");
    const QString item = QDir(folder()).filePath(FileKeychainBackend::encodedName("com.example.test") + "/"
                                                 + FileKeychainBackend::encodedName("folder-item"));
    ASSERT_TRUE(QDir().mkpath(item));
    EXPECT_EQ(caught([&] { store().read("folder-item"); }), KeychainStoreError::invalidValue());
}
