#include "ui/SettingsWindow.h"

#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "ui/main/ScreenHeader.h"
#include "ui/settings/SettingsView.h"
#include "ui/widgets/WindowPlacement.h"

#include <QLabel>
#include <QVBoxLayout>

SettingsWindow::SettingsWindow(AgentRuntime* runtime, QWidget* parent)
    : QWidget(parent, Qt::Window), m_form(new SettingsView(runtime, this))
{
    setLocale(appLocale());
    setWindowTitle(localizedString(QStringLiteral("Settings")));
    // The window's title says it already: the form starts at the window's top.
    m_form->header()->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form);
    resize(620, 640);
    keepWindowOnScreen(*this);
    connect(&AppPreferences::shared(), &AppPreferences::changed, this, &SettingsWindow::preferenceChanged);
}

void SettingsWindow::preferenceChanged(const QString& key)
{
    // The appearance is the application's (installAppLook follows it).
    if (key == AppPreferences::languageKey) {
        setLocale(appLocale());
        setWindowTitle(localizedString(QStringLiteral("Settings")));
    }
}
