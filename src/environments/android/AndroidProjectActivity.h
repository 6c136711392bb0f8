#pragma once

#include "environments/android/AndroidProject.h"
#include "environments/projects/ProjectActivity.h"

// What the Android tab is busy with: adding, refreshing (each with current and total), idle or
// discovering.
using AndroidProjectActivity = ProjectActivity<AndroidProject>;
