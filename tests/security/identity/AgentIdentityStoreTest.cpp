// The Agent's lasting identity and the device keys, over the file keychain in a temporary
// folder: created once, kept across restarts, never overwritten when damaged.

#include "platform/crypto/CryptoError.h"
#include "platform/keychain/FileKeychainBackend.h"
#include "security/devices/AgentDeviceKeyStore.h"
#include "security/identity/AgentIdentityStore.h"

#include "support/DiskSyncs.h"
#include "support/HeldKeychain.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace agentidentitystoretest {

// The file keychain, with writes and deletes that can be made to fail, counting its reads.
class FailingWrites final : public KeychainBackend {
public:
    // The files sit in the given folder, so another keychain opened over that folder sees and
    // changes the same items without passing through this class. Tests use this to alter stored
    // keys behind a store's back.
    explicit FailingWrites(const QString& folder) : files(folder) {}
    FileKeychainBackend files;
    // A status other than success is returned before the file keychain is called, so a refused
    // write leaves the stored item exactly as it was.
    std::int32_t writeStatus = KeychainStatus::success;
    std::int32_t removeStatus = KeychainStatus::success;
    int reads = 0;

    CopyResult copyMatching(const QString& s, const QString& a) override
    {
        // Counted before the lookup, so a read that finds no item counts as well.
        ++reads;
        return files.copyMatching(s, a);
    }
    std::int32_t add(const QString& s, const QString& a, const QByteArray& d) override
    {
        return writeStatus != KeychainStatus::success ? writeStatus : files.add(s, a, d);
    }
    std::int32_t update(const QString& s, const QString& a, const QByteArray& d) override
    {
        return writeStatus != KeychainStatus::success ? writeStatus : files.update(s, a, d);
    }
    std::int32_t remove(const QString& s, const QString& a) override
    {
        return removeStatus != KeychainStatus::success ? removeStatus : files.remove(s, a);
    }
};

// Holds nothing but a temporary folder. Each call of keychain() builds a new KeychainStore over
// it, so what a test writes, removes or reads here reaches an AgentIdentityStore only through the
// stored items.
class IdentityTest : public ::testing::Test {
protected:
    QTemporaryDir temporary;
    KeychainStore keychain() const { return KeychainStore::atFolder(AgentIdentityStore::service, temporary.path()); }
    std::optional<QByteArray> signingItem() const { return keychain().read(AgentIdentityStore::signingKeyAccount); }
    std::optional<QByteArray> keyAgreementItem() const
    {
        return keychain().read(AgentIdentityStore::keyAgreementKeyAccount);
    }
};

// Private keys from the published test vectors of the two RFCs. Being fixed, they let the derived
// public keys and the fingerprint be written out as literals.
const QByteArray rfc8032Seed = QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const QByteArray rfc7748Alice = QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");

TEST_F(IdentityTest, FirstLoadCreatesBothKeysAndLaterLaunchesLoadThem)
{
    const AgentIdentity created = AgentIdentityStore(keychain()).loadOrCreateIdentity("agent-1");
    const auto& identity = created.publicIdentity();
    EXPECT_EQ(identity.agentId, "agent-1");
    // 32 key bytes are 256 bits, and at 6 bits a character without padding that takes 43
    // characters.
    EXPECT_EQ(identity.signingPublicKey.size(), 43);
    EXPECT_EQ(identity.keyAgreementPublicKey.size(), 43);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(identity.fingerprint).hasMatch());
    // The item holds the raw private key bytes with no encoding around them. The malformed-key
    // test depends on this when it stores plain byte runs of a wrong length.
    EXPECT_EQ(signingItem(), created.signingKey().rawRepresentation());
    EXPECT_EQ(keyAgreementItem(), created.keyAgreementKey().rawRepresentation());

    // A new store over the same keychain stands for the next launch of the Agent.
    EXPECT_EQ(AgentIdentityStore(keychain()).loadOrCreateIdentity("agent-1"), created);
}

