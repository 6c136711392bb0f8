#pragma once

#include <QString>

#include <initializer_list>
#include <optional>

// What a project list is doing, as the busy overlay reads it (counts left out: it shows none).
enum class ProjectListBusyKind { idle, adding, refreshing, discovering };

// The string-table key of the busy overlay's label: that of the first list, in the order given
// (Xcode, Android, Web), that is not idle: "Adding this project" while adding, "Scanning
// Projects" while refreshing or discovering. None when every list is idle: no overlay.
std::optional<QString> busyOverlayLabelKey(std::initializer_list<ProjectListBusyKind> lists);
