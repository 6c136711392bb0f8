#pragma once

#include "core/settings/AgentSettings.h"
#include "platform/logging/AppLogger.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class AgentRuntime;
class ScreenHeader;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SegmentedPicker;

// The settings form, in the Settings window and in the main window's settings section: the
// appearance and the language, written to the shared preferences the moment they are chosen
// (every window follows); where workspace data is kept and the version; and, only when given a
// runtime, the agent's network settings.
//
// The network settings are read from the runtime's settings service each time the form is
// shown and saved as one patch by Save, said saved once the store has it on disk (the result
// line is hidden meanwhile); the access secret is never read back, only typed, and
// every save empties its field. Settings that cannot be read show as the Agent enforces them
// meanwhile, under a notice that says so, and cannot be changed until they are read again. The
// form checks nothing itself: the service trims the URL and the secret. A change of language
// draws every text again in place, keeping what was typed and the result line as it was set.
// Main thread; the runtime outlives the form.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(AgentRuntime* runtime, QWidget* parent = nullptr);

    // What a save sends: the URL as typed, both switches, and the secret only when its field is
    // not empty as typed (blanks count: the service trims them and removes the secret).
    static QJsonObject agentSettingsPatch(const QString& remoteAccessURL, bool remoteAccessEnabled,
                                          const QString& accessSecret, bool enforceEncryption);

    void loadAgentSettings();
    void saveAgentSettings();

    QLabel* titleLabel() const { return m_title; }
    // The header over the form, with the title.
    ScreenHeader* header() const { return m_header; }
    // The sections shown, top to bottom.
    QList<QGroupBox*> sections() const;
    SegmentedPicker* colorSchemePicker() const { return m_colorScheme; }
    QComboBox* languagePicker() const { return m_language; }
    QLabel* versionLabel() const { return m_version; }
    // Null without a runtime.
    QGroupBox* agentNetworkSection() const { return m_agentNetwork; }
    QLineEdit* remoteAccessURLField() const { return m_remoteAccessURL; }
    QCheckBox* remoteAccessSwitch() const { return m_remoteAccessEnabled; }
    QLineEdit* accessSecretField() const { return m_accessSecret; }
    QCheckBox* encryptionSwitch() const { return m_enforceEncryption; }
    QPushButton* saveButton() const { return m_save; }
    // The result line; hidden until the first save.
    QLabel* resultLabel() const { return m_result; }
    // Shown, over the section's disabled controls, while the settings cannot be read.
    QLabel* unreadableLabel() const { return m_unreadable; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Remembers how a text is drawn from its key, and draws it now.
    void translated(const QString& key, std::function<void(const QString&)> apply);
    void retranslate();
    void preferenceChanged(const QString& key);
    QGroupBox* addSection(const QString& key);
    void buildColorSchemePicker(QGroupBox& section);
    // The network settings in the controls, which take changes only when they were read.
    void showAgentSettings(const AgentSettings& settings, bool readable);
    // The result line, with the text of this key.
    void showSaveResult(const QString& key);

    AgentRuntime* m_runtime;
    AppLogger m_logger{QStringLiteral("Settings")};
    QList<std::pair<QString, std::function<void(const QString&)>>> m_texts;
    QList<QGroupBox*> m_sections;
    QWidget* m_form;
    ScreenHeader* m_header;
    QLabel* m_title;
    SegmentedPicker* m_colorScheme = nullptr;
    QComboBox* m_language = nullptr;
    QLabel* m_version = nullptr;
    QGroupBox* m_agentNetwork = nullptr;
    QLineEdit* m_remoteAccessURL = nullptr;
    QCheckBox* m_remoteAccessEnabled = nullptr;
    QLineEdit* m_accessSecret = nullptr;
    QCheckBox* m_enforceEncryption = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_result = nullptr;
    QLabel* m_unreadable = nullptr;
};
