#pragma once

#include "ui/values/EnvironmentConfiguration.h"
#include "ui/values/EnvironmentTarget.h"

#include <QWidget>

#include <array>
#include <functional>

class EnvironmentTargetHeading;
class QLabel;
class QLineEdit;

// The three-field form of a target that has no pane of its own (Weixin, Windows): the target's
// heading, then three titled fields showing the row's values as they are. Every keystroke
// writes the whole row back through `write`; the form keeps nothing itself.
class EnvironmentConfigurationForm : public QWidget {
    Q_OBJECT
public:
    using Write = std::function<void(const EnvironmentConfiguration&)>;

    EnvironmentConfigurationForm(EnvironmentTarget environment, const EnvironmentConfiguration& configuration,
                                 Write write, QWidget* parent = nullptr);

    EnvironmentTarget environment() const { return m_environment; }
    EnvironmentTargetHeading* heading() const { return m_heading; }
    QLabel* fieldTitle(int index) const { return m_titles.at(index); }
    QLineEdit* field(int index) const { return m_fields.at(index); }

    // The looked-up titles of a target's three fields (none for a target without a form).
    static std::array<QString, 3> fieldTitles(EnvironmentTarget environment);

private:
    void writeBack();

    EnvironmentTarget m_environment;
    EnvironmentConfiguration m_configuration;
    Write m_write;
    EnvironmentTargetHeading* m_heading;
    std::array<QLabel*, 3> m_titles{};
    std::array<QLineEdit*, 3> m_fields{};
};
