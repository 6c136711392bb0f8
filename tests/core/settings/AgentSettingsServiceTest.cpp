/*
 * Drives AgentSettingsService with JSON patches, single-key writes and access checks, then
 * compares what reached the store, the user defaults and the reported AgentSettings. The fixture
 * owns one temporary defaults file, one in-memory container and one configuration; services are
 * built from these, so a second ModelContext on the same container can play another writer. Tests
 * of the read cache hand the service a clock and move it themselves instead of sleeping. Failures
 * come from fault hooks on the container, set only after the data a case needs has been saved. The
 * last test writes a store file and reopens it.
 */
#include "core/settings/AgentSettingsService.h"

#include "core/json/JSONWriter.h"
#include "core/settings/AgentSettingRecord.h"
#include "core/settings/AgentSettingsError.h"
#include "core/store/ModelContainerFactory.h"
#include "core/text/Hashing.h"
#include "platform/crypto/ConstantTime.h"
#include "platform/store/ModelStoreError.h"

#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Text that does not parse gives an empty object, and an empty patch changes nothing. Keep the
// literals valid JSON, above all where a case expects that nothing is stored.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// A settings service over a fresh in-memory store, with user defaults in a temporary file.
class AgentSettingsServiceTest : public ::testing::Test {
protected:
    AgentSettingsServiceTest()
        : defaults(UserDefaults::atFile(folder.filePath(QStringLiteral("defaults.ini")))),
          container(makeModelContainer(true))
    {
        // The reported lanAccessEnabled follows this flag. A test that wants it off changes it
        // before building its service.
        configuration.allowsLANAccess = true;
    }

    // Each call makes a new service with its own context on the shared container, so services
    // built one after the other see the same saved rows.
    AgentSettingsService storeService() { return AgentSettingsService(defaults, configuration, ModelContext(container)); }
    // With no context given, the service both reads and writes user defaults.
    AgentSettingsService defaultsService() { return AgentSettingsService(defaults, configuration, std::nullopt); }
    // A service over a fresh store that reads the time from `now`.
    AgentSettingsService clockedService(const QDateTime& now)
    {
        // Looping tests call this once per case, so no row of one case reaches the next. A second
        // context meant to see the service's data has to be made after this call, or it would be
        // on the old container.
        container = makeModelContainer(true);
        // The lambda refers to the caller's own variable, so assigning to it later moves the
        // service's clock. That variable must outlive the service, and a temporary must not be
        // passed.
        return AgentSettingsService(defaults, configuration, ModelContext(container), [&now] { return now; });
    }
    // Clocked tests count from a fixed moment in UTC, so the date and time zone of the machine
    // play no part.
    static inline const QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);

    // Must stay declared before defaults: members are initialised in the order of declaration, and
    // the path of the defaults file is built from this folder. It is also destroyed after the
    // others, so the directory goes last.
    QTemporaryDir folder;
    UserDefaults defaults;
    std::shared_ptr<ModelContainer> container;
    AgentConfiguration configuration;
};

TEST_F(AgentSettingsServiceTest, AFreshInstallationReportsTheDefaults)
{
    // LAN access is the one field expected to differ between the two rounds; the others must be
    // the same whatever the configuration says.
    for (bool lanAccess : {true, false}) {
        configuration.allowsLANAccess = lanAccess;
        AgentSettingsService service = storeService();
        const AgentSettings settings = service.settings();
        EXPECT_EQ(settings.remoteAccessUrl, std::nullopt);
        EXPECT_FALSE(settings.remoteAccessEnabled);
        EXPECT_FALSE(settings.accessSecretConfigured);
        EXPECT_FALSE(settings.enforceAppLayerEncryption);
        EXPECT_FALSE(settings.startupEnabled);
        EXPECT_EQ(settings.lanAccessEnabled, lanAccess);
        EXPECT_EQ(settings.keepAwakeMode, QStringLiteral("off"));
        EXPECT_EQ(settings.locale, QStringLiteral("zh-CN"));
    }
    // The loop ended with LAN access switched off, hence false here. A URL that was never set is
    // left out of the JSON altogether, and the keys come out in alphabetical order.
    EXPECT_EQ(writeJSON(storeService().settings().toJSON()),
              QByteArray("{\"accessSecretConfigured\":false,\"enforceAppLayerEncryption\":false,"
                         "\"keepAwakeMode\":\"off\",\"lanAccessEnabled\":false,\"locale\":\"zh-CN\","
                         "\"remoteAccessEnabled\":false,\"startupEnabled\":false}"));
}

