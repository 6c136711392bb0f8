/*
 * Builds the settings form and carries its values to and from two places. Appearance and language
 * go straight to the shared AppPreferences, whose changed signal comes back to preferenceChanged
 * and updates the controls. The Agent settings are read from the runtime's application each time
 * the screen is shown, and written only by the save button, first as a patch and then by waiting
 * for the disk. Fixed texts are registered through translated, so a language change can apply them
 * again in place. Without a runtime the Agent section is not built, and loading and saving return
 * at once.
 */
#include "ui/settings/SettingsView.h"

#include "agent/AgentRuntime.h"
#include "core/async/StartGuarded.h"
#include "core/preferences/AppPreferences.h"
#include "core/preferences/RawValueEnum.h"
#include "core/settings/AgentSettingsError.h"
#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "ui/look/AppFont.h"
#include "ui/main/ScreenHeader.h"
#include "ui/look/ButtonStyle.h"
#include "ui/look/TextColorRole.h"
#include "ui/widgets/LeadingScrollPage.h"
#include "ui/widgets/PlainText.h"
#include "ui/widgets/SegmentedPicker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <initializer_list>
#include <optional>

namespace {

constexpr int settingsViewFormWidth = 680;
constexpr int settingsViewMargin = 20;

// A row of a section: its title on the left, the control on the right.
QLabel* settingsViewRow(QGroupBox& section, QWidget* control)
{
    // The title starts empty; the caller gets the label back and registers its text with
    // translated.
    auto* title = plainLabel(QString(), &section);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(control);
    // The cast relies on the section having a QVBoxLayout, as addSection gives it.
    static_cast<QVBoxLayout*>(section.layout())->addLayout(row);
    return title;
}

} // namespace

// Turns the form's values into a patch. The URL and both switches are in it each time, even when
// unchanged or empty; the secret is in it only when something was typed, so an empty field sends
// no word about the secret rather than an empty one.
QJsonObject SettingsView::agentSettingsPatch(const QString& remoteAccessURL, bool remoteAccessEnabled,
                                             const QString& accessSecret, bool enforceEncryption)
{
    QJsonObject patch{
        {QStringLiteral("remoteAccessUrl"), remoteAccessURL},
        {QStringLiteral("remoteAccessEnabled"), remoteAccessEnabled},
        {QStringLiteral("enforceAppLayerEncryption"), enforceEncryption},
    };
    // Tested as typed: a secret of blanks only is sent, and the service then removes the secret.
    if (!accessSecret.isEmpty())
        patch.insert(QStringLiteral("accessSecret"), accessSecret);
    return patch;
}

