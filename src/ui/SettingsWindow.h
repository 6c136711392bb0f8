#pragma once

#include <QWidget>

class AgentRuntime;

// The separate Settings window: remote access, the access secret, encryption, language.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(AgentRuntime* runtime, QWidget* parent = nullptr);

private:
    AgentRuntime* m_runtime;
};
