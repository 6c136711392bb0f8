/*
 * Checks the stored user preferences from raw text up to what the user reads. The value tests
 * cover the parsing of raw texts and the mapping from a stored language to a locale. The fixture
 * tests then drive the shared AppPreferences object, once through its typed setters and once by
 * writing texts beneath it with UserDefaults, and watch its signals, its defaults and the string
 * lookup that follows its language. The last two tests belong together: the parent starts this
 * same test binary twice, and the two children meet through marker files in a folder whose path
 * they get from the environment.
 */
#include "core/preferences/AppLanguage.h"
#include "core/preferences/AppPreferences.h"
#include "core/preferences/AppSection.h"
#include "core/preferences/AppearancePreference.h"
#include "core/text/Localisation.h"
#include "platform/files/UserDefaults.h"

#include "support/CleanPreferencesTest.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <vector>

namespace {

using AppPreferencesTest = CleanPreferencesTest;

// The list comparisons check order as well as content, so adding, removing or moving an enum case
// means changing them too.
TEST(AppPreferenceValues, RawValuesParseExactlyAndListInDeclaredOrder)
{
    struct Case {
        const char* text;
        std::optional<AppSection> section;
        std::optional<AppearancePreference> appearance;
        std::optional<AppLanguage> language;
    };
    // Every text goes through all three parsers, so a row also states which types must refuse it.
    // "system" is the one text here that two types accept, while "Overview", "Dark" and "english "
    // show that neither case nor a trailing blank is forgiven.
    const Case cases[] = {
        {"overview", AppSection::overview, std::nullopt, std::nullopt},
        {"Overview", std::nullopt, std::nullopt, std::nullopt},
        {"settings", AppSection::settings, std::nullopt, std::nullopt},
        {"dark", std::nullopt, AppearancePreference::dark, std::nullopt},
        {"Dark", std::nullopt, std::nullopt, std::nullopt},
        {"system", std::nullopt, AppearancePreference::system, AppLanguage::system},
        {"simplifiedChinese", std::nullopt, std::nullopt, AppLanguage::simplifiedChinese},
        {"zh", std::nullopt, std::nullopt, std::nullopt},
        {"english ", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(fromRawValue<AppSection>(text), c.section) << c.text;
        EXPECT_EQ(fromRawValue<AppearancePreference>(text), c.appearance) << c.text;
        EXPECT_EQ(fromRawValue<AppLanguage>(text), c.language) << c.text;
    }

    // The parameter is generic because the three allCases results have different element types;
    // rawValue turns each into text so they can be compared alike.
    auto raws = [](const auto& cases) {
        QStringList texts;
        for (const auto value : cases)
            texts << rawValue(value);
        return texts;
    };
    EXPECT_EQ(raws(allCases<AppSection>()), QStringList({"overview", "workspace", "artifacts", "connection",
                                                          "environment", "settings"}));
    EXPECT_EQ(raws(allCases<AppearancePreference>()), QStringList({"system", "light", "dark"}));
    EXPECT_EQ(raws(allCases<AppLanguage>()), QStringList({"system", "simplifiedChinese", "english"}));
    EXPECT_EQ(presentation(AppSection::connection).symbol, QStringLiteral("network"));
    EXPECT_EQ(presentation(AppSection::artifacts).groupKey, QStringLiteral("Workspace"));
    EXPECT_EQ(presentation(AppSection::environment).accessibilityIdentifier, QStringLiteral("sidebar.environment"));
}

TEST(AppPreferenceValues, StoredLanguageMapsToTheWindowsLocale)
{
    // An absent value and a stored empty text are separate rows, since the optional can tell them
    // apart, yet both must end at the system locale.
    struct Case {
        const char* name;
        std::optional<QString> stored;
        std::optional<QLocale> expected; // none: the system locale
    };
    const Case cases[] = {
        {"english", QStringLiteral("english"), QLocale(QLocale::English)},
        {"simplifiedChinese", QStringLiteral("simplifiedChinese"),
         QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China)},
        {"system", QStringLiteral("system"), std::nullopt},
        {"absent", std::nullopt, std::nullopt},
        {"empty", QString(), std::nullopt},
        {"bare language code", QStringLiteral("zh"), std::nullopt},
        {"case differs", QStringLiteral("English"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(localeForStoredLanguage(c.stored), c.expected.value_or(QLocale::system())) << c.name;
}

TEST_F(AppPreferencesTest, AChangingWriteSignalsItsKeyOnceAndAnEqualWriteNothing)
{
    // The object is shared by the whole process, so the first step signals only if the section is
    // not already artifacts when the test begins.
    AppPreferences& preferences = AppPreferences::shared();
    QSignalSpy spy(&preferences, &AppPreferences::changed);
    struct Step {
        std::function<void()> write;
        QStringList signalled;
    };
    // Steps come in pairs: the first write of a pair changes the value and the second repeats it,
    // expecting silence. The order therefore matters, because a repeat is only equal while its
    // partner ran just before it.
    const Step steps[] = {
        {[&] { preferences.setSelectedSection(AppSection::artifacts); }, {"selectedSection"}},
        {[&] { preferences.setSelectedSection(AppSection::artifacts); }, {}},
        {[&] { preferences.setAppearance(AppearancePreference::dark); }, {"appearance"}},
        {[&] { preferences.setAppearance(AppearancePreference::dark); }, {}},
        {[&] { preferences.setLanguage(AppLanguage::english); }, {"language"}},
        {[&] { preferences.setLanguage(AppLanguage::english); }, {}},
        {[&] { preferences.setArtifactRootPath(QStringLiteral("/srv/out")); }, {"artifactRootPath"}},
        {[&] { preferences.setArtifactRootPath(QStringLiteral("/srv/out")); }, {}},
        {[&] { preferences.setArtifactRootBookmark(QByteArray("\x01\x02", 2)); }, {"artifactRootBookmark"}},
        {[&] { preferences.setArtifactRootBookmark(QByteArray("\x01\x02", 2)); }, {}},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        // Without clearing, the signals of earlier steps would be counted again for this one.
        spy.clear();
        steps[i].write();
        QStringList signalled;
        // Collecting the first argument of every signal into a list catches a wrong key, a missing
        // signal and a doubled one with a single comparison.
        for (const QList<QVariant>& arguments : spy)
            signalled << arguments.at(0).toString();
        EXPECT_EQ(signalled, steps[i].signalled) << "step " << i;
    }
    EXPECT_EQ(preferences.selectedSection(), AppSection::artifacts);
    EXPECT_EQ(preferences.artifactRootPath(), QStringLiteral("/srv/out"));
    // A write through another handle on the same store reaches the same object.
    EXPECT_EQ(&AppPreferences::of(UserDefaults::standard()), &preferences);
}

TEST_F(AppPreferencesTest, TextsThatAreNoRawValueReadAsTheDefaultAndStayStored)
{
    UserDefaults defaults = UserDefaults::standard();
    AppPreferences& preferences = AppPreferences::shared();
    // These writes go around the typed setters, which could not store such texts. "Dark" differs
    // from the valid "dark" by its case alone.
    defaults.setString(AppPreferences::appearanceKey, QStringLiteral("Dark"));
    defaults.setString(AppPreferences::selectedSectionKey, QStringLiteral("Overview"));
    defaults.setString(AppPreferences::languageKey, QStringLiteral("zh"));
    EXPECT_EQ(preferences.appearance(), AppearancePreference::system);
    EXPECT_EQ(preferences.selectedSection(), AppSection::overview);
    EXPECT_EQ(preferences.language(), AppLanguage::system);
    EXPECT_EQ(preferences.locale(), QLocale::system());
    // Reading must not repair the store: the text that was not understood is still there after the
    // typed getters have answered with their defaults.
    EXPECT_EQ(defaults.string(AppPreferences::appearanceKey), QStringLiteral("Dark"));
    EXPECT_EQ(defaults.string(AppPreferences::selectedSectionKey), QStringLiteral("Overview"));
    // Nothing was written for these two keys; an absent path reads as an empty text, an absent
    // bookmark as no value at all.
    EXPECT_EQ(preferences.artifactRootPath(), QString());
    EXPECT_EQ(preferences.artifactRootBookmark(), std::nullopt);
}

TEST_F(AppPreferencesTest, TheNextLookupAfterALanguageSwitchAnswersInTheNewLanguage)
{
    AppPreferences& preferences = AppPreferences::shared();
    // English comes first so that the switch below has an earlier answer to replace; a lookup that
    // kept its first result would fail at the Chinese text.
    preferences.setLanguage(AppLanguage::english);
    EXPECT_EQ(localizedString(QStringLiteral("Reload Workspace")), QStringLiteral("Reload Workspace"));
    preferences.setLanguage(AppLanguage::simplifiedChinese);
    EXPECT_EQ(localizedString(QStringLiteral("Reload Workspace")), QStringLiteral("重新加载工作区"));
    // The locale used for lookups has to be the one the preferences report, not one remembered
    // from before the switch.
    EXPECT_EQ(appLocale(), preferences.locale());
}

TEST_F(AppPreferencesTest, MissingKeysAreRecordedPerLanguageUntilCleared)
{
    const QLocale chinese = localeFor(AppLanguage::simplifiedChinese);
    // Both lookups succeed, one per language, so nothing may be recorded for them. The check after
    // them also needs an empty record to start with.
    localizedString(QStringLiteral("Workspace"), chinese);
    localizedString(QStringLiteral("agent.artifacts.title"), localeFor(AppLanguage::english));
    EXPECT_TRUE(missingStringKeys().isEmpty());

    // Three failing lookups give two entries: the repeated Chinese one adds nothing, while the
    // same key in English counts separately. The entries stand in the order in which they were
    // first missed, "zh-Hans" before "en".
    localizedString(QStringLiteral("sample.absent"), chinese);
    localizedString(QStringLiteral("sample.absent"), chinese);
    localizedString(QStringLiteral("sample.absent"), localeFor(AppLanguage::english));
    EXPECT_EQ(missingStringKeys(), (QList<MissingStringKey>{{QStringLiteral("zh-Hans"), QStringLiteral("sample.absent")},
                                                            {QStringLiteral("en"), QStringLiteral("sample.absent")}}));
    clearMissingStringKeys();
    EXPECT_TRUE(missingStringKeys().isEmpty());
}

// Run only as a child of the test below: stores its language, waits until its sibling has
// stored its own, then reads the store back from disk.
TEST(DISABLED_AppPreferencesChild, StoresALanguageAndReadsItBack)
{
    // Both variables are set by the parent test. Started by hand without them, the test stops at
    // the assertions below instead of storing anything.
    const QString barrier = qEnvironmentVariable("OSTREL_PREFERENCES_BARRIER");
    const std::optional<AppLanguage> language =
        fromRawValue<AppLanguage>(qEnvironmentVariable("OSTREL_PREFERENCES_LANGUAGE"));
    ASSERT_FALSE(barrier.isEmpty());
    ASSERT_TRUE(language);
    AppPreferences::shared().setLanguage(*language);
    // The value has to be out of this process before the marker file appears, because the sibling
    // takes the marker as proof that the language is stored.
    UserDefaults::standard().sync();
    // The marker is named after the language, for example "english" inside the barrier folder. Its
    // existence is the whole message, so it stays empty.
    QFile ready(barrier + QLatin1Char('/') + rawValue(*language));
    ASSERT_TRUE(ready.open(QIODevice::WriteOnly));
    ready.close();
    const QString sibling = barrier + QLatin1Char('/')
        + rawValue(*language == AppLanguage::english ? AppLanguage::simplifiedChinese : AppLanguage::english);
    // The limit is shorter than the parent's 90000, so a child whose sibling never shows up fails
    // by itself and its output still reaches the parent.
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(sibling); }, 60000));
    UserDefaults::standard().sync();
    // Both children have stored a language by now, so the sibling's value turning up here would
    // mean that one process changed the setting of the other.
    EXPECT_EQ(AppPreferences::shared().language(), *language);
    EXPECT_EQ(localizedString(QStringLiteral("Workspace")),
              *language == AppLanguage::english ? QStringLiteral("Workspace") : QStringLiteral("工作区"));
}

TEST(AppPreferencesProcesses, TwoProcessesSwitchingLanguageAtOnceEachSeeOnlyTheirOwn)
{
    // Declared before the children, so it is destroyed after them and the marker folder outlives
    // each process that uses it.
    QTemporaryDir barrier;
    std::vector<std::unique_ptr<QProcess>> children;
    // Both children are started before either is waited for. Waiting inside this loop would leave
    // the first one waiting for a sibling that was not yet running.
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OSTREL_PREFERENCES_BARRIER"), barrier.path());
        environment.insert(QStringLiteral("OSTREL_PREFERENCES_LANGUAGE"), rawValue(language));
        child->setProcessEnvironment(environment);
        // Error output is merged in so that the failure messages below show everything the child
        // printed.
        child->setProcessChannelMode(QProcess::MergedChannels);
        // GoogleTest skips names that begin with DISABLED_, so the child needs the first flag; the
        // filter then keeps it to that one test and stops it from starting children of its own.
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_also_run_disabled_tests"),
                      QStringLiteral("--gtest_filter=DISABLED_AppPreferencesChild.StoresALanguageAndReadsItBack")});
        children.push_back(std::move(child));
    }
    for (const auto& child : children) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return child->state() == QProcess::NotRunning; }, 90000));
        const QString output = QString::fromUtf8(child->readAll());
        EXPECT_EQ(child->exitStatus(), QProcess::NormalExit) << qPrintable(output);
        EXPECT_EQ(child->exitCode(), 0) << qPrintable(output);
        // A filter that matches no test can also end with exit code 0, so the summary line is what
        // proves that the child test really ran.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << qPrintable(output);
    }
}

} // namespace