SettingsView::SettingsView(AgentRuntime* runtime, QWidget* parent)
    : QWidget(parent), m_runtime(runtime), m_form(new QWidget), m_header(new ScreenHeader(QString(), this)),
      m_title(m_header->titleLabel())
{
    translated(QStringLiteral("Settings"), [this](const QString& text) { setPlainText(*m_title, text); });
    // The form's edge lines up with the title above it.
    auto* formLayout = new QVBoxLayout(m_form);
    formLayout->setContentsMargins(ScreenHeader::sideMargin, settingsViewMargin, ScreenHeader::sideMargin,
                                   settingsViewMargin);
    formLayout->setSpacing(18);
    AppPreferences& preferences = AppPreferences::shared();

    // Appearance: written the moment a segment is chosen.
    QGroupBox* appearance = addSection(QStringLiteral("Appearance"));
    // Sets m_colorScheme, which the row on the next line needs.
    buildColorSchemePicker(*appearance);
    QLabel* schemeTitle = settingsViewRow(*appearance, m_colorScheme);
    translated(QStringLiteral("Color Scheme"), [schemeTitle](const QString& text) { setPlainText(*schemeTitle, text); });

    // Language: a pop-up menu; a choice by mouse or keyboard is written at once.
    QGroupBox* language = addSection(QStringLiteral("Language"));
    m_language = new QComboBox(language);
    m_language->setObjectName(QStringLiteral("settings.language"));
    m_language->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const AppLanguage choice : allCases<AppLanguage>()) {
        const int position = m_language->count();
        // The raw value is stored as item data, so the choice can be found by it whatever language
        // the visible text is in.
        m_language->addItem(QString(), rawValue(choice));
        // The position is captured by value and stays right because entries are only appended,
        // never moved or removed.
        translated(displayKey(choice), [this, position](const QString& text) { m_language->setItemText(position, text); });
    }
    m_language->setCurrentIndex(m_language->findData(rawValue(preferences.language())));
    QLabel* languageTitle = settingsViewRow(*language, m_language);
    translated(QStringLiteral("Language"), [this, languageTitle](const QString& text) {
        setPlainText(*languageTitle, text);
        // The title is a separate label, so the menu is given the same text as its name for screen
        // readers.
        m_language->setAccessibleName(text);
    });
    // activated is emitted for a user's choice only, so when preferenceChanged sets the index the
    // preference is not written a second time.
    connect(m_language, &QComboBox::activated, this, [this](int position) {
        // An item whose data matches no known language is ignored.
        if (const std::optional<AppLanguage> choice = fromRawValue<AppLanguage>(m_language->itemData(position).toString()))
            AppPreferences::shared().setLanguage(*choice);
    });

    // Storage.
    QGroupBox* storage = addSection(QStringLiteral("Storage"));
    auto* stored = plainLabel(QString(), storage);
    setTextColorRole(*stored, ColorRole::secondary);
    QLabel* storageTitle = settingsViewRow(*storage, stored);
    translated(QStringLiteral("Workspace data"), [storageTitle](const QString& text) { setPlainText(*storageTitle, text); });
    translated(QStringLiteral("Stored on this Mac"), [stored](const QString& text) { setPlainText(*stored, text); });
    auto* note = plainLabel(QString(), storage);
    note->setFont(appFont(FontRole::caption));
    note->setWordWrap(true);
    setTextColorRole(*note, ColorRole::secondary);
    storage->layout()->addWidget(note);
    translated(QStringLiteral("Local workspace data stays in the application support folder."),
               [note](const QString& text) { setPlainText(*note, text); });

    // Application: the version as it is, never looked up.
    QGroupBox* application = addSection(QStringLiteral("Application"));
    m_version = plainLabel(DisplayFormat::applicationVersion(), application);
    setTextColorRole(*m_version, ColorRole::secondary);
    QLabel* versionTitle = settingsViewRow(*application, m_version);
    translated(QStringLiteral("Version"), [versionTitle](const QString& text) { setPlainText(*versionTitle, text); });

    // The members for these controls are set only here, so code that uses them must first know
    // that there is a runtime.
    if (m_runtime) {
        m_agentNetwork = addSection(QStringLiteral("Agent Network"));
        // Over the controls it explains, in the text's own colour and size: a person must read it
        // before believing what the controls show can be changed.
        m_unreadable = plainLabel(QString(), m_agentNetwork);
        m_unreadable->setObjectName(QStringLiteral("settings.unreadable"));
        m_unreadable->setWordWrap(true);
        // Takes no room until showAgentSettings reports that the settings could not be read.
        m_unreadable->hide();
        m_agentNetwork->layout()->addWidget(m_unreadable);
        translated(QStringLiteral("Agent settings could not be read. The values in force are shown and cannot be "
                                  "changed until the settings can be read again."),
                   [this](const QString& text) { setPlainText(*m_unreadable, text); });
        m_remoteAccessURL = new QLineEdit(m_agentNetwork);
        m_remoteAccessURL->setMinimumWidth(280);
        QLabel* urlTitle = settingsViewRow(*m_agentNetwork, m_remoteAccessURL);
        translated(QStringLiteral("Remote Access URL"), [this, urlTitle](const QString& text) {
            setPlainText(*urlTitle, text);
            m_remoteAccessURL->setAccessibleName(text);
        });
        m_remoteAccessEnabled = new QCheckBox(m_agentNetwork);
        m_agentNetwork->layout()->addWidget(m_remoteAccessEnabled);
        m_agentNetwork->layout()->setAlignment(m_remoteAccessEnabled, Qt::AlignLeft);
        translated(QStringLiteral("Enable Remote Access"), [this](const QString& text) { m_remoteAccessEnabled->setText(text); });
        m_accessSecret = new QLineEdit(m_agentNetwork);
        m_accessSecret->setEchoMode(QLineEdit::Password);
        m_accessSecret->setMinimumWidth(280);
        QLabel* secretTitle = settingsViewRow(*m_agentNetwork, m_accessSecret);
        translated(QStringLiteral("Access Secret"), [this, secretTitle](const QString& text) {
            setPlainText(*secretTitle, text);
            m_accessSecret->setAccessibleName(text);
        });
        m_enforceEncryption = new QCheckBox(m_agentNetwork);
        m_agentNetwork->layout()->addWidget(m_enforceEncryption);
        m_agentNetwork->layout()->setAlignment(m_enforceEncryption, Qt::AlignLeft);
        translated(QStringLiteral("Require Encrypted Payload"),
                   [this](const QString& text) { m_enforceEncryption->setText(text); });
        m_save = new QPushButton(m_agentNetwork);
        auto* saveRow = new QHBoxLayout;
        saveRow->addWidget(m_save);
        saveRow->addStretch(1);
        static_cast<QVBoxLayout*>(m_agentNetwork->layout())->addLayout(saveRow);
        translated(QStringLiteral("Save Agent Settings"), [this](const QString& text) { setButtonText(*m_save, text); });
        // Set in the language of the moment it was set, and kept so.
        m_result = plainLabel(QString(), m_agentNetwork);
        m_result->setFont(appFont(FontRole::caption));
        setTextColorRole(*m_result, ColorRole::secondary);
        m_result->hide();
        m_agentNetwork->layout()->addWidget(m_result);
        connect(m_save, &QPushButton::clicked, this, &SettingsView::saveAgentSettings);
    }

    // Sections join the form in the order they were added, so the order of the addSection calls is
    // the order on screen.
    for (QGroupBox* section : m_sections)
        formLayout->addWidget(section);
    formLayout->addStretch(1);

    // At most 680 points wide, on the leading side.
    m_form->setMaximumWidth(settingsViewFormWidth + 2 * ScreenHeader::sideMargin);
    QScrollArea* scroll = leadingScrollPage(m_form, this);
    QVBoxLayout* layout = stackUnderHeader(*this, m_header);
    layout->addWidget(scroll, 1);

    connect(&preferences, &AppPreferences::changed, this, &SettingsView::preferenceChanged);
}

