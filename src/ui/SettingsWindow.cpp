#include "ui/SettingsWindow.h"

SettingsWindow::SettingsWindow(AgentRuntime* runtime, QWidget* parent)
    : QWidget(parent, Qt::Window), m_runtime(runtime)
{
    setWindowTitle(tr("Settings"));
    resize(520, 420);
}
