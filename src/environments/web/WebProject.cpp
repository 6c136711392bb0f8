/*
 * Selects a project's build scripts by name alone; the commands play no part.
 */
#include "environments/web/WebProject.h"

namespace {

bool isWebBuildScriptName(const QString& name)
{
    const QString lower = name.toLower();
    // "Build", "build-web" and "ci:build" match; "prebuild", "builder" and "generate-icons" do
    // not.
    return lower == QLatin1String("build") || lower.startsWith(QLatin1String("build:"))
           || lower.startsWith(QLatin1String("build-")) || lower.endsWith(QLatin1String(":build"))
           || lower == QLatin1String("generate") || lower.startsWith(QLatin1String("generate:"))
           || lower == QLatin1String("export") || lower.startsWith(QLatin1String("export:"));
}

} // namespace

QList<WebProjectScript> WebProject::buildScripts() const
{
    QList<WebProjectScript> selected;
    // Matches are copied in list order, so the result is sorted whenever the scripts are.
    for (const WebProjectScript& script : scripts) {
        if (isWebBuildScriptName(script.name))
            selected.append(script);
    }
    return selected;
}
