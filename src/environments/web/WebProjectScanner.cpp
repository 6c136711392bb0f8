/*
 * Finds Web projects below a folder and describes a single one from its package.json. The
 * coroutines hand their work to a single-thread executor and await the future, so the file access
 * stays off the calling thread. Discovery and scan share readManifestNow, which returns nothing
 * for a missing manifest but logs and throws for a bad one. Discovery then leaves that folder out,
 * whereas a scan lets the error through.
 */
#include "environments/web/WebProjectScanner.h"

#include "core/json/JSONDecodeError.h"
#include "core/json/JSONObjectReader.h"
#include "core/text/LocalizedStandardOrder.h"
#include "environments/records/ProjectPathName.h"
#include "environments/scanners/ProjectTreeWalk.h"
#include "environments/web/WebProject.h"
#include "environments/web/WebProjectScannerError.h"
#include "platform/files/FileManager.h"
#include "platform/files/FileSystemError.h"
#include "projectops/ProjectFileReader.h"

#include <QCoroFuture>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

// Every future of the executor is named before it is awaited: g++ 12 destroys a capturing
// lambda twice when it is a temporary of the co_await expression.

#include <algorithm>

WebProjectScanner::WebProjectScanner(AppLogger logger) : m_logger(std::move(logger))
{
    // One thread means that jobs queue up and no two of them run at the same time.
    m_executor.setMaxThreadCount(1);
}

WebProjectScanner::~WebProjectScanner()
{
    // Jobs capture `this` and use the logger, so they have to end before the members are
    // destroyed.
    m_executor.waitForDone();
}

const QStringList& WebProjectScanner::skippedFolderNames()
{
    // Names are compared whole and case-sensitively. The walk's hidden rule already cuts the
    // dot-named ones; the others are skipped only through this list.
    static const QStringList names{
        QStringLiteral("node_modules"), QStringLiteral(".git"),    QStringLiteral("dist"),        QStringLiteral("build"),
        QStringLiteral(".next"),        QStringLiteral(".nuxt"),   QStringLiteral(".output"),     QStringLiteral(".svelte-kit"),
        QStringLiteral(".astro"),       QStringLiteral("coverage"),
    };
    return names;
}

std::optional<WebPackageManifest> WebProjectScanner::readManifestNow(const QString& folder,
                                                                    const QString& chosenFolder) const
{
    const QString projectFolder = ProjectTreeWalk::folderPath(folder);
    const QString path = projectFolder + QStringLiteral("/package.json");
    try {
        // The folder is one the person chose, so a link in it is theirs (a monorepo's shared
        // manifest, a generated one): it is followed as long as it ends inside that folder. One
        // that leads elsewhere is refused rather than read on the folder's behalf; one that
        // leads to nothing is no manifest. The size bound is the task list's, so the tab imports
        // no manifest whose default tasks would then be skipped.
        const FileManager::FileInsideFolder manifest =
            FileManager::readFileInsideFolder(path, ProjectTreeWalk::folderPath(chosenFolder),
                                              ProjectFileReader::maximumBytes);
        switch (manifest.outcome) {
        case FileManager::FileInsideFolder::Outcome::missing:
            return std::nullopt;
        case FileManager::FileInsideFolder::Outcome::outside:
            m_logger.error("web.manifest.invalid",
                           {{"path", path}, {"error", QStringLiteral("The link leads outside the chosen folder.")}});
            throw WebProjectScannerError::unreadablePackageManifest();
        case FileManager::FileInsideFolder::Outcome::read:
            return WebPackageManifest::fromJSON(parseJSON(manifest.bytes));
        }
    } catch (const FileSystemError& error) {
        m_logger.error("web.manifest.invalid", {{"path", path}, {"error", error.message()}});
    } catch (const JSONDecodeError& error) {
        m_logger.error("web.manifest.invalid", {{"path", path}, {"error", error.message()}});
    }
    // Reached once a handler above has logged the cause. Callers get one error for any unreadable
    // manifest, and the detail stays in the log.
    throw WebProjectScannerError::unreadablePackageManifest();
}

QCoro::Task<std::optional<WebPackageManifest>> WebProjectScanner::readManifest(QString folder)
{
    // The folder serves as its own boundary here, so a manifest link that leads out of it is
    // refused.
    auto scannerWork1 = QtConcurrent::run(&m_executor, [this, folder] { return readManifestNow(folder, folder); });
    co_return co_await scannerWork1;
}

WebPackageManager WebProjectScanner::detectPackageManager(const QString& root, const std::optional<QString>& declared)
{
    if (declared) {
        const QString lower = declared->toLower();
        const std::pair<QLatin1String, WebPackageManager> prefixes[] = {
            {QLatin1String("pnpm@"), WebPackageManager::pnpm},
            {QLatin1String("yarn@"), WebPackageManager::yarn},
            {QLatin1String("bun@"), WebPackageManager::bun},
            {QLatin1String("npm@"), WebPackageManager::npm},
        };
        for (const auto& [prefix, manager] : prefixes) {
            if (lower.startsWith(prefix))
                return manager;
        }
    }
    const QString folder = ProjectTreeWalk::folderPath(root) + u'/';
    // These two files decide before any lock file is looked at: pnpm-workspace.yaml beside
    // yarn.lock gives pnpm. With both present, pnpm wins because it is tested first.
    if (FileManager::itemExists(folder + QStringLiteral("pnpm-workspace.yaml")))
        return WebPackageManager::pnpm;
    if (FileManager::itemExists(folder + QStringLiteral(".yarnrc.yml")))
        return WebPackageManager::yarn;
    const std::pair<QLatin1String, WebPackageManager> lockFiles[] = {
        {QLatin1String("pnpm-lock.yaml"), WebPackageManager::pnpm},
        {QLatin1String("yarn.lock"), WebPackageManager::yarn},
        {QLatin1String("package-lock.json"), WebPackageManager::npm},
        {QLatin1String("npm-shrinkwrap.json"), WebPackageManager::npm},
        {QLatin1String("bun.lock"), WebPackageManager::bun},
        {QLatin1String("bun.lockb"), WebPackageManager::bun},
    };
    std::optional<WebPackageManager> found;
    for (const auto& [name, manager] : lockFiles) {
        if (!FileManager::itemExists(folder + name))
            continue;
        // Only lock files of different managers conflict. package-lock.json with
        // npm-shrinkwrap.json still gives npm, but yarn.lock with package-lock.json gives unknown.
        if (found && *found != manager)
            return WebPackageManager::unknown;
        found = manager;
    }
    return found.value_or(WebPackageManager::unknown);
}

