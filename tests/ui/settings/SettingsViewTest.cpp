/*
 * Drives the settings form with mouse and key events and checks the outcome away from the widgets:
 * in the agent's settings service, in the stored preferences and in replies to HTTP requests. The
 * fixture gives each test an environment on its own root, and most tests open a window bound to
 * that environment's runtime, act on the form, then ask the service what it kept. Faults are
 * switched on in the model store, so refused writes, held disk syncs and unreadable settings reach
 * the form through the agent itself. The form loads its values when it is shown, which is why
 * several tests hide and show the window before looking again.
 */
#include "agent/AgentRuntime.h"
#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "platform/store/ModelStoreError.h"
#include "ui/MainWindow.h"
#include "ui/SettingsWindow.h"
#include "ui/look/AppColor.h"
#include "ui/main/MainSidebar.h"
#include "ui/main/SidebarRow.h"
#include "ui/settings/SettingsView.h"
#include "ui/widgets/SegmentedPicker.h"

#include "support/CleanPreferencesTest.h"
#include "support/HeldStoreSyncs.h"
#include "support/LoopbackCurl.h"
#include "support/Screenshots.h"
#include "support/TestAgentRoot.h"
#include "support/TestSupport.h"
#include "support/UnreadableSettings.h"
#include "support/WidgetTesting.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>

namespace settingsviewtest {

// Shared ground for the tests: English as the language, one environment that is not started unless
// a test does so, and helpers to open the window and read back what was kept. Windows a test opens
// are its locals, so they are gone before the environment they point into.
class SettingsViewTest : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        // The base step runs first, so the language set after it is the one the test starts with.
        // The expected titles and messages are mostly English literals and would not match in
        // another language.
        CleanPreferencesTest::SetUp();
        AppPreferences::shared().setLanguage(AppLanguage::english);
    }
    void TearDown() override
    {
        // Both store faults are lifted before the agent stops, so a test that ended early with a
        // fault still set does not make the stop run against a failing store.
        environment->modelContainer->setWriteFaultForTesting(nullptr);
        testsupport::setSettingsUnreadable(*environment->modelContainer, false);
        environment->agentRuntime->stop();
    }

    // Asks the service afresh on each call instead of looking at the form, so an expectation on it
    // proves what was kept and not merely what is displayed.
    AgentSettings stored() { return environment->agentRuntime->application().agentSettings(); }

    // The caller owns the window. The check inside is an EXPECT because the ASSERT macros return
    // without a value and so cannot be used in a function that returns one.
    std::unique_ptr<SettingsWindow> showSettingsWindow()
    {
        auto window = std::make_unique<SettingsWindow>(environment->agentRuntime.get());
        EXPECT_TRUE(testsupport::showAndWait(window.get()));
        return window;
    }

    // Hides and shows the form again, as closing and reopening the window does.
    static void showAgain(QWidget& window)
    {
        // The hide is needed: calling show on a widget that is already visible sends no show
        // event, and the form would not load its values again.
        window.hide();
        window.show();
    }

    // Titles come back in the order of the form's sections, so comparing the whole list checks
    // both which sections exist and how they are arranged.
    static QStringList sectionTitles(const SettingsView& form)
    {
        QStringList titles;
        for (const QGroupBox* section : form.sections())
            titles << section->title();
        return titles;
    }

    // The order of these two members matters: the environment is made from the root, and members
    // are destroyed in reverse, so the root outlives the environment that uses it.
    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment = root.uiTesting();
};

