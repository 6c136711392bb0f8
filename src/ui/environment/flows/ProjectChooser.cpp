/*
 * Describes the folder chooser of each tab and purpose, and filters the answer of the Xcode add
 * chooser.
 */
#include "ui/environment/flows/ProjectChooser.h"

#include "core/text/Localisation.h"
#include "ui/environment/flows/ProjectFlowTexts.h"

#include <QDir>
#include <QFileInfo>

FolderChooserOptions projectChooserOptions(EnvironmentTarget kind, ProjectChooserPurpose purpose)
{
    const ProjectFlowTexts& texts = projectFlowTexts(kind);
    const bool adding = purpose == ProjectChooserPurpose::add;
    FolderChooserOptions options;
    options.choosesFiles = false;
    options.choosesFolders = true;
    options.canCreateFolders = false;
    options.title = localizedString(adding ? texts.addChooserTitle : texts.scanChooserTitle);
    options.message = localizedString(adding ? texts.addChooserMessage : texts.scanChooserMessage);
    options.prompt = localizedString(projectChooserPrompt);
    return options;
}

std::optional<QString> acceptedXcodeProject(const QString& chosen)
{
    if (chosen.isEmpty())
        return std::nullopt;
    // Must come before the suffix test: "/work/App.xcodeproj/" ends in a slash and would have no
    // file name, hence no suffix. Cleaned, it reads "/work/App.xcodeproj".
    const QString bundle = QDir::cleanPath(chosen);
    // Only the text after the last dot counts; the disk is not asked.
    if (QFileInfo(bundle).suffix().toLower() != QLatin1String("xcodeproj"))
        return std::nullopt;
    return bundle;
}
