#pragma once

#include "ui/values/EnvironmentTarget.h"

#include <QString>
#include <QWidget>

class QLabel;

// How a target is named and drawn wherever the environment screens show it: the list's rows
// and the headings of its panes. The title is looked up at every call.
QString environmentTargetTitle(EnvironmentTarget target);
QString environmentTargetSymbol(EnvironmentTarget target);

// A pane's heading: the target's symbol and title, large and semibold.
class EnvironmentTargetHeading : public QWidget {
    Q_OBJECT
public:
    explicit EnvironmentTargetHeading(EnvironmentTarget target, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }

private:
    QLabel* m_title;
};