TEST_F(SettingsViewTest, WithoutARuntimeOnlyTheFourLocalSectionsShow)
{
    // A null runtime is a supported state of the form: it leaves out the agent's section and keeps
    // those that work on local preferences.
    SettingsView form(nullptr);
    ASSERT_TRUE(testsupport::showAndWait(&form));
    EXPECT_EQ(sectionTitles(form), (QStringList{"Appearance", "Language", "Storage", "Application"}));
    EXPECT_EQ(form.agentNetworkSection(), nullptr);
    EXPECT_EQ(form.versionLabel()->text(), DisplayFormat::applicationVersion());
    EXPECT_EQ(form.colorSchemePicker()->objectName(), QStringLiteral("settings.colorScheme"));
    EXPECT_EQ(form.languagePicker()->objectName(), QStringLiteral("settings.language"));
    // Nothing to load or save: the buttons of the network section are not there at all.
    EXPECT_TRUE(form.findChildren<QLineEdit*>().isEmpty());
    // With no save button to click, the slot is called directly. It must do nothing without a
    // runtime, and the result label stays null because it belongs to the section that was never
    // built.
    form.saveAgentSettings();
    EXPECT_EQ(form.resultLabel(), nullptr);
}

// Works in two stages: first the patch built from given field values, with no window or agent,
// then the same rules followed through a real save and a reload.
TEST_F(SettingsViewTest, ASaveSendsTheFieldsAsTypedAndTheSecretOnlyWhenTyped)
{
    // One set of field contents and the exact patch it must give. The objects are compared whole,
    // so a secret key that is present when the field was empty fails the case just as a missing
    // one would.
    struct Case {
        const char* name;
        QString url;
        QString secret;
        QJsonObject expected;
    };
    const Case cases[] = {
        {"empty secret: three keys", QStringLiteral("https://relay.example.test"), QString(),
         {{"remoteAccessUrl", "https://relay.example.test"}, {"remoteAccessEnabled", true}, {"enforceAppLayerEncryption", false}}},
        {"blanks only: sent as typed", QStringLiteral("https://relay.example.test"), QStringLiteral("  \t"),
         {{"remoteAccessUrl", "https://relay.example.test"}, {"remoteAccessEnabled", true},
          {"enforceAppLayerEncryption", false}, {"accessSecret", "  \t"}}},
        {"empty URL", QString(), QStringLiteral("s"),
         {{"remoteAccessUrl", ""}, {"remoteAccessEnabled", true}, {"enforceAppLayerEncryption", false}, {"accessSecret", "s"}}},
        {"URL with blanks, untrimmed", QStringLiteral("  https://relay.example.test/ \n"), QString(),
         {{"remoteAccessUrl", "  https://relay.example.test/ \n"}, {"remoteAccessEnabled", true}, {"enforceAppLayerEncryption", false}}},
    };
    // The two switches stay fixed at on and off; only the URL and the secret vary. What decides
    // whether the secret is sent is emptiness before any trimming: two blanks and a tab are not
    // empty, so they go out as typed.
    for (const Case& c : cases)
        EXPECT_EQ(SettingsView::agentSettingsPatch(c.url, true, c.secret, false), c.expected) << c.name;

    // Through the form into the service, which trims and keeps the secret's hash only.
    const std::unique_ptr<SettingsWindow> window = showSettingsWindow();
    SettingsView& form = *window->form();
    EXPECT_EQ(form.remoteAccessURLField()->text(), QString());
    EXPECT_EQ(form.accessSecretField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(form.resultLabel()->isVisible());
    testsupport::typeText(form.remoteAccessURLField(), QStringLiteral("  https://relay.example.test  "));
    testsupport::click(form.remoteAccessSwitch());
    testsupport::typeText(form.accessSecretField(), QStringLiteral("open sesame"));
    testsupport::click(form.saveButton());
    EXPECT_TRUE(stored().accessSecretConfigured);
    EXPECT_TRUE(stored().remoteAccessEnabled);
    // The stored URL has lost its surrounding blanks while the field below still shows them: a
    // save does not write the service's version back into the form. Only the secret field is
    // emptied.
    EXPECT_EQ(stored().remoteAccessUrl, QStringLiteral("https://relay.example.test"));
    EXPECT_EQ(form.accessSecretField()->text(), QString());
    EXPECT_EQ(form.remoteAccessURLField()->text(), QStringLiteral("  https://relay.example.test  "));
    EXPECT_TRUE(form.resultLabel()->isVisible());
    EXPECT_EQ(form.resultLabel()->text(), QStringLiteral("Agent settings saved"));

    // Shown again: what the service keeps, the secret never.
    showAgain(*window);
    EXPECT_EQ(form.remoteAccessURLField()->text(), QStringLiteral("https://relay.example.test"));
    EXPECT_TRUE(form.remoteAccessSwitch()->isChecked());
    EXPECT_EQ(form.accessSecretField()->text(), QString());

    // An empty secret field keeps the secret; blanks remove it; an empty URL is stored empty.
    testsupport::click(form.saveButton());
    EXPECT_TRUE(stored().accessSecretConfigured);
    form.remoteAccessURLField()->clear();
    // Three blanks count as typed, so they are sent, and the service trims them to nothing and
    // drops the secret. The save before this one sent no secret key, which left the secret as it
    // was.
    testsupport::typeText(form.accessSecretField(), QStringLiteral("   "));
    testsupport::click(form.saveButton());
    EXPECT_FALSE(stored().accessSecretConfigured);
    EXPECT_EQ(stored().remoteAccessUrl, QString());
    showAgain(*window);
    EXPECT_EQ(form.remoteAccessURLField()->text(), QString());
}

// A refused save must leave the stored settings untouched, report the failure in the result line
// and leave the form able to try again.
TEST_F(SettingsViewTest, ASaveTheStoreRefusesSaysSoAndKeepsNothing)
{
    const std::unique_ptr<SettingsWindow> window = showSettingsWindow();
    SettingsView& form = *window->form();
    // The fault throws for one record type only, so writes of other records still succeed and the
    // failure seen is that of the agent settings.
    environment->modelContainer->setWriteFaultForTesting([](const QString& type) {
        if (type == QStringLiteral("AgentSettingRecord"))
            throw ModelStoreError(ModelStoreError::Kind::openFailed, QStringLiteral("disk full"));
    });
    testsupport::click(form.encryptionSwitch());
    testsupport::typeText(form.accessSecretField(), QStringLiteral("open sesame"));
    testsupport::click(form.saveButton());
    EXPECT_EQ(form.resultLabel()->text(), QStringLiteral("Agent settings could not be saved."));
    EXPECT_TRUE(form.resultLabel()->isVisible());
    // The typed secret is cleared even when the save fails, so a user has to type it again. The
    // switch keeps its new position.
    EXPECT_EQ(form.accessSecretField()->text(), QString());
    EXPECT_FALSE(stored().enforceAppLayerEncryption);
    EXPECT_FALSE(stored().accessSecretConfigured);

    // Once the store takes writes again, the same form saves.
    environment->modelContainer->setWriteFaultForTesting(nullptr);
    // Nothing is changed before this second click. The encryption switch is still on from the
    // failed attempt, so the retry alone carries it into the store.
    testsupport::click(form.saveButton());
    EXPECT_EQ(form.resultLabel()->text(), QStringLiteral("Agent settings saved"));
    EXPECT_TRUE(stored().enforceAppLayerEncryption);
}

// A save is said saved only once the store has it on disk, the form usable meanwhile; one whose
// sync fails is said not saved.
TEST_F(SettingsViewTest, ASaveIsSaidSavedOnlyOnceItIsOnDisk)
{
    const std::unique_ptr<AppEnvironment> live = root.live();
    // Declared after the environment and before the window, so that on the way out the window goes
    // first, then the hold on the syncs, then the store they act on.
    HeldStoreSyncs syncs(*live->modelContainer);
    SettingsWindow window(live->agentRuntime.get());
    ASSERT_TRUE(testsupport::showAndWait(&window));
    SettingsView& form = *window.form();
    // Both rounds click the same switch, so encryption goes on in the first and off in the second
    // and each save has a real change to write. The second round also starts with the first
    // round's message showing, which the new save must take away.
    for (const bool syncFails : {false, true}) {
        SCOPED_TRACE(syncFails ? "the sync fails" : "the sync succeeds");
        syncs.fail(syncFails);
        // The hold has to be in place before the click; otherwise the sync could finish first and
        // the hidden result line could not be observed.
        syncs.hold();
        testsupport::click(form.encryptionSwitch());
        testsupport::click(form.saveButton());
        // Proves the save has got as far as the sync. Without it, a hidden label could just mean
        // that the save had not begun.
        ASSERT_TRUE(syncs.reached());
        EXPECT_FALSE(form.resultLabel()->isVisible());
        EXPECT_TRUE(form.saveButton()->isEnabled());
        syncs.letGo();
        // The outcome arrives some time after the sync is released, so the label is waited for and
        // its text read only then.
        ASSERT_TRUE(testsupport::waitUntil([&] { return form.resultLabel()->isVisible(); }));
        EXPECT_EQ(form.resultLabel()->text(), syncFails ? QStringLiteral("Agent settings could not be saved.")
                                                        : QStringLiteral("Agent settings saved"));
    }
}

// Settings the store cannot read show as the Agent enforces them meanwhile: the values last read
// in this run, or, at a start that read nothing, those that let fewer in (the envelope required,
// remote access off). A notice says so, and no control takes a change, until a later showing
// reads them again.
TEST_F(SettingsViewTest, UnreadableSettingsShowTheValuesInForceAndTakeNoChange)
{
    // The optional object is what gets saved beforehand; the other three values are what the form
    // must show while the store cannot be read.
    struct Case {
        const char* name;
        // Saved and shown before the store fails; nothing: the first read fails.
        std::optional<QJsonObject> before;
        QString url;
        bool remoteAccess;
        bool encryption;
    };
    const QString relay = QStringLiteral("https://relay.example.test");
    const Case cases[] = {
        {"nothing read yet", std::nullopt, QString(), false, true},
        {"read with the envelope required",
         QJsonObject{{"remoteAccessUrl", relay}, {"remoteAccessEnabled", true}, {"enforceAppLayerEncryption", true}}, relay,
         true, true},
        {"read with the envelope not required",
         QJsonObject{{"remoteAccessUrl", relay}, {"remoteAccessEnabled", true}, {"enforceAppLayerEncryption", false}}, relay,
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own agent, because the last values read live as long as a run does.
        // With a shared one, the first case would no longer be a start that has read nothing.
        testsupport::TestAgentRoot caseRoot;
        const std::unique_ptr<AppEnvironment> agent = caseRoot.uiTesting();
        // Built here but not yet shown. The first case depends on no settings being read between
        // this point and its first showing.
        SettingsWindow window(agent->agentRuntime.get());
        SettingsView& form = *window.form();
        // The service keeps a value read for a moment: the window is opened again until it shows
        // what the store says now.
        const auto reopenedUntilUnreadableIs = [&](bool unreadable) {
            // The window is reopened on every poll, since waiting alone would never make the form
            // read again. The condition is met once the notice is visible or hidden as asked.
            return testsupport::waitUntil([&] {
                showAgain(window);
                return form.unreadableLabel()->isVisible() == unreadable;
            });
        };
        if (c.before) {
            // Saved through the service and then shown, so these values have been read once and
            // become the ones in force when the store fails.
            agent->agentRuntime->application().updateAgentSettings(*c.before);
            ASSERT_TRUE(testsupport::showAndWait(&window));
            EXPECT_FALSE(form.unreadableLabel()->isVisible());
            // Left unsaved on purpose: the later check for an empty secret field then shows that a
            // showing with unreadable settings clears it.
            testsupport::typeText(form.accessSecretField(), QStringLiteral("typed before"));
        }
        // For the first case this must come before the window is shown, so that its very first
        // read fails. The other cases have already had a good read by now.
        testsupport::setSettingsUnreadable(*agent->modelContainer, true);
        if (!c.before) {
            ASSERT_TRUE(testsupport::showAndWait(&window));
        }
        ASSERT_TRUE(reopenedUntilUnreadableIs(true));
        EXPECT_EQ(form.unreadableLabel()->text(),
                  localizedString(QStringLiteral("Agent settings could not be read. The values in force are shown and "
                                                 "cannot be changed until the settings can be read again.")));
        EXPECT_EQ(form.remoteAccessURLField()->text(), c.url);
        EXPECT_EQ(form.remoteAccessSwitch()->isChecked(), c.remoteAccess);
        EXPECT_EQ(form.encryptionSwitch()->isChecked(), c.encryption);
        EXPECT_EQ(form.accessSecretField()->text(), QString());
        // The element type is spelled out because the getters return pointers to different widget
        // classes, from which a plain braced list could not deduce a common type.
        for (QWidget* control : std::initializer_list<QWidget*>{form.remoteAccessURLField(), form.remoteAccessSwitch(),
                                                                form.accessSecretField(), form.encryptionSwitch(),
                                                                form.saveButton()})
            EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();

        // Readable again: what the store holds, open to change.
        testsupport::setSettingsUnreadable(*agent->modelContainer, false);
        ASSERT_TRUE(reopenedUntilUnreadableIs(false));
        // The first case changes here: under the notice encryption was shown on, but the store
        // holds no settings, so it goes back to off. The second case gives on and the third off,
        // as each saved.
        EXPECT_EQ(form.encryptionSwitch()->isChecked(), c.before && c.encryption);
        for (QWidget* control : std::initializer_list<QWidget*>{form.remoteAccessURLField(), form.encryptionSwitch(),
                                                                form.saveButton()})
            EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
        // The fixture's tear-down stops only its own environment, so each case has to stop the
        // agent it made.
        agent->agentRuntime->stop();
    }
}

// The language chosen by mouse or by keyboard in the Settings window is stored at once and both
// windows draw again in it; the main window's form keeps what was typed and its result line.
TEST_F(SettingsViewTest, ChoosingALanguageStoresItAndRedrawsBothWindows)
{
    // Chosen before the main window is built, so that the window opens on the settings section and
    // its current screen is the form.
    AppPreferences::shared().setSelectedSection(AppSection::settings);
    MainWindow main(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&main));
    auto* mainForm = qobject_cast<SettingsView*>(main.currentScreen());
    ASSERT_NE(mainForm, nullptr);
    testsupport::typeText(mainForm->remoteAccessURLField(), QStringLiteral("https://typed.example.test"));
    testsupport::click(mainForm->saveButton());
    const QString savedInEnglish = mainForm->resultLabel()->text();
    // Typed at the end of the text already there and not saved, so the field holds the URL
    // followed by "/more". The unsaved part would be lost if a language change reloaded the form.
    testsupport::typeText(mainForm->remoteAccessURLField(), QStringLiteral("/more"));
    const std::unique_ptr<SettingsWindow> window = showSettingsWindow();
    QComboBox* picker = window->form()->languagePicker();

    // A way to choose a language, with the stored code and the locale that must follow from it.
    struct Step {
        const char* name;
        std::function<void()> choose;
        QString stored;
        QLocale locale;
    };
    // The steps depend on their order. English is at row 2 of the list, so one Up key from it
    // reaches the row above, and the mouse step then has a different language to come back from.
    const Step steps[] = {
        {"keyboard to Simplified Chinese", [&] { testsupport::pressKey(picker, Qt::Key_Up); }, QStringLiteral("simplifiedChinese"),
         QLocale(QStringLiteral("zh-Hans"))},
        {"mouse to English",
         [&] {
             testsupport::click(picker);
             QAbstractItemView* list = picker->view();
             // An ASSERT in a lambda leaves only the lambda. If the list never opens, the step
             // ends here and the expectations after it report the language that did not change.
             ASSERT_TRUE(testsupport::waitUntil([&] { return list->isVisible(); }));
             // The rectangle is in the coordinates of the list's viewport, so the mouse events
             // below are sent to the viewport and not to the list itself.
             const QRect item = list->visualRect(list->model()->index(2, 0));
             QTest::mouseMove(list->viewport(), item.center());
             QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
         },
         QStringLiteral("english"), QLocale(QStringLiteral("en"))},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.choose();
        // Read by key from the underlying defaults, so this checks the value as stored and not
        // just the one the preferences object reports.
        EXPECT_EQ(AppPreferences::shared().defaults().string(AppPreferences::languageKey), step.stored);
        // The expected text is looked up with the step's own locale, so it does not depend on the
        // language switch that is being tested.
        const QString settings = localizedString(QStringLiteral("Settings"), step.locale);
        EXPECT_EQ(window->windowTitle(), settings);
        EXPECT_EQ(sectionTitles(*window->form()).first(), localizedString(QStringLiteral("Appearance"), step.locale));
        EXPECT_EQ(window->form()->colorSchemePicker()->segment(QStringLiteral("system"))->text(),
                  localizedString(QStringLiteral("System"), step.locale));
        // Every text fits once the layouts have run again.
        testsupport::waitUntil([&] { return testsupport::layoutProblems(*window).isEmpty(); }, 5000);
        EXPECT_EQ(testsupport::layoutProblems(*window), QStringList());
        EXPECT_EQ(main.sidebar()->row(AppSection::settings)->text(), settings);
        // The same object as before the change: the form is given new texts in place and not
        // replaced, which is what keeps the typed URL and the result line.
        EXPECT_EQ(main.currentScreen(), mainForm);
        EXPECT_EQ(sectionTitles(*mainForm).first(), localizedString(QStringLiteral("Appearance"), step.locale));
        EXPECT_EQ(mainForm->languagePicker()->currentData().toString(), step.stored);
        EXPECT_EQ(mainForm->remoteAccessURLField()->text(), QStringLiteral("https://typed.example.test/more"));
        // The message stays in the language it was written in, even while the titles around it are
        // Chinese.
        EXPECT_EQ(mainForm->resultLabel()->text(), savedInEnglish);
    }
    EXPECT_TRUE(missingStringKeys().isEmpty());
}

// Goes to dark and then to light, both explicit choices, so the outcome does not depend on the
// scheme of the system running the test.
TEST_F(SettingsViewTest, TheColorSchemeIsStoredAtOnceAndBothWindowsTakeIt)
{
    MainWindow main(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&main));
    const std::unique_ptr<SettingsWindow> window = showSettingsWindow();
    testsupport::click(window->form()->colorSchemePicker()->segment(QStringLiteral("dark")));
    EXPECT_EQ(AppPreferences::shared().appearance(), AppearancePreference::dark);
    // Checked straight after the click with no wait, so the new palette has to reach both windows
    // before the click returns.
    EXPECT_TRUE(isDarkPalette(window->palette()));
    EXPECT_TRUE(isDarkPalette(main.palette()));
    testsupport::click(window->form()->colorSchemePicker()->segment(QStringLiteral("light")));
    EXPECT_EQ(AppPreferences::shared().defaults().string(AppPreferences::appearanceKey), QStringLiteral("light"));
    EXPECT_FALSE(isDarkPalette(window->palette()));
}

