#pragma once

#include "environments/web/WebPackageManager.h"
#include "environments/web/WebProjectScript.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// A registered Web project as the screens see it.
struct WebProject {
    // Stays the same when the same folder is saved again.
    QUuid id;
    // The associated Codex project, by name.
    QString codexProjectName;
    QString projectFolderName;
    // Exactly as scanned: neither standardised nor with links resolved.
    QString projectPath;
    WebPackageManager packageManager = WebPackageManager::unknown;
    QList<WebProjectScript> scripts;
    // The time of the last save, not of the first registration.
    QDateTime addedAt;
    // The folder a refresh follows the manifest's links within, when it is not the project's own
    // folder: the one the search that offered the project was given (a monorepo's root, whose
    // packages link to shared files).
    std::optional<QString> chosenFolderPath = std::nullopt;

    friend bool operator==(const WebProject&, const WebProject&) = default;

    // The scripts that build something, in their order, unchanged: by the lower-cased name,
    // "build", "build:…", "build-…", "…:build", "generate", "generate:…", "export" and
    // "export:…" (no hyphen form for generate and export).
    QList<WebProjectScript> buildScripts() const;
};
