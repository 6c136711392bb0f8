#pragma once

#include "ui/values/EnvironmentTarget.h"
#include "ui/widgets/FolderChooser.h"

#include <QString>

#include <optional>

// The two choosers of a project tab: "Add Project" picks one project, "Scan Projects" a folder
// to search.
enum class ProjectChooserPurpose { add, scan };

// The chooser of a tab for a purpose: one folder, no new folders, no start folder, the tab's
// title and message and the prompt "Select", each looked up in the language of this moment. An
// Xcode project is a ".xcodeproj" folder here, so the Xcode add chooser picks a folder too and
// its answer goes through acceptedXcodeProject().
FolderChooserOptions projectChooserOptions(EnvironmentTarget kind, ProjectChooserPurpose purpose);

// The chosen path, without a trailing "/", when its extension, lower-cased, is "xcodeproj"
// ("App.XCODEPROJ" passes); nothing for any other folder, which the add flow drops without a
// word. Bundles are registered by their path as text, so one bundle must always read the same.
std::optional<QString> acceptedXcodeProject(const QString& chosen);
