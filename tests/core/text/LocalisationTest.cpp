/*
 * Follows a text from the stored language preference to the words on screen: the preference gives
 * a locale, the locale picks a string table, and the key is looked up there or shown as itself.
 * The JSON tables in the source tree are compared with each other and with what the lookup
 * returns. The last tests set a text that is looked up once and kept against one looked up at each
 * use. Tests that change the preference do so in a temporary defaults file.
 */
#include "core/text/ArtifactsTexts.h"
#include "core/text/Localisation.h"
#include "core/text/LocalizedConstant.h"
#include "platform/files/UserDefaults.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The order of the members matters: the defaults file's path is taken from the folder, so the
// folder has to be built first, and it is destroyed last.
struct LocalisationFixture : ::testing::Test {
    QTemporaryDir dir;
    UserDefaults defaults = UserDefaults::atFile(dir.filePath(QStringLiteral("defaults.ini")));
};

TEST_F(LocalisationFixture, LanguagePreferenceMapsToLocale)
{
    struct Case {
        const char* name;
        std::optional<QString> stored;
        std::optional<QLocale::Language> language; // absent: the system locale
    };
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"system", QStringLiteral("system"), std::nullopt},
        {"simplifiedChinese", QStringLiteral("simplifiedChinese"), QLocale::Chinese},
        {"english", QStringLiteral("english"), QLocale::English},
        {"differs in case only", QStringLiteral("English"), std::nullopt},
        {"unknown", QStringLiteral("klingon"), std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    // All rows write to the same defaults, so a row without a stored value removes the key instead
    // of relying on its place in the table.
    for (const Case& c : cases) {
        if (c.stored)
            defaults.setString(QString(appLanguageKey), *c.stored);
        else
            defaults.remove(QString(appLanguageKey));
        const QLocale locale = appLocale(defaults);
        if (c.language)
            EXPECT_EQ(locale.language(), *c.language) << c.name;
        else
            EXPECT_EQ(locale, QLocale::system()) << c.name;
    }
    // The language alone does not tell Simplified from Traditional Chinese, so the script is
    // checked on its own.
    defaults.setString(QString(appLanguageKey), QStringLiteral("simplifiedChinese"));
    EXPECT_EQ(appLocale(defaults).script(), QLocale::SimplifiedHanScript);
}