TEST_F(IdentityTest, PublicIdentityOfKnownKeys)
{
    // Both items are in place before the load, so it has nothing to create and must derive the
    // public half from exactly these bytes.
    keychain().write(rfc8032Seed, AgentIdentityStore::signingKeyAccount);
    keychain().write(rfc7748Alice, AgentIdentityStore::keyAgreementKeyAccount);
    const auto identity = AgentIdentityStore(keychain()).loadOrCreateIdentity("agent-1").publicIdentity();
    EXPECT_EQ(identity.signingPublicKey, "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo");
    EXPECT_EQ(identity.keyAgreementPublicKey, "hSDwCYkwp1R0i33ctD73Wg2_Og0mOBr066SpjqqbTmo");
    // SHA-256 of the 32 raw key bytes, not of their base64url text.
    EXPECT_EQ(identity.fingerprint, "21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9");
}

TEST_F(IdentityTest, TheCacheServesTheSameAgentIdAndReloadsForAnother)
{
    AgentIdentityStore store(keychain());
    const AgentIdentity first = store.loadOrCreateIdentity("agent-1");

    // Removed without the store knowing. If the next load went to the keychain it would find
    // nothing and create new keys, so an equal identity together with a still missing item shows
    // that the cache answered.
    keychain().remove(AgentIdentityStore::signingKeyAccount);
    keychain().remove(AgentIdentityStore::keyAgreementKeyAccount);
    EXPECT_EQ(store.loadOrCreateIdentity("agent-1"), first);
    EXPECT_EQ(signingItem(), std::nullopt) << "a cache hit must not touch the keychain";

    // Put back so that the load for the other agent id finds the same keys. Without them it would
    // create new ones and the fingerprint would change.
    keychain().write(first.signingKey().rawRepresentation(), AgentIdentityStore::signingKeyAccount);
    keychain().write(first.keyAgreementKey().rawRepresentation(), AgentIdentityStore::keyAgreementKeyAccount);
    const AgentIdentity second = store.loadOrCreateIdentity("agent-2");
    EXPECT_EQ(second.publicIdentity().agentId, "agent-2");
    // The agent id takes no part in the fingerprint, which is the hash of the signing public key
    // alone.
    EXPECT_EQ(second.publicIdentity().fingerprint, first.publicIdentity().fingerprint);
    EXPECT_EQ(second.publicIdentity().keyAgreementPublicKey, first.publicIdentity().keyAgreementPublicKey);
}

TEST_F(IdentityTest, AMalformedStoredKeyFailsTheLoadAndIsLeftAsItWas)
{
    struct Case {
        const char* name;
        QString account;
        QByteArray stored;
    };
    // The lengths lie on both sides of the required 32 bytes. The empty key matters most: an item
    // that is present but has zero bytes is damaged, not missing, and must not be taken as leave
    // to create a new key.
    const Case cases[] = {
        {"signing key of 31 bytes", AgentIdentityStore::signingKeyAccount, QByteArray(31, 's')},
        {"signing key of 33 bytes", AgentIdentityStore::signingKeyAccount, QByteArray(33, 's')},
        {"empty signing key", AgentIdentityStore::signingKeyAccount, QByteArray()},
        {"key-agreement key of 31 bytes", AgentIdentityStore::keyAgreementKeyAccount, QByteArray(31, 'k')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so the item under test is the only one there and nothing from
        // the case before can affect the load.
        QTemporaryDir folder;
        const auto keychain = KeychainStore::atFolder(AgentIdentityStore::service, folder.path());
        keychain.write(c.stored, c.account);
        AgentIdentityStore store(keychain);
        // The second attempt uses the same store, which shows that the first failure neither
        // cached an identity nor replaced the damaged item.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                store.loadOrCreateIdentity("agent-1");
                ADD_FAILURE() << "the load succeeded";
            } catch (const CryptoError& error) {
                EXPECT_EQ(error.kind(), CryptoError::Kind::incorrectKeySize);
            }
            // read() gives an optional, so in the empty case this still demands a stored item:
            // nullopt does not equal an empty QByteArray.
            EXPECT_EQ(keychain.read(c.account), c.stored);
        }
    }
}

