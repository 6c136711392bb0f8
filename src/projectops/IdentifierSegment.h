#pragma once

#include <QString>

// A folder or script name made safe as part of a generated id ("task_...", "backend_..."): every
// run of characters other than ASCII letters and digits becomes one "_", then the whole is
// lower-cased. "." gives "_", "apps/admin-web" gives "apps_admin_web", "build:Prod" gives
// "build_prod".
QString identifierSegment(const QString& text);
