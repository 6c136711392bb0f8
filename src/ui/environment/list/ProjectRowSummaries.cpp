/*
 * Turns stored project values into the one-line texts shown for them. Three of the functions join
 * a list with the same middle-dot separator and return a fixed sentence when that list is empty;
 * the fourth names a package manager. They keep no state besides the separator, so a changed
 * project or language shows up at the next call.
 */
#include "ui/environment/list/ProjectRowSummaries.h"

#include "core/text/Localisation.h"
#include "environments/android/AndroidProject.h"
#include "environments/web/WebProject.h"
#include "environments/xcode/MacProject.h"
#include "projectops/PackageManifest.h"

#include <QSet>
#include <QStringList>

namespace {

// A space, the middle dot U+00B7, a space.
const QString& projectRowSummarySeparator()
{
    static const QString separator = QStringLiteral(" \u00B7 ");
    return separator;
}

} // namespace

QString destinationSummary(const MacProject& project)
{
    QStringList names;
    // The set answers whether a name was met before, in this scheme or an earlier one; the list
    // collects each name once.
    QSet<QString> seen;
    for (const XcodeScheme& scheme : project.schemes) {
        for (const XcodeDestination& destination : scheme.destinations) {
            if (!seen.contains(destination.name)) {
                seen.insert(destination.name);
                names.append(destination.name);
            }
        }
    }
    // Empty exactly when no scheme has a destination, or there are no schemes.
    if (names.isEmpty())
        return localizedString(QStringLiteral("No destinations found"));
    // Schemes with "iPhone", "My Mac" and again "My Mac" give "My Mac · iPhone": capital M has a
    // lower code point than small i.
    return sortedByCodePoint(names).join(projectRowSummarySeparator());
}

QString moduleSummary(const AndroidProject& project)
{
    if (project.modules.isEmpty())
        return QStringLiteral("No modules found");
    QStringList names;
    names.reserve(project.modules.size());
    for (const AndroidBuildModule& module : project.modules)
        names.append(module.name);
    // Neither sorted nor made distinct, unlike the destinations.
    return names.join(projectRowSummarySeparator());
}

QString buildCommandSummary(const WebProject& project)
{
    const QList<WebProjectScript> scripts = project.buildScripts();
    if (scripts.isEmpty())
        return localizedString(QStringLiteral("No build commands found"));
    QStringList parts;
    parts.reserve(scripts.size());
    for (const WebProjectScript& script : scripts)
        parts.append(script.name + QStringLiteral(": ") + script.command);
    // Two scripts, build running "make all" and check running "make test", give "build: make all ·
    // check: make test".
    return parts.join(projectRowSummarySeparator());
}

QString packageManagerLabel(WebPackageManager manager)
{
    // The known managers show their own names, which are their raw values.
    return manager == WebPackageManager::unknown ? QStringLiteral("Unknown") : rawValue(manager);
}
