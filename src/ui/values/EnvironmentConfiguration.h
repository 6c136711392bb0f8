#pragma once

#include "ui/values/EnvironmentTarget.h"

#include <QString>

// One row of the environment screen's three-field form, identified by its target. It is screen
// state only: nothing stores it.
struct EnvironmentConfiguration {
    EnvironmentTarget id;
    QString firstValue;
    QString secondValue;
    QString thirdValue;

    bool operator==(const EnvironmentConfiguration&) const = default;
};
