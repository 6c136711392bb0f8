/*
 * Edits the three text values of one environment's configuration in titled fields. The constructor
 * copies the configuration, fills the fields from it and ties each field to writeBack(), which
 * stores all three texts in that copy and hands it whole to the write callback. The titles depend
 * on the target and come from fieldTitles().
 */
#include "ui/environment/panes/EnvironmentConfigurationForm.h"

#include "core/text/Localisation.h"
#include "ui/environment/panes/EnvironmentTargetHeading.h"
#include "ui/look/AppColor.h"
#include "ui/widgets/PlainText.h"
#include "ui/look/TextColorRole.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

EnvironmentConfigurationForm::EnvironmentConfigurationForm(EnvironmentTarget environment,
                                                           const EnvironmentConfiguration& configuration, Write write,
                                                           QWidget* parent)
    : QWidget(parent),
      m_environment(environment),
      m_configuration(configuration),
      m_write(std::move(write)),
      m_heading(new EnvironmentTargetHeading(environment, this))
{
    setObjectName(QStringLiteral("environment.configuration"));
    // Names, values and titles run in parallel, and writeBack() relies on the same order. For i =
    // 1 the field is named "environment.configuration.second", starts with secondValue, and is
    // read back into secondValue from m_fields[1].
    static const std::array<const char*, 3> fieldNames{"first", "second", "third"};
    const std::array<QString, 3> values{configuration.firstValue, configuration.secondValue,
                                        configuration.thirdValue};
    const std::array<QString, 3> titles = fieldTitles(environment);

    auto* fields = new QWidget(this);
    fields->setObjectName(QStringLiteral("environment.configuration.fields"));
    fields->setMaximumWidth(520);
    auto* fieldsLayout = new QVBoxLayout(fields);
    fieldsLayout->setContentsMargins(0, 0, 0, 0);
    fieldsLayout->setSpacing(12);
    for (std::size_t i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("environment.configuration.") + QLatin1String(fieldNames[i]);
        m_titles[i] = plainLabel(titles[i], fields);
        m_titles[i]->setObjectName(name + QStringLiteral(".title"));
        setTextColorRole(*m_titles[i], ColorRole::secondary);
        // Each row has a layout of its own, so one fixed title width is what lines the fields up.
        m_titles[i]->setFixedWidth(140);
        m_fields[i] = new QLineEdit(fields);
        m_fields[i]->setObjectName(name);
        // Values are data: shown as they are, never looked up.
        m_fields[i]->setText(values[i]);
        m_fields[i]->setPlaceholderText(titles[i]);
        m_fields[i]->setClearButtonEnabled(false);
        // textEdited is sent for the user's changes but not for setText(), so filling a field from
        // code does not trigger a write.
        connect(m_fields[i], &QLineEdit::textEdited, this, &EnvironmentConfigurationForm::writeBack);
        auto* row = new QHBoxLayout;
        row->setSpacing(20);
        row->addWidget(m_titles[i]);
        row->addWidget(m_fields[i], 1);
        fieldsLayout->addLayout(row);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(m_heading);
    layout->addWidget(fields);
    layout->addStretch(1);
}

std::array<QString, 3> EnvironmentConfigurationForm::fieldTitles(EnvironmentTarget environment)
{
    switch (environment) {
    case EnvironmentTarget::weixin:
        return {localizedString(QStringLiteral("App ID")), localizedString(QStringLiteral("App Secret")),
                localizedString(QStringLiteral("Build Target"))};
    case EnvironmentTarget::windows:
        return {localizedString(QStringLiteral("Application ID")), localizedString(QStringLiteral("Certificate")),
                localizedString(QStringLiteral("Architecture"))};
    default:
        // Any other target gets three empty strings. The form still builds its three fields then,
        // with neither title nor placeholder.
        return {};
    }
}

// Runs on every edit, not when a field is left, so the callback also receives half-typed values,
// just as they stand.
void EnvironmentConfigurationForm::writeBack()
{
    m_configuration.firstValue = m_fields[0]->text();
    m_configuration.secondValue = m_fields[1]->text();
    m_configuration.thirdValue = m_fields[2]->text();
    // A form given no callback still keeps its own copy up to date.
    if (m_write)
        m_write(m_configuration);
}