TEST(Localisation, LooksUpTheLocaleTableAndShowsMissingKeysAsThemselves)
{
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
    const QLocale english(QLocale::English);
    struct Case {
        const char* name;
        QLocale locale;
        const char* key;
        const char* expected;
    };
    // QLocale derives the script from the territory, so Singapore reads the Simplified table while
    // Taiwan, being Traditional, gets English rather than the wrong script. A missing key comes
    // back unchanged in either language.
    const Case cases[] = {
        {"menu in Chinese", chinese, "Reload Workspace", "重新加载工作区"},
        {"menu in English", english, "Workspace", "Workspace"},
        {"artifacts in Chinese", chinese, "agent.artifacts.reload", "重新加载"},
        {"Singapore Chinese reads Simplified", QLocale(QLocale::Chinese, QLocale::Singapore), "Workspace", "工作区"},
        {"Traditional Chinese falls back to English", QLocale(QLocale::Chinese, QLocale::Taiwan), "Workspace",
         "Workspace"},
        {"other language falls back to English", QLocale(QLocale::German), "agent.artifacts.title", "Artifacts"},
        {"missing key", chinese, "agent.artifacts.nothing", "agent.artifacts.nothing"},
        {"missing sentence", english, "Unable to Load Workspace", "Unable to Load Workspace"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(localizedString(QString::fromUtf8(c.key), c.locale), QString::fromUtf8(c.expected)) << c.name;

    // A device name may itself hold a place marker. One arg() call does not scan the text it has
    // just put in, so the "%2" of the name has to survive in the result.
    const QString body = localizedString(QStringLiteral("notification.pairing.body"), chinese);
    EXPECT_TRUE(body.arg(QStringLiteral("Pixel %2")).startsWith(QStringLiteral("Pixel %2 "))) << qPrintable(body);
}

TEST(Localisation, BothTablesHoldEveryKeyWithOneDevicePlaceholderInThePairingBody)
{
    // A file that does not open is recorded as a failure and gives an empty object. EXPECT is used
    // because ASSERT returns without a value and cannot stand in a lambda that returns one.
    auto table = [](const char* language) {
        QFile file(QStringLiteral("%1/../resources/strings/%2.json").arg(QLatin1String(OSTREL_TEST_SOURCE_DIR),
                                                                       QLatin1String(language)));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << language;
        return QJsonDocument::fromJson(file.readAll()).object();
    };
    const QJsonObject english = table("en");
    const QJsonObject chinese = table("zh-Hans");
    // QJsonObject returns its keys sorted, so the order of the entries in the two files does not
    // matter.
    EXPECT_EQ(english.keys(), chinese.keys());
    const QLocale zh(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
    for (const QString& key : english.keys()) {
        // toString() gives an empty text for a value that is not a string, so this catches wrong
        // types as well as blanks.
        EXPECT_FALSE(english.value(key).toString().isEmpty()) << qPrintable(key);
        // Every key resolves through the shipped resources to the file's text.
        EXPECT_EQ(localizedString(key, QLocale(QLocale::English)), english.value(key).toString()) << qPrintable(key);
        EXPECT_EQ(localizedString(key, zh), chinese.value(key).toString()) << qPrintable(key);
    }
    // The body is filled by a single arg() call; a second marker would stay visible in the
    // notification.
    for (const QJsonObject& t : {english, chinese}) {
        const QString body = t.value(QStringLiteral("notification.pairing.body")).toString();
        EXPECT_EQ(body.count(QStringLiteral("%1")), 1);
        EXPECT_FALSE(body.contains(QStringLiteral("%2")));
    }
    // These keys are spelled out because the comparison of the two tables would still pass if both
    // lost the same key.
    const QStringList artifactKeys = {"title", "description", "type", "noArtifacts", "all", "apk",
                                      "qr", "log", "file", "reload", "available", "expired"};
    for (const QString& name : artifactKeys)
        EXPECT_TRUE(english.contains(QStringLiteral("agent.artifacts.") + name)) << qPrintable(name);
    for (const char* key : {"Workspace", "Reload Workspace", "notification.pairing.title",
                            "agent.connection.invalidCode", "agent.connection.approvalUnavailable"})
        EXPECT_TRUE(english.contains(QLatin1String(key))) << key;
}

TEST_F(LocalisationFixture, ConstantKeepsItsFirstTextAfterTheLanguageChanges)
{
    // Atomic because the lookup may be called from the pool threads used below.
    std::atomic<int> lookups = 0;
    const LocalizedConstant constant(QStringLiteral("agent.artifacts.expired"), [&](const QString& key) {
        ++lookups;
        return localizedString(key, appLocale(defaults));
    });
    // Set after the constant is built but before its first text(), so a lookup made at first use
    // finds English whatever the system's locale is.
    defaults.setString(QString(appLanguageKey), QStringLiteral("english"));
    // Concurrent first uses run the lookup once.
    const QList<QString> seen = QtConcurrent::blockingMapped(QList<int>(8), [&](int) { return constant.text(); });
    for (const QString& text : seen)
        EXPECT_EQ(text, QStringLiteral("Expired"));
    // The constant has its text by now, so the change must neither alter it nor cause a second
    // lookup.
    defaults.setString(QString(appLanguageKey), QStringLiteral("simplifiedChinese"));
    EXPECT_EQ(constant.text(), QStringLiteral("Expired"));
    EXPECT_EQ(lookups.load(), 1);
    // A text looked up at the moment of use follows the new language at once.
    EXPECT_EQ(localizedString(QStringLiteral("agent.artifacts.expired"), appLocale(defaults)), QStringLiteral("已过期"));
}

TEST(Localisation, ArtifactsTextsAreTheirKeysLookedUp)
{
    EXPECT_EQ(ArtifactsTexts::qr(), localizedString(QStringLiteral("agent.artifacts.qr")));
    // Comparing addresses shows that both calls return the same object, not two equal texts.
    EXPECT_EQ(&ArtifactsTexts::qr(), &ArtifactsTexts::qr());
    // A missing key would come back as itself, so a different text proves that the key was found.
    EXPECT_NE(ArtifactsTexts::title(), QStringLiteral("agent.artifacts.title"));
}

} // namespace