// Creates the picker, and on later calls puts a new one in the old one's place. The first call,
// from the constructor, only sets m_colorScheme and leaves it to the caller to lay it out.
void SettingsView::buildColorSchemePicker(QGroupBox& section)
{
    // Built anew in each language, so that its segments are sized for their texts.
    QList<SegmentedPicker::Segment> schemes;
    // Each segment pairs the stored raw value with the text in the current language; selection and
    // saving go by the raw value alone.
    for (const AppearancePreference scheme : allCases<AppearancePreference>())
        schemes.append({rawValue(scheme), localizedString(displayKey(scheme))});
    auto* picker = new SegmentedPicker(localizedString(QStringLiteral("Color Scheme")), schemes,
                                       rawValue(AppPreferences::shared().appearance()), &section);
    picker->setObjectName(QStringLiteral("settings.colorScheme"));
    connect(picker, &SegmentedPicker::selectedValueChanged, this, [](const QString& value) {
        if (const std::optional<AppearancePreference> scheme = fromRawValue<AppearancePreference>(value))
            AppPreferences::shared().setAppearance(*scheme);
    });
    if (m_colorScheme) {
        // The picker sits in a row nested inside the section's layout, which replaceWidget finds
        // because it searches child layouts by default. It returns the old layout item, which then
        // belongs to the caller, hence the delete.
        delete section.layout()->replaceWidget(m_colorScheme, picker);
        // The old picker remains a child of the section until its deferred deletion runs, so it is
        // hidden now to keep it from showing beside the new one.
        m_colorScheme->hide();
        m_colorScheme->deleteLater();
    }
    m_colorScheme = picker;
}

// Makes an empty group box with a translated title and records it. The box reaches the form's
// layout only at the end of the constructor, so a section added after that would not be laid out.
QGroupBox* SettingsView::addSection(const QString& key)
{
    auto* section = new QGroupBox(m_form);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->setSpacing(12);
    translated(key, [section](const QString& text) { section->setTitle(text); });
    m_sections.append(section);
    return section;
}

// Applies the text at once and keeps the key with its function for later language changes.
// Whatever the function captures must live as long as this view, since retranslate calls it again;
// the color scheme picker is replaced on a language change and so stays out of this list.
void SettingsView::translated(const QString& key, std::function<void(const QString&)> apply)
{
    apply(localizedString(key));
    m_texts.append({key, std::move(apply)});
}

void SettingsView::retranslate()
{
    for (const auto& [key, apply] : m_texts)
        apply(localizedString(key));
}

// Runs for a change made here or anywhere else in the app. Keys other than the two tested are
// ignored.
void SettingsView::preferenceChanged(const QString& key)
{
    AppPreferences& preferences = AppPreferences::shared();
    if (key == AppPreferences::languageKey) {
        setLocale(appLocale());
        // Brings the menu in line when the language was changed outside this screen.
        m_language->setCurrentIndex(m_language->findData(rawValue(preferences.language())));
        retranslate();
        // Comes in addition to retranslate, which does not reach the texts inside the picker.
        buildColorSchemePicker(*m_sections.first());
    } else if (key == AppPreferences::appearanceKey) {
        m_colorScheme->setSelectedValue(rawValue(preferences.appearance()));
    }
}

