#pragma once

#include <QWidget>

class AgentRuntime;
class SettingsView;

// The separate Settings window: the settings form over the one runtime, in the appearance and
// the language of the shared preferences, both followed as they change.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(AgentRuntime* runtime, QWidget* parent = nullptr);

    SettingsView* form() const { return m_form; }

private:
    void preferenceChanged(const QString& key);

    SettingsView* m_form;
};
