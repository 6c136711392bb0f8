#include "ui/SettingsWindow.h"

#include "core/text/Localisation.h"

SettingsWindow::SettingsWindow(AgentRuntime* runtime, QWidget* parent)
    : QWidget(parent, Qt::Window), m_runtime(runtime)
{
    setLocale(appLocale());
    setWindowTitle(localizedString(QStringLiteral("Settings")));
    resize(520, 420);
}
