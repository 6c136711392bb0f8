#pragma once

#include "environments/projects/ProjectActivity.h"
#include "environments/xcode/MacProject.h"

// What the Xcode tab is busy with: adding, refreshing (each with current and total), idle or
// discovering.
using MacProjectActivity = ProjectActivity<MacProject>;