QList<QGroupBox*> SettingsView::sections() const
{
    return m_sections;
}

// Fills the form from the stored settings, replacing edits to the URL and the switches that were
// not saved. If reading throws, the values in force are shown instead and the controls are locked.
void SettingsView::loadAgentSettings()
{
    if (!m_runtime)
        return;
    try {
        showAgentSettings(m_runtime->application().agentSettings(), true);
    } catch (const AgentSettingsError& error) {
        // Never defaults that look stored, nor the fields as they were: what the Agent enforces
        // meanwhile, so that no guard shows as off while it is on.
        m_logger.error("settings.agent-read.failed", {{"error", error.detail()}});
        showAgentSettings(m_runtime->application().agentSettingsInForce(), false);
    }
}

// Needs the Agent controls, so it may be called only when there is a runtime. The stored secret is
// not put on screen: its field is left alone or cleared, but not filled.
void SettingsView::showAgentSettings(const AgentSettings& settings, bool readable)
{
    // A URL that is not set shows as an empty field.
    m_remoteAccessURL->setText(settings.remoteAccessUrl.value_or(QString()));
    m_remoteAccessEnabled->setChecked(settings.remoteAccessEnabled);
    m_enforceEncryption->setChecked(settings.enforceAppLayerEncryption);
    // A change made over values not read could undo what the store holds.
    if (!readable)
        m_accessSecret->clear();
    // The save button is locked along with the fields, and all of them open again at the next
    // successful read.
    for (QWidget* control : std::initializer_list<QWidget*>{m_remoteAccessURL, m_remoteAccessEnabled, m_accessSecret,
                                                            m_enforceEncryption, m_save})
        control->setEnabled(readable);
    m_unreadable->setVisible(!readable);
    // The notice says it all; a saved line from before would contradict it.
    if (!readable)
        m_result->hide();
}

// Saves in two steps. The patch is handed to the application, which can fail at once by throwing;
// if it is accepted, the result line waits until the write to disk has ended. Both outcomes are
// told through showSaveResult.
void SettingsView::saveAgentSettings()
{
    if (!m_runtime)
        return;
    const QJsonObject patch = agentSettingsPatch(m_remoteAccessURL->text(), m_remoteAccessEnabled->isChecked(),
                                                 m_accessSecret->text(), m_enforceEncryption->isChecked());
    // Holds the key of the message, not its text; showSaveResult translates it.
    std::optional<QString> failure;
    try {
        m_runtime->application().updateAgentSettings(patch);
    } catch (const AgentSettingsError& error) {
        // Nothing of the patch was kept: saying it was saved would leave the user believing,
        // say, that encryption is now required. Settings that were saved and could not be read
        // back are said as such.
        failure = error.kind() == AgentSettingsError::Kind::readFailed ? QStringLiteral("Agent settings could not be read.")
                                                                       : QStringLiteral("Agent settings could not be saved.");
        m_logger.error("settings.agent-save.failed", {{"error", error.detail()}});
    }
    // Cleared after success and failure alike. The patch already has its copy, and a later save
    // sends no secret unless one is typed again, so after a failure the user must re-enter it.
    m_accessSecret->clear();
    // A line from an earlier save must not speak for this one while it is written.
    m_result->hide();
    // A patch that was refused has nothing to wait for on disk, so the method ends here.
    if (failure) {
        showSaveResult(*failure);
        return;
    }
    // Saved once it is on disk; the form stays usable meanwhile.
    startGuarded(this, m_runtime->application().savesOnDisk(), [this](const std::optional<QString>& syncFailure) {
        if (syncFailure)
            m_logger.error("settings.agent-save.failed", {{"error", *syncFailure}});
        // A failed write gets the same message as a refused patch; the detail goes to the log
        // only.
        showSaveResult(syncFailure ? QStringLiteral("Agent settings could not be saved.")
                                   : QStringLiteral("Agent settings saved"));
    });
}

// Translates the key once. The label is not registered with translated, so it keeps this text
// until the next result.
void SettingsView::showSaveResult(const QString& key)
{
    setPlainText(*m_result, localizedString(key));
    m_result->show();
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events from the window system, such as restoring a minimised window, are left out;
    // reloading then would overwrite what the user is typing.
    if (!event->spontaneous())
        loadAgentSettings();
}

// Only passes the event on. Language changes reach this view through AppPreferences::changed, not
// through Qt's change events.
void SettingsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
}