// A secret saved in the form guards the relay: a relayed request to a route that is no probe
// needs it, and a secret of blanks removes the guard. The relay URL is never contacted.
TEST_F(SettingsViewTest, ASecretSavedInTheFormGuardsRelayedRequests)
{
    // This test needs the agent to be running, as it sends real requests to its port. Saving
    // through the form works without that, as the other tests show.
    environment->agentRuntime->start();
    // Start-up is awaited for up to 20 seconds, and the state's message is printed if the agent
    // does not get there.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return environment->agentRuntime->state().kind() == AgentRuntimeState::Kind::Running; }, 20000))
        << qPrintable(environment->agentRuntime->state().message());
    const std::unique_ptr<SettingsWindow> window = showSettingsWindow();
    SettingsView& form = *window->form();
    testsupport::typeText(form.remoteAccessURLField(), QStringLiteral("https://relay.example.test"));
    testsupport::click(form.remoteAccessSwitch());
    testsupport::typeText(form.accessSecretField(), QStringLiteral("open sesame"));
    testsupport::click(form.saveButton());

    // This header marks a request as having come through the relay, so loopback requests can
    // exercise the guard without a relay.
    const QString relayed = QStringLiteral("x-ostrel-remote: 1");
    const LoopbackReply refused = curlExchange(root.port, QStringLiteral("GET"), QStringLiteral("/api/v2/devices"), {relayed});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.errorCode(), QStringLiteral("ACCESS_SECRET_REQUIRED"));
    // The same relayed header and still no secret, but a health probe is let through. It shows
    // that the refusal above depends on the route.
    const LoopbackReply probe = curlExchange(root.port, QStringLiteral("GET"), QStringLiteral("/api/v2/agent/health"), {relayed});
    EXPECT_EQ(probe.status, 200);
    // Past the gate, the request meets the device check.
    const LoopbackReply admitted = curlExchange(root.port, QStringLiteral("GET"), QStringLiteral("/api/v2/devices"),
                                                {relayed, QStringLiteral("x-tallowby-secret: open sesame")});
    // An error is the expected answer here. This code comes from the check behind the gate, so
    // receiving it instead of ACCESS_SECRET_REQUIRED proves the secret was accepted.
    EXPECT_EQ(admitted.errorCode(), QStringLiteral("UNAUTHORIZED"));

    testsupport::typeText(form.accessSecretField(), QStringLiteral("  "));
    testsupport::click(form.saveButton());
    // Identical to the refused request, without a secret header. Only the stored secret has
    // changed, so the different error shows the guard is gone.
    const LoopbackReply cleared = curlExchange(root.port, QStringLiteral("GET"), QStringLiteral("/api/v2/devices"), {relayed});
    EXPECT_EQ(cleared.errorCode(), QStringLiteral("UNAUTHORIZED"));
}