TEST_F(IdentityTest, OnlyTheMissingKeyIsCreated)
{
    const AgentIdentity original = AgentIdentityStore(keychain()).loadOrCreateIdentity("agent-1");
    // Each key is looked up by itself. Losing the key-agreement key leaves the signing key, and
    // with it the fingerprint, as they were.
    keychain().remove(AgentIdentityStore::keyAgreementKeyAccount);

    const AgentIdentity reloaded = AgentIdentityStore(keychain()).loadOrCreateIdentity("agent-1");
    EXPECT_EQ(reloaded.signingKey(), original.signingKey());
    EXPECT_EQ(reloaded.publicIdentity().fingerprint, original.publicIdentity().fingerprint);
    EXPECT_NE(reloaded.keyAgreementKey(), original.keyAgreementKey());
    EXPECT_EQ(keyAgreementItem(), reloaded.keyAgreementKey().rawRepresentation());

    keychain().remove(AgentIdentityStore::signingKeyAccount);
    // The reverse case: a lost signing key gives the Agent a new fingerprint, while the
    // key-agreement key made by the previous load is kept.
    const AgentIdentity resigned = AgentIdentityStore(keychain()).loadOrCreateIdentity("agent-1");
    EXPECT_NE(resigned.publicIdentity().fingerprint, original.publicIdentity().fingerprint);
    EXPECT_EQ(resigned.keyAgreementKey(), reloaded.keyAgreementKey());
}

TEST_F(IdentityTest, AFailedWriteIsThrownAndTheCacheKeepsItsIdentity)
{
    // Over the same folder as keychain(), so the test can remove an item directly while this store
    // goes through the backend whose writes can fail.
    auto backend = std::make_shared<FailingWrites>(temporary.path());
    AgentIdentityStore store(KeychainStore(AgentIdentityStore::service, backend));
    const AgentIdentity first = store.loadOrCreateIdentity("agent-1");

    QTemporaryDir emptyFolder;
    auto emptyBackend = std::make_shared<FailingWrites>(emptyFolder.path());
    // Set before the first load of an empty folder: both keys are missing, so the load has to
    // write and meets the failure. The same number must come back in the error and in its message.
    emptyBackend->writeStatus = -28;
    AgentIdentityStore failing(KeychainStore(AgentIdentityStore::service, emptyBackend));
    try {
        failing.loadOrCreateIdentity("agent-1");
        ADD_FAILURE() << "the load succeeded";
    } catch (const KeychainStoreError& error) {
        EXPECT_EQ(error, KeychainStoreError::writeFailed(-28));
        EXPECT_EQ(error.message(), "Keychain write failed (-28).");
    }

    backend->writeStatus = -28;
    // With one key gone and writes refused, the load for the other agent id has to create a key
    // and cannot store it.
    keychain().remove(AgentIdentityStore::keyAgreementKeyAccount);
    EXPECT_THROW(store.loadOrCreateIdentity("agent-2"), KeychainStoreError);
    // The keychain could not produce this identity any more, since one key is gone and writes
    // still fail. Only a cache left alone by the failed load can answer.
    EXPECT_EQ(store.loadOrCreateIdentity("agent-1"), first);
}

TEST_F(IdentityTest, OverlappingLoadsCreateOneIdentity)
{
    AgentIdentityStore store(keychain());
    QList<QFuture<AgentIdentity>> loads;
    // Four threads share one store over an empty keychain. Without mutual exclusion several of
    // them could find no key and each create its own.
    for (int i = 0; i < 4; ++i)
        loads << QtConcurrent::run([&store] { return store.loadOrCreateIdentity("agent-1"); });
    // result() blocks until its load has finished, so every load is over before the store, which
    // the lambdas hold by reference, is destroyed.
    for (auto& load : loads)
        EXPECT_EQ(load.result(), loads.first().result());
    // The identity handed out must also be the stored one, or the next launch would load a
    // different key.
    EXPECT_EQ(signingItem(), loads.first().result().signingKey().rawRepresentation());
}

