#pragma once

#include "environments/web/ScannedWebProject.h"
#include "environments/web/WebPackageManifest.h"
#include "environments/web/WebProjectScanning.h"
#include "platform/logging/AppLogger.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <optional>

// Reads Web projects from disk without running anything: a folder's "package.json" (its
// "packageManager" and "scripts"), the package manager from the manifest and the marker and
// lock files, and every project folder below a folder, without entering dependency and build
// folders.
//
// An actor: every file read, walk and log line runs on its own one-thread executor. Keeps no
// state between calls. Call the coroutines from the main thread; the scanner must outlive the
// calls it is awaiting. Throws WebProjectScannerError.
class WebProjectScanner final : public WebProjectScanning {
public:
    explicit WebProjectScanner(AppLogger logger = AppLogger(QStringLiteral("WebProjectScanner")));
    ~WebProjectScanner() override;
    WebProjectScanner(const WebProjectScanner&) = delete;
    WebProjectScanner& operator=(const WebProjectScanner&) = delete;

    // The folder's package manager and every script sorted by name; the paths are kept as given.
    // A link in the manifest is followed as long as it ends inside `chosenFolder`: a package a
    // search offered reads as the search read it.
    QCoro::Task<ScannedWebProject> scan(QString root, QString chosenFolder) override;
    // Every folder at or below `folder` holding a readable "package.json", nested ones too,
    // sorted by path. Never throws; empty when the folder cannot be walked.
    QCoro::Task<QStringList> discoverProjects(QString folder) override;
    // Nothing when the folder has no "package.json"; throws unreadablePackageManifest when it
    // cannot be read or decoded.
    QCoro::Task<std::optional<WebPackageManifest>> readManifest(QString folder) override;

    // The declared "pnpm@", "yarn@", "bun@" or "npm@" (any case), else "pnpm-workspace.yaml",
    // else ".yarnrc.yml", else the lock files when they agree; otherwise unknown. Looks only in
    // `root`. Blocking; any thread.
    static WebPackageManager detectPackageManager(const QString& root, const std::optional<QString>& declared);
    // The ten folder names the search never enters.
    static const QStringList& skippedFolderNames();

private:
    // The folder's "package.json", links followed within `chosenFolder` (the folder searched,
    // or the folder itself when it is scanned or checked on its own).
    std::optional<WebPackageManifest> readManifestNow(const QString& folder, const QString& chosenFolder) const;

    AppLogger m_logger;
    // Last, so that it is stopped first: its tasks use the logger.
    QThreadPool m_executor;
};