QCoro::Task<ScannedWebProject> WebProjectScanner::scan(QString root, QString chosenFolder)
{
    // The job holds its own copies of both paths, and an error thrown in it reaches the awaiting
    // caller through the future.
    auto scannerWork2 = QtConcurrent::run(&m_executor, [this, root, chosenFolder] {
        m_logger.debug("web.scan.start", {{"path", root}});
        const std::optional<WebPackageManifest> manifest = readManifestNow(root, chosenFolder);
        // A missing manifest is an ordinary answer for readManifest, but here it means that the
        // root is no Web project.
        if (!manifest) {
            m_logger.error("web.scan.invalid-root", {{"path", root}});
            throw WebProjectScannerError::invalidProjectRoot();
        }
        // A working value that gives the log line access to buildScripts(); its id and name stay
        // unset and it is not returned.
        WebProject project;
        project.projectPath = root;
        for (const auto& [name, command] : manifest->scripts.value_or(QList<std::pair<QString, QString>>()))
            project.scripts.append(WebProjectScript{name, command});
        // Entries arrive in key order, and the stable sort keeps that order for names that compare
        // equal.
        std::stable_sort(project.scripts.begin(), project.scripts.end(),
                         [](const WebProjectScript& a, const WebProjectScript& b) {
                             return localizedStandardCompare(a.name, b.name) < 0;
                         });
        project.packageManager = detectPackageManager(root, manifest->packageManager);
        QStringList buildScriptNames;
        for (const WebProjectScript& script : project.buildScripts())
            buildScriptNames.append(script.name);
        m_logger.debug("web.scan.complete", {{"root", projectPathName(root)}, {"package-manager", rawValue(project.packageManager)}, {"scripts", project.scripts.size()}, {"build-scripts", buildScriptNames.join(QStringLiteral(" | "))}});
        // Kept only where it says more than the project's own folder.
        std::optional<QString> chosen;
        // Both sides are trimmed for the comparison, so "/mono/" and "/mono" count as the same
        // folder. For the root "/mono/web" with the chosen folder "/mono/", the value kept is
        // "/mono/", as given.
        if (ProjectTreeWalk::folderPath(chosenFolder) != ProjectTreeWalk::folderPath(root))
            chosen = chosenFolder;
        return ScannedWebProject{root, project.packageManager, project.scripts, chosen};
    });
    co_return co_await scannerWork2;
}

QCoro::Task<QStringList> WebProjectScanner::discoverProjects(QString folder)
{
    auto scannerWork3 = QtConcurrent::run(&m_executor, [this, folder] {
        m_logger.debug("web.directory-scan.start", {{"directory", folder}});
        const QString root = ProjectTreeWalk::folderPath(folder);
        QStringList found;
        QSet<QString> seen;
        const auto readAndAdd = [&](const QString& projectFolder) {
            // The root is read directly and its package.json can turn up again in the walk; this
            // keeps it from being listed twice.
            if (seen.contains(projectFolder))
                return;
            try {
                // The searched root is the link boundary, so a package's manifest may link to a
                // file elsewhere in the same monorepo.
                if (readManifestNow(projectFolder, root)) {
                    seen.insert(projectFolder);
                    found.append(projectFolder);
                }
            } catch (const WebProjectScannerError&) {
                // Already logged; the folder is left out.
            }
        };
        // The skip list applies to entries below the root, so a chosen folder that is itself named
        // "build" is still considered.
        readAndAdd(root);
        const bool walked = ProjectTreeWalk::walk(root, [&](const QString& path, const FileManager::DirectoryEntry& entry) {
            // Tested before the manifest name, so packages installed under node_modules are never
            // offered as projects.
            if (skippedFolderNames().contains(entry.name) || ProjectTreeWalk::isPackageFolder(entry))
                return FileManager::WalkStep::skipDescendants;
            if (entry.name == QLatin1String("package.json"))
                readAndAdd(ProjectTreeWalk::parentFolder(path));
            // The walk goes on below a folder that has a manifest, which is how a monorepo's
            // nested packages are found.
            return FileManager::WalkStep::proceed;
        });
        // A root that cannot be walked gives an empty list, not an error, and no result line is
        // logged.
        if (!walked)
            return QStringList();
        // Until here the list is in the order of discovery, with the root first if it has a
        // manifest.
        ProjectTreeWalk::sortForDisplay(found);
        m_logger.debug("web.directory-scan.result", {{"directory", projectPathName(folder)}, {"count", found.size()}});
        return found;
    });
    co_return co_await scannerWork3;
}