TEST(AgentDeviceKeyStore, KeysAreSavedReplacedAndDeletedByDevice)
{
    QTemporaryDir temporary;
    AgentDeviceKeyStore keys(KeychainStore::atFolder(AgentDeviceKeyStore::service, temporary.path()));
    EXPECT_EQ(AgentDeviceKeyStore::account("dev-1"), "device-key-v1-dev-1");
    // A device without a key is an ordinary answer, nullopt, and not an error.
    EXPECT_EQ(keys.loadKey("dev-1"), std::nullopt);

    keys.saveKey(QByteArray(32, 'a'), "dev-1");
    keys.saveKey(QByteArray(32, 'b'), "dev-1");
    keys.saveKey(QByteArray(16, 'c'), "dev-2"); // kept as given; the cipher refuses it later
    EXPECT_EQ(keys.loadKey("dev-1"), QByteArray(32, 'b'));
    EXPECT_EQ(keys.loadKey("dev-2"), QByteArray(16, 'c'));

    keys.deleteKey("dev-1");
    EXPECT_EQ(keys.loadKey("dev-1"), std::nullopt);
    EXPECT_EQ(keys.loadKey("dev-2"), QByteArray(16, 'c'));
}

// A key is read from the keychain once and then kept, and the kept copy follows every save and
// delete made through the store; after a failed change the keychain is asked again.
TEST(AgentDeviceKeyStore, AKeptKeyFollowsEverySaveAndDelete)
{
    QTemporaryDir temporary;
    auto backend = std::make_shared<FailingWrites>(temporary.path());
    const KeychainStore keychain(AgentDeviceKeyStore::service, backend);
    // Written through the keychain and not through the key store, so the store starts with no copy
    // of it and its first load has to read.
    keychain.write(QByteArray(32, 'a'), AgentDeviceKeyStore::account("dev-1")); // paired in an earlier run
    AgentDeviceKeyStore keys(keychain);

    EXPECT_EQ(keys.loadKey("dev-1"), QByteArray(32, 'a'));
    EXPECT_EQ(keys.loadKey("dev-1"), QByteArray(32, 'a'));
    // Two loads and one read: the second was answered from the kept copy.
    EXPECT_EQ(backend->reads, 1);

    keys.saveKey(QByteArray(32, 'b'), "dev-1"); // paired again
    EXPECT_EQ(keys.loadKey("dev-1"), QByteArray(32, 'b'));
    // Still 1, so the save put the new key into the kept copy instead of dropping it and reading
    // again.
    EXPECT_EQ(backend->reads, 1);

    keys.deleteKey("dev-1"); // revoked
    EXPECT_EQ(keys.loadKey("dev-1"), std::nullopt);
    keys.saveKey(QByteArray(32, 'c'), "dev-1");
    EXPECT_EQ(keys.loadKey("dev-1"), QByteArray(32, 'c'));

    backend->writeStatus = -28;
    EXPECT_THROW(keys.saveKey(QByteArray(32, 'd'), "dev-1"), KeychainStoreError);
    // Taken after the failed save, so the difference below counts only what the loads read.
    const int readsBefore = backend->reads;
    EXPECT_EQ(keys.loadKey("dev-1"), QByteArray(32, 'c')) << "the keychain still holds the last saved key";
    EXPECT_EQ(backend->reads, readsBefore + 1);

    // The load above has kept the key again, so it is this failed delete that must drop the copy.
    backend->removeStatus = -28;
    EXPECT_THROW(keys.deleteKey("dev-1"), KeychainStoreError);
    EXPECT_EQ(keys.loadKey("dev-1"), QByteArray(32, 'c'));
    // One read for the load after the failed save and one for the load after the failed delete.
    EXPECT_EQ(backend->reads, readsBefore + 2);
}

