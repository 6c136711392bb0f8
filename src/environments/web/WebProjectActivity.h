#pragma once

#include "environments/projects/ProjectActivity.h"
#include "environments/web/WebProject.h"

// What the Web tab is busy with: adding, refreshing (each with current and total), idle or
// discovering.
using WebProjectActivity = ProjectActivity<WebProject>;
