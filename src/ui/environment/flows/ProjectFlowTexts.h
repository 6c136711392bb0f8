#pragma once

#include "ui/values/EnvironmentTarget.h"

#include <QLatin1String>

// What the adding and scanning of one project tab (Xcode, Android or Web) says: the two
// choosers' titles and messages, the association sheet's title and subtitle and the
// import-error alert. Each is a key of the string table, whose keys are the English texts;
// callers look them up at the moment they show them, so a change of language reaches the next
// chooser, sheet or alert.
struct ProjectFlowTexts {
    QLatin1String addChooserTitle;
    QLatin1String addChooserMessage;
    QLatin1String scanChooserTitle;
    QLatin1String scanChooserMessage;
    QLatin1String sheetTitle;
    QLatin1String sheetSubtitle;
    QLatin1String importErrorTitle;
    QLatin1String importErrorMessage;
};

// The texts of the Xcode, Android or Web tab; any other target gets the Xcode tab's.
const ProjectFlowTexts& projectFlowTexts(EnvironmentTarget kind);

// The prompt of every project chooser and the duplicate alert's texts, the same on all tabs.
inline constexpr QLatin1String projectChooserPrompt("Select");
inline constexpr QLatin1String duplicateProjectTitle("Project Already Added");
inline constexpr QLatin1String duplicateProjectMessage(
    "This project has already been added. To add it again, delete the existing project first.");
