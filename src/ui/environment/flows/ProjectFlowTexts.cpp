/*
 * Holds the add, scan and association texts of the three tabs as constant records and picks one by
 * environment target. The strings are lookup keys, so each must match its entry in the string
 * table to the letter, or the translation is not found.
 */
#include "ui/environment/flows/ProjectFlowTexts.h"

namespace projectflowtexts {

// The strings fill ProjectFlowTexts by position: add chooser, scan chooser, association sheet and
// import error, each a title followed by its message or subtitle. Two swapped lines would still
// compile.
const ProjectFlowTexts xcode{
    QLatin1String("Select Xcode Project"),
    QLatin1String("Please select an .xcodeproj project file."),
    QLatin1String("Select Project Directory"),
    QLatin1String("Please select the project directory."),
    QLatin1String("Associate Xcode Projects"),
    QLatin1String("Select the Codex project for each Xcode project to import."),
    QLatin1String("Unable to Add Project"),
    QLatin1String("The Xcode project could not be scanned or saved. Check the selected project and try again."),
};

// The two literals at the end join into one key, with the single space after "wrapper," coming
// from the first.
const ProjectFlowTexts android{
    QLatin1String("Select Android Project Root"),
    QLatin1String("Please select an Android project root directory."),
    QLatin1String("Select Android Project Directory"),
    QLatin1String("Please select a directory to scan for Android projects."),
    QLatin1String("Associate Android Projects"),
    QLatin1String("Select the Codex project for each Android project to import."),
    QLatin1String("Unable to Add Android Project"),
    QLatin1String("The Android project could not be scanned or saved. Verify the project root and Gradle wrapper, "
                  "then try again."),
};

// As in the other two records, the last two keys also stand in ProjectTabKinds.cpp, so a new
// wording has to go into both.
const ProjectFlowTexts web{
    QLatin1String("Select Web Project Root"),
    QLatin1String("Please select a Web project root directory containing package.json."),
    QLatin1String("Select Web Project Directory"),
    QLatin1String("Please select a directory to scan for Web projects."),
    QLatin1String("Associate Web Projects"),
    QLatin1String("Select the Codex project for each Web project to import."),
    QLatin1String("Unable to Add Web Project"),
    QLatin1String("The Web project could not be scanned or saved. Verify the package.json file and try again."),
};

} // namespace projectflowtexts

const ProjectFlowTexts& projectFlowTexts(EnvironmentTarget kind)
{
    switch (kind) {
    case EnvironmentTarget::android:
        return projectflowtexts::android;
    case EnvironmentTarget::web:
        return projectflowtexts::web;
    // Takes in xcode itself as well as the remaining targets, so there is always a record to refer
    // to.
    default:
        return projectflowtexts::xcode;
    }
}
