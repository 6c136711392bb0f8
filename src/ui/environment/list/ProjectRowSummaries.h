#pragma once

#include "environments/web/WebPackageManager.h"

#include <QString>

struct AndroidProject;
struct MacProject;
struct WebProject;

// The one-line summaries that a project's list row and its detail sheet both show, so the two
// never disagree. Pure functions of the project value; the fixed empty texts are looked up with
// the app locale at each call, except the module one, which stays English in every language.

// The distinct destination names of every scheme, in code-point order (never the locale's
// collation), joined with " · "; "No destinations found" in the app language when there are
// none.
QString destinationSummary(const MacProject& project);

// The module names exactly as stored, repeats kept, joined with " · "; "No modules found"
// verbatim when there are none.
QString moduleSummary(const AndroidProject& project);

// "name: command" of each build script in stored order, joined with " · "; "No build commands
// found" in the app language when there is no build script.
QString buildCommandSummary(const WebProject& project);

// The package manager as the row and the detail sheet name it; never translated.
QString packageManagerLabel(WebPackageManager manager);