// Takes pictures of the form in each of its main states. An empty list from the helper is the
// passing result.
TEST_F(SettingsViewTest, Screenshots)
{
    // A function that makes window factories: the outer call fixes the runtime and whether to
    // save, and the inner one builds a new window whenever it is run. The inner lambda captures by
    // value because it outlives the outer call.
    const auto window = [](AgentRuntime* runtime, bool saved) {
        return [runtime, saved] {
            auto shown = std::make_unique<SettingsWindow>(runtime);
            if (saved) {
                SettingsView& form = *shown->form();
                // The fields are set directly and the save is called as a method, because the
                // window has not been shown yet and cannot take mouse or key input.
                form.remoteAccessURLField()->setText(QStringLiteral("https://relay.example.test/agent"));
                form.remoteAccessSwitch()->setChecked(true);
                form.accessSecretField()->setText(QStringLiteral("open sesame"));
                form.saveAgentSettings();
            }
            return std::unique_ptr<QWidget>(std::move(shown));
        };
    };
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("settings-window"), window(environment->agentRuntime.get(), false)),
              QStringList());
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("settings-window-local"), window(nullptr, false)), QStringList());
    // Taken after the plain window on purpose: this one saves into the fixture's agent, and later
    // windows on that agent load the saved values.
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("settings-window-saved"), window(environment->agentRuntime.get(), true)),
              QStringList());
    // The same form in the main window's settings section.
    AppPreferences::shared().setSelectedSection(AppSection::settings);
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("settings-main-window"),
                                           [this] { return std::unique_ptr<QWidget>(std::make_unique<MainWindow>(*environment)); }),
              QStringList());

    // Settings a start could not read at all: the strictest values, in force, under the notice.
    testsupport::TestAgentRoot unreadableRoot;
    // A separate agent is needed, since the fixture's has already read its settings and would show
    // those. The fault is set before any window exists, so the first read fails.
    const std::unique_ptr<AppEnvironment> unreadable = unreadableRoot.uiTesting();
    testsupport::setSettingsUnreadable(*unreadable->modelContainer, true);
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("settings-window-unreadable"),
                                           window(unreadable->agentRuntime.get(), false)),
              QStringList());
    // Stopped here because the fixture's tear-down does not know about this second environment.
    unreadable->agentRuntime->stop();
}

} // namespace settingsviewtest
