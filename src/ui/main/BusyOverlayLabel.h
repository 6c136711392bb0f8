#pragma once

#include "environments/projects/ProjectActivity.h"

#include <QString>

#include <initializer_list>
#include <optional>

// The string-table key of the busy overlay's label: that of the first project list, in the
// order given (Xcode, Android, Web), that is not idle: "Adding this project" while adding,
// "Scanning Projects" while refreshing or discovering (the counts are not shown). None when
// every list is idle: no overlay.
std::optional<QString> busyOverlayLabelKey(std::initializer_list<ProjectActivityCase> lists);
