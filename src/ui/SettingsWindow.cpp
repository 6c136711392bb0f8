#include "ui/SettingsWindow.h"

#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "ui/look/AppLook.h"
#include "ui/settings/SettingsView.h"

#include <QLabel>
#include <QVBoxLayout>

SettingsWindow::SettingsWindow(AgentRuntime* runtime, QWidget* parent)
    : QWidget(parent, Qt::Window), m_form(new SettingsView(runtime, this))
{
    setLocale(appLocale());
    setWindowTitle(localizedString(QStringLiteral("Settings")));
    // The window's title says it already.
    m_form->titleLabel()->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_form);
    resize(620, 640);
    applyAppearance(*this, AppPreferences::shared().appearance());
    connect(&AppPreferences::shared(), &AppPreferences::changed, this, &SettingsWindow::preferenceChanged);
}

void SettingsWindow::preferenceChanged(const QString& key)
{
    if (key == AppPreferences::appearanceKey) {
        applyAppearance(*this, AppPreferences::shared().appearance());
    } else if (key == AppPreferences::languageKey) {
        setLocale(appLocale());
        setWindowTitle(localizedString(QStringLiteral("Settings")));
    }
}