TEST_F(AgentSettingsServiceTest, EachPatchKeyTakesOnlyItsOwnTypeAndValues)
{
    struct Case {
        const char* name;
        const char* patch;
        QString key;
        std::optional<QString> stored; // nothing: the key stays unstored
    };
    // Rules differ by key. The URL and the secret are trimmed, Unicode white space included, and
    // become a stored empty text when nothing is left. The locale keeps its blanks but may not be
    // empty, and a keep-awake mode has to match exactly, so " off" is refused. A refused value
    // leaves no stored text at all, which is nullopt and not "".
    const Case cases[] = {
        {"url trimmed", "{\"remoteAccessUrl\":\" \\n https://relay.example/a \\t\"}", AgentSettingsService::remoteAccessUrlKey,
         QStringLiteral("https://relay.example/a")},
        {"url of white space stores empty", "{\"remoteAccessUrl\":\" \\u2028\\u0085 \"}",
         AgentSettingsService::remoteAccessUrlKey, QStringLiteral("")},
        {"url as number", "{\"remoteAccessUrl\":5}", AgentSettingsService::remoteAccessUrlKey, std::nullopt},
        {"url null", "{\"remoteAccessUrl\":null}", AgentSettingsService::remoteAccessUrlKey, std::nullopt},
        {"remote access on", "{\"remoteAccessEnabled\":true}", AgentSettingsService::remoteAccessEnabledKey,
         QStringLiteral("true")},
        {"remote access off", "{\"remoteAccessEnabled\":false}", AgentSettingsService::remoteAccessEnabledKey,
         QStringLiteral("false")},
        {"boolean as text", "{\"remoteAccessEnabled\":\"true\"}", AgentSettingsService::remoteAccessEnabledKey,
         std::nullopt},
        {"boolean as number", "{\"enforceAppLayerEncryption\":1}", AgentSettingsService::enforceAppLayerEncryptionKey,
         std::nullopt},
        {"encryption", "{\"enforceAppLayerEncryption\":true}", AgentSettingsService::enforceAppLayerEncryptionKey,
         QStringLiteral("true")},
        {"startup", "{\"startupEnabled\":true}", AgentSettingsService::startupEnabledKey, QStringLiteral("true")},
        {"keep awake while running", "{\"keepAwakeMode\":\"while_running\"}", AgentSettingsService::keepAwakeModeKey,
         QStringLiteral("while_running")},
        {"keep awake off", "{\"keepAwakeMode\":\"off\"}", AgentSettingsService::keepAwakeModeKey, QStringLiteral("off")},
        {"keep awake capitals", "{\"keepAwakeMode\":\"While_Running\"}", AgentSettingsService::keepAwakeModeKey,
         std::nullopt},
        {"keep awake blank", "{\"keepAwakeMode\":\"while running\"}", AgentSettingsService::keepAwakeModeKey,
         std::nullopt},
        {"keep awake padded", "{\"keepAwakeMode\":\" off\"}", AgentSettingsService::keepAwakeModeKey, std::nullopt},
        {"locale kept untrimmed", "{\"locale\":\" en-GB \"}", AgentSettingsService::localeKey, QStringLiteral(" en-GB ")},
        {"empty locale", "{\"locale\":\"\"}", AgentSettingsService::localeKey, std::nullopt},
        {"secret hashed after trimming", "{\"accessSecret\":\"  s3cret \\n\"}", AgentSettingsService::accessSecretHashKey,
         sha256Hex("s3cret")},
        {"empty secret clears", "{\"accessSecret\":\"   \"}", AgentSettingsService::accessSecretHashKey,
         QStringLiteral("")},
        {"secret as bool", "{\"accessSecret\":true}", AgentSettingsService::accessSecretHashKey, std::nullopt},
        {"stored hash cannot be patched", "{\"accessSecretHash\":\"abc\"}", AgentSettingsService::accessSecretHashKey,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new container for each case makes nullopt mean that this very patch stored nothing.
        container = makeModelContainer(true);
        AgentSettingsService service = storeService();
        service.update(object(c.patch));
        // The raw text is compared here, not the reported settings: booleans are stored as the
        // words true and false, and the secret only as its hash.
        EXPECT_EQ(service.string(c.key), c.stored);
    }
}

TEST_F(AgentSettingsServiceTest, APatchIsReportedBackAndIgnoresWhatItMayNotChange)
{
    // Switched off so that the second patch, which asks for LAN access, would show a difference if
    // it were obeyed.
    configuration.allowsLANAccess = false;
    AgentSettingsService service = storeService();
    // The value returned is the state after this patch; the name refers to the patch that follows.
    const AgentSettings before = service.update(object(
        "{\"remoteAccessUrl\":\" https://relay.example \",\"remoteAccessEnabled\":true,\"accessSecret\":\"pw\","
        "\"keepAwakeMode\":\"while_running\",\"locale\":\"en\",\"startupEnabled\":true}"));
    EXPECT_EQ(before.remoteAccessUrl, QStringLiteral("https://relay.example"));
    EXPECT_TRUE(before.remoteAccessEnabled);
    EXPECT_TRUE(before.accessSecretConfigured);
    EXPECT_TRUE(before.startupEnabled);
    EXPECT_EQ(before.keepAwakeMode, QStringLiteral("while_running"));
    EXPECT_EQ(before.locale, QStringLiteral("en"));

    // Every key here must be without effect: the first two are reported but not patchable, the
    // mode is unknown, the locale is empty and the boolean is given as text.
    const AgentSettings after = service.update(object(
        "{\"lanAccessEnabled\":true,\"accessSecretConfigured\":false,\"keepAwakeMode\":\"sometimes\","
        "\"locale\":\"\",\"remoteAccessEnabled\":\"false\"}"));
    // Comparing the whole value also catches a change to a field that the patch did not name.
    EXPECT_EQ(after, before);
    EXPECT_FALSE(after.lanAccessEnabled);
    EXPECT_EQ(service.update(QJsonObject()), before);

    // An empty URL is stored and reported, present in the JSON.
    const AgentSettings cleared = service.update(object("{\"remoteAccessUrl\":\"  \"}"));
    EXPECT_EQ(cleared.remoteAccessUrl, QStringLiteral(""));
    EXPECT_TRUE(cleared.toJSON().contains(QStringLiteral("remoteAccessUrl")));
    // The round trip has to keep an empty URL apart from no URL, since the two compare as
    // different.
    EXPECT_EQ(AgentSettings::fromJSON(cleared.toJSON()), cleared);
}

TEST_F(AgentSettingsServiceTest, StoredBooleansAreTrueOnlyForExactlyTrue)
{
    AgentSettingsService service = storeService();
    for (const QString& text : {QStringLiteral("TRUE"), QStringLiteral("1"), QStringLiteral("yes"), QStringLiteral(" true")}) {
        // Stores the text as given, without the type check of a patch. That is how words other
        // than true and false get under this key.
        service.set(text, AgentSettingsService::remoteAccessEnabledKey);
        EXPECT_FALSE(service.settings().remoteAccessEnabled) << text.toStdString();
    }
    // The same service has just read this key as false. Its own write must show at once, without
    // waiting for the kept value to become due.
    service.set(QStringLiteral("true"), AgentSettingsService::remoteAccessEnabledKey);
    EXPECT_TRUE(service.settings().remoteAccessEnabled);
    // Stored texts are reported as they are.
    service.set(QStringLiteral("always"), AgentSettingsService::keepAwakeModeKey);
    EXPECT_EQ(service.settings().keepAwakeMode, QStringLiteral("always"));
}

TEST_F(AgentSettingsServiceTest, TheAccessSecretIsVerifiedExactlyAgainstItsHash)
{
    AgentSettingsService service = storeService();
    // No secret: nothing verifies, not even the empty text.
    for (const QString& candidate : {QString(), QStringLiteral(""), QStringLiteral("pw")})
        EXPECT_FALSE(service.verifyAccessSecret(candidate));

    // The secret is trimmed before hashing, so the hash below is that of the bare word.
    service.update(object("{\"accessSecret\":\"  s3cret\\t\"}"));
    EXPECT_EQ(service.string(AgentSettingsService::accessSecretHashKey), sha256Hex("s3cret"));
    struct Case {
        QString candidate;
        bool verified;
    };
    // Trimming happens when the secret is set, not when it is checked. So the padded text fails
    // here, although nearly the same padded text was patched in above.
    const Case cases[] = {
        {QStringLiteral("s3cret"), true},
        {QStringLiteral("  s3cret\t"), false}, // the candidate is not trimmed
        {QStringLiteral("s3creT"), false},
        {QStringLiteral("s3cre"), false},
        {QStringLiteral(""), false},
        {sha256Hex("s3cret"), false}, // the hash itself is not the secret
    };
    for (const Case& c : cases)
        EXPECT_EQ(service.verifyAccessSecret(c.candidate), c.verified) << c.candidate.toStdString();

    // An empty secret clears it.
    EXPECT_FALSE(service.update(object("{\"accessSecret\":\"\"}")).accessSecretConfigured);
    EXPECT_FALSE(service.verifyAccessSecret(QStringLiteral("s3cret")));
    // A cleared secret is stored as an empty text, so this would pass if an empty candidate were
    // simply matched against it. Having no secret must refuse every candidate.
    EXPECT_FALSE(service.verifyAccessSecret(QStringLiteral("")));
}

TEST(AgentSettingsConstantTimeTest, ComparesTheWholeUTF8Text)
{
    struct Case {
        QString a;
        QString b;
        bool equal;
    };
    // The comparison is of bytes. "é" is C3 A9, while "e" with a combining accent is 65 CC 81, so
    // texts that look alike differ even in length. "ab" is 61 62, as long as "é", so that row
    // cannot be settled by length alone.
    const Case cases[] = {
        {QStringLiteral(""), QStringLiteral(""), true},
        {QStringLiteral("abc"), QStringLiteral("abc"), true},
        {QStringLiteral("abc"), QStringLiteral("abd"), false},    // last byte differs
        {QStringLiteral("abc"), QStringLiteral("abcd"), false},   // lengths differ
        {QStringLiteral("é"), QStringLiteral("e\u0301"), false},  // different bytes, no normalisation
        {QStringLiteral("ab"), QStringLiteral("é"), false},       // same byte length, different bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(constantTimeEquals(c.a.toUtf8(), c.b.toUtf8()), c.equal) << c.a.toStdString() << " / " << c.b.toStdString();
}

TEST_F(AgentSettingsServiceTest, UserDefaultsAreReadUntilTheStoreHasARecord)
{
    // Written straight to the defaults, before there is any row in the store for this key.
    defaults.setString(AgentSettingsService::localeKey, QStringLiteral("fr-FR"));
    AgentSettingsService service = storeService();
    EXPECT_EQ(service.settings().locale, QStringLiteral("fr-FR"));

    service.set(QStringLiteral("de-DE"), AgentSettingsService::localeKey);
    EXPECT_EQ(service.settings().locale, QStringLiteral("de-DE"));
    // The write went to the store alone; the older default stays as it was and is merely hidden by
    // the record.
    EXPECT_EQ(defaults.string(AgentSettingsService::localeKey), QStringLiteral("fr-FR"));
    // The value lives in the store: another holder's context sees it.
    ModelContext other(container);
    // The other context finds the row right after the call, so set has to save before it returns
    // and not just leave the row pending.
    EXPECT_EQ(other.find<AgentSettingRecord>(AgentSettingsService::localeKey)->value, QStringLiteral("de-DE"));
}

TEST_F(AgentSettingsServiceTest, WithoutAStoreSettingsLiveInUserDefaults)
{
    AgentSettingsService service = defaultsService();
    service.update(object("{\"locale\":\"en\",\"remoteAccessEnabled\":true}"));
    EXPECT_EQ(defaults.string(AgentSettingsService::localeKey), QStringLiteral("en"));
    EXPECT_EQ(defaults.string(AgentSettingsService::remoteAccessEnabledKey), QStringLiteral("true"));
    EXPECT_EQ(service.settings().locale, QStringLiteral("en"));
    ModelContext context(container);
    // The fixture's container was not handed to this service, and no row may turn up in it.
    EXPECT_TRUE(context.fetch<AgentSettingRecord>().empty());
}

// Values read are kept for a while; another writer of the store (a second Agent process) is
// seen once that time is up, or at once when the clock was set back.
TEST_F(AgentSettingsServiceTest, AChangeByAnotherWriterIsSeenWhenTheKeptValueIsDue)
{
    // Taken from the service's own constant, so the cases stay on the boundary if the lifetime is
    // changed.
    const qint64 lifetime = std::chrono::milliseconds(AgentSettingsService::readCacheLifetime).count();
    struct Case {
        const char* name;
        qint64 later; // milliseconds after the first read
        bool enforced;
    };
    // A kept value holds while its age is from 0 up to, but not including, the lifetime: at
    // lifetime - 1 the old answer stands, at lifetime the store is read again. A negative age
    // counts as due, since otherwise a clock set far back would keep an old value for a long time.
    const Case cases[] = {
        {"at once the kept value holds", 0, false},
        {"just before it is due", lifetime - 1, false},
        {"when it is due", lifetime, true},
        {"a clock set back reads afresh", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDateTime now = start;
        AgentSettingsService service = clockedService(now);
        // This first read matters: it makes the service keep the answer for a key with no row,
        // dated at the start time.
        EXPECT_FALSE(service.enforcesAppLayerEncryption());

        // Writes around the service, which therefore gets no notice of the change and can learn of
        // it only by reading the store again.
        ModelContext other(container);
        other.insert(AgentSettingRecord{AgentSettingsService::enforceAppLayerEncryptionKey, QStringLiteral("true")});
        other.save();
        now = start.addMSecs(c.later);
        EXPECT_EQ(service.enforcesAppLayerEncryption(), c.enforced);
        // settings() has not been called on this service before, yet at age 0 it must also give
        // the old answer. Both calls thus rest on the same kept value and cannot contradict each
        // other.
        EXPECT_EQ(service.settings().enforceAppLayerEncryption, c.enforced);
    }
}

// A patch whose save fails is a failure for the caller, and nothing of it is kept.
TEST_F(AgentSettingsServiceTest, APatchThatCannotBeSavedFailsWhole)
{
    AgentSettingsService service = storeService();
    // Saved before the fault is set, so there is an earlier value to fall back to.
    service.update(object("{\"locale\":\"en\"}"));
    container->setWriteFaultForTesting([](const QString&) {
        throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full"));
    });

    try {
        // Three keys in one patch, so that a partly kept patch would show up in at least one of
        // them below.
        service.update(object("{\"locale\":\"fr\",\"accessSecret\":\"pw\",\"startupEnabled\":true}"));
        FAIL() << "the failed save was reported as success";
    } catch (const AgentSettingsError& error) {
        // The store's own error, with its "disk full" text, must not reach the caller; it arrives
        // as a settings error with a fixed message.
        EXPECT_EQ(error.kind(), AgentSettingsError::Kind::saveFailed);
        EXPECT_EQ(error.message(), QStringLiteral("Agent settings could not be saved."));
    }
    // Writing a single key has to fail in the same way as a patch.
    EXPECT_THROW(service.set(QStringLiteral("true"), AgentSettingsService::startupEnabledKey), AgentSettingsError);

    container->setWriteFaultForTesting({});
    const AgentSettings settings = service.settings();
    EXPECT_EQ(settings.locale, QStringLiteral("en"));
    EXPECT_FALSE(settings.accessSecretConfigured);
    EXPECT_FALSE(settings.startupEnabled);
    // A later save does not carry the failed one along.
    service.update(object("{\"remoteAccessEnabled\":true}"));
    // If the rows of the failed patch were still pending in the service's context, the save just
    // made would have written them too, and the locale would now read "fr".
    EXPECT_EQ(service.settings().locale, QStringLiteral("en"));
    EXPECT_FALSE(service.settings().accessSecretConfigured);
}

// Settings that cannot be read are a failure to whoever shows them, and never open what they
// guard: the gates keep what this run last read, or, with nothing read yet, what lets fewer in.
TEST_F(AgentSettingsServiceTest, SettingsThatCannotBeReadFailTheirReadersAndKeepTheGatesAsLastRead)
{
    const QString secret = QStringLiteral("pw");
    struct Case {
        const char* name;
        std::optional<const char*> stored; // the patch stored before, if any
        bool readBefore;                   // whether the gates read it before the failure
        bool enforced;
        bool remoteAccess;
        bool secretConfigured;
        bool secretAccepted;
    };
    // In the first row the stored patch would open remote access without encryption, but it was
    // never read, so the strict answers win: encryption required, remote access off, a secret
    // reported as set and "pw" refused. In the second row everything was read before the failure,
    // so "pw" is still accepted. In the third, the last reading had no secret, so none is reported
    // and "pw" is refused.
    const Case cases[] = {
        {"nothing read yet: the strictest", "{\"enforceAppLayerEncryption\":false,\"remoteAccessEnabled\":true}", false,
         true, false, true, false},
        {"the envelope read as required stays required",
         "{\"enforceAppLayerEncryption\":true,\"remoteAccessEnabled\":true,\"remoteAccessUrl\":\"https://relay.example\","
         "\"accessSecret\":\"pw\"}",
         true, true, true, true, true},
        {"the envelope read as not required stays so", "{\"enforceAppLayerEncryption\":false}", true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDateTime now = start;
        AgentSettingsService service = clockedService(now);
        if (c.stored) {
            service.update(object(*c.stored));
            if (!c.readBefore) {
                // A new service over the same store, as at a start, has read nothing yet.
                service = AgentSettingsService(defaults, configuration, ModelContext(container), [&] { return now; });
            }
        }
        // Both calls are made so that the settings and the secret's hash have each been read
        // before the store starts to fail.
        if (c.readBefore) {
            service.accessSettings();
            service.verifyAccessSecret(secret);
        }
        EXPECT_FALSE(service.settingsUnreadable());

        // Only this record type fails to read; the hook lets the others through.
        container->setReadFaultForTesting([](const QString& type) {
            if (type == QStringLiteral("AgentSettingRecord"))
                throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("malformed"));
        });
        // Without this step the kept values would still answer, and the fault would not be
        // noticed.
        now = start.addMSecs(std::chrono::milliseconds(AgentSettingsService::readCacheLifetime).count());
        // Callers that show settings get the error, while the access checks below must answer
        // without throwing.
        EXPECT_THROW(service.settings(), AgentSettingsError);
        EXPECT_THROW(service.string(AgentSettingsService::localeKey), AgentSettingsError);
        EXPECT_EQ(service.enforcesAppLayerEncryption(), c.enforced);
        const AgentSettings gates = service.accessSettings();
        EXPECT_EQ(gates.enforceAppLayerEncryption, c.enforced);
        EXPECT_EQ(gates.remoteAccessEnabled, c.remoteAccess);
        EXPECT_EQ(gates.accessSecretConfigured, c.secretConfigured);
        EXPECT_EQ(service.verifyAccessSecret(secret), c.secretAccepted);
        // A wrong candidate is refused in all rows, also in the one where the right secret is
        // still accepted.
        EXPECT_FALSE(service.verifyAccessSecret(QStringLiteral("unreadable")));
        EXPECT_TRUE(service.settingsUnreadable());

        // Readable again: what the table holds, as before.
        container->setReadFaultForTesting(nullptr);
        // Moves on by a further lifetime, so that whatever was kept since the failure is due as
        // well.
        now = now.addMSecs(std::chrono::milliseconds(AgentSettingsService::readCacheLifetime).count());
        EXPECT_NO_THROW(service.settings());
        // The flag follows the state of reading and clears once a read works again.
        EXPECT_FALSE(service.settingsUnreadable());
    }
}

TEST(AgentSettingsServiceFileTest, SettingsOutliveTheStoreThatWroteThem)
{
    QTemporaryDir folder;
    const QString storePath = folder.filePath(QStringLiteral("store.sqlite"));
    UserDefaults defaults = UserDefaults::atFile(folder.filePath(QStringLiteral("defaults.ini")));
    {
        // The inner scope ends the first service before the file is opened again, so the second
        // one starts with nothing in memory and has to take its answers from disk.
        AgentSettingsService service(defaults, AgentConfiguration{}, ModelContext(makeModelContainerAt(storePath)));
        service.update(object("{\"accessSecret\":\"pw\",\"remoteAccessUrl\":\"https://relay.example\"}"));
    }
    AgentSettingsService reopened(defaults, AgentConfiguration{}, ModelContext(makeModelContainerAt(storePath)));
    EXPECT_TRUE(reopened.verifyAccessSecret(QStringLiteral("pw")));
    EXPECT_EQ(reopened.settings().remoteAccessUrl, QStringLiteral("https://relay.example"));
}

} // namespace