// A change of a key is written and synced on the store's own thread, never on the thread that
// asks for it, and waits for no load: a load that read the keychain while the change was made
// may answer what it read, but keeps none of it, so the next load sees the change.
TEST(AgentDeviceKeyStore, AChangeWaitsForNoLoadAndALoadThatRacedItKeepsNothing)
{
    struct Case {
        const char* name;
        // Also the expected answer of a load made after the change: the new key, or nullopt once
        // it is deleted.
        std::optional<QByteArray> change; // none: the key is deleted
    };
    const Case cases[] = {{"a new key", QByteArray(32, 'b')}, {"a deletion", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temporary;
        auto keychain = std::make_shared<HeldKeychain>(temporary.path());
        KeychainStore(AgentDeviceKeyStore::service, keychain)
            .write(QByteArray(32, 'a'), AgentDeviceKeyStore::account("dev-1")); // paired in an earlier run
        AgentDeviceKeyStore keys(KeychainStore(AgentDeviceKeyStore::service, keychain));

        // Set only after the first key has been written, so that just the load below is stopped
        // inside its read.
        keychain->hold(HeldKeychain::Call::read);
        std::future<std::optional<QByteArray>> loading =
            std::async(std::launch::async, [&keys] { return keys.loadKey("dev-1"); });
        // The change may start only once the load is inside the keychain; otherwise the two might
        // not overlap and the test would show nothing.
        ASSERT_TRUE(keychain->reached(HeldKeychain::Call::read));
        // Both counts are taken after the setup write, so its syncs are not mistaken for those of
        // the change.
        const qint64 mainThreadSyncs = testsupport::syncsOnThread(std::this_thread::get_id());
        const qint64 syncs = testsupport::syncsInProcess();
        std::future<void> changing = std::async(std::launch::async, [&keys, &c] {
            if (c.change)
                keys.saveKey(*c.change, "dev-1");
            else
                keys.deleteKey("dev-1");
        });
        // Polled with a zero wait while the read is still held. This is an EXPECT and not an
        // ASSERT, so that after a failure the test still goes on to letGo() and both threads can
        // end.
        EXPECT_TRUE(testsupport::waitUntil([&] { return changing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
            << "the change waited for the load";
        keychain->letGo();
        // get() also rethrows what the change threw, so a failed save or delete does not pass
        // unnoticed.
        changing.get();
        EXPECT_EQ(loading.get(), QByteArray(32, 'a')) << "it read before the change";
        // If the raced load had kept the old key, this would answer 32 times 'a' instead of the
        // change.
        EXPECT_EQ(keys.loadKey("dev-1"), c.change);
        EXPECT_EQ(testsupport::syncsOnThread(std::this_thread::get_id()), mainThreadSyncs);
        EXPECT_GT(testsupport::syncsInProcess(), syncs) << "the change reached the disk";

        // Through the asynchronous calls the caller waits for nothing either.
        QFuture<std::optional<QByteArray>> replacing = keys.replaceKey(QByteArray(32, 'c'), "dev-1");
        // 32 times 'b' in the first case and nullopt in the second, where the key had just been
        // deleted.
        EXPECT_EQ(replacing.result(), c.change) << "the key it replaced";
        EXPECT_EQ(keys.loadKey("dev-1"), QByteArray(32, 'c'));
        EXPECT_EQ(testsupport::syncsOnThread(std::this_thread::get_id()), mainThreadSyncs);
    }
}

TEST(AgentDeviceKeyStore, ADeviceIdFromAUrlStaysInsideTheKeychainFolder)
{
    QTemporaryDir temporary;
    // Two levels below the temporary folder, so that an id such as "../../x", followed as a path
    // from here, would end at the temporary folder's own "x", which is looked for below.
    const QString keychainFolder = temporary.filePath("data/keychain");
    AgentDeviceKeyStore keys(KeychainStore::atFolder(AgentDeviceKeyStore::service, keychainFolder));

    const QString hostile[] = {"../../x", "../../../../tmp/x", "/x", "a/../../b"};
    for (const QString& deviceID : hostile)
        keys.saveKey(QByteArray(32, 'k'), deviceID);

    QStringList files;
    // Hidden files and subfolders are included, so a file that landed anywhere under the temporary
    // folder is found.
    QDirIterator it(temporary.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // One file for each id: fewer would mean that two ids shared a file or that one was written
    // outside the temporary folder.
    ASSERT_EQ(files.size(), int(std::size(hostile)));
    // The closing slash matters: without it a sibling folder whose name merely begins with
    // "keychain" would pass.
    for (const QString& file : files)
        EXPECT_TRUE(file.startsWith(keychainFolder + "/")) << file.toStdString();
    EXPECT_FALSE(QFileInfo::exists(temporary.filePath("x")));

    for (const QString& deviceID : hostile) {
        EXPECT_EQ(keys.loadKey(deviceID), QByteArray(32, 'k'));
        keys.deleteKey(deviceID);
        EXPECT_EQ(keys.loadKey(deviceID), std::nullopt);
    }
    // Loading and deleting must map an id to the same file as saving did, so nothing is left once
    // every id is deleted.
    QDirIterator after(temporary.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(after.hasNext());
}

} // namespace agentidentitystoretest
