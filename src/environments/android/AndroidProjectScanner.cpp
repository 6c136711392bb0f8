/*
 * Answers questions about Gradle folders by alternating between two places: short tasks on the
 * one-thread executor for file tests, log lines and output parsing, and wrapper runs on the tool
 * runner. scan ties them together: it checks the root, then listModules and listBuildTasks each go
 * through runGradle, test the exit status and hand the text to a static parser. The first failure
 * leaves scan as an exception, so whatever was gathered up to then is dropped. discoverProjects
 * only reads folders and does not start the wrapper.
 */
#include "environments/android/AndroidProjectScanner.h"

#include "core/text/SplitLines.h"
#include "environments/android/AndroidProjectScannerError.h"
#include "environments/records/ProjectPathName.h"
#include "environments/scanners/ProjectTreeWalk.h"
#include "environments/scanners/ToolOutputExcerpt.h"
#include "platform/files/FileManager.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

// Every future of the executor is named before it is awaited: g++ 12 destroys a capturing
// lambda twice when it is a temporary of the co_await expression.

namespace {

const QString androidListSeparator = QStringLiteral(" | ");

// Returns a view into the line it was given, so that line must outlive the result. Strips spaces
// and tabs only; a line of nothing else gives an empty view.
QStringView trimmedAndroidLine(QStringView line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && (line[start] == u' ' || line[start] == u'\t'))
        ++start;
    while (end > start && (line[end - 1] == u' ' || line[end - 1] == u'\t'))
        --end;
    return line.mid(start, end - start);
}

// The set tells whether a name was seen, the list holds the result: ":b", ":a", ":b" becomes ":b",
// ":a" before sorting.
QStringList uniqueSortedAndroidNames(const QStringList& names)
{
    QStringList unique;
    QSet<QString> seen;
    for (const QString& name : names) {
        if (!seen.contains(name)) {
            seen.insert(name);
            unique.append(name);
        }
    }
    ProjectTreeWalk::sortForDisplay(unique);
    return unique;
}

} // namespace

DeveloperToolRunner::Options AndroidProjectScanner::defaultRunnerOptions()
{
    DeveloperToolRunner::Options options;
    options.toolTimeout = defaultToolTimeout;
    return options;
}

AndroidProjectScanner::AndroidProjectScanner(AppLogger logger, DeveloperToolRunner::Options runnerOptions)
    : m_logger(std::move(logger)), m_runner(std::make_unique<DeveloperToolRunner>(std::move(runnerOptions)))
{
    m_executor.setMaxThreadCount(1);
}

AndroidProjectScanner::~AndroidProjectScanner()
{
    // Tasks on the executor capture this and use the logger, so they must end while the members
    // still exist.
    m_executor.waitForDone();
}

namespace {

// A settings file that is there once links are followed: a link to nothing makes no root.
bool isSettingsFile(const QString& path)
{
    return FileManager::fileIdentity(path).has_value();
}

} // namespace

bool AndroidProjectScanner::hasSettingsFile(const QString& folder)
{
    return isSettingsFile(folder + QStringLiteral("/settings.gradle"))
           || isSettingsFile(folder + QStringLiteral("/settings.gradle.kts"));
}

QCoro::Task<bool> AndroidProjectScanner::isProjectRoot(QString folder)
{
    auto scannerWork1 = QtConcurrent::run(&m_executor, [folder] { return hasSettingsFile(ProjectTreeWalk::folderPath(folder)); });
    co_return co_await scannerWork1;
}

QCoro::Task<QStringList> AndroidProjectScanner::discoverProjects(QString folder)
{
    auto scannerWork2 = QtConcurrent::run(&m_executor, [this, folder] {
        m_logger.debug("android.directory-scan.start", {{"directory", folder}});
        const QString root = ProjectTreeWalk::folderPath(folder);
        QStringList found;
        QSet<QString> seen;
        // A folder holding both settings files is met once for each, and the starting folder may
        // be met again in the walk after being added up front; the set lists it once.
        const auto add = [&](const QString& path) {
            if (!seen.contains(path)) {
                seen.insert(path);
                found.append(path);
            }
        };
        if (hasSettingsFile(root))
            add(root);
        const bool walked = ProjectTreeWalk::walk(root, [&](const QString& path, const FileManager::DirectoryEntry& entry) {
            if (ProjectTreeWalk::isPackageFolder(entry))
                return FileManager::WalkStep::skipDescendants;
            if ((entry.name == QLatin1String("settings.gradle") || entry.name == QLatin1String("settings.gradle.kts"))
                && isSettingsFile(path))
                add(ProjectTreeWalk::parentFolder(path));
            return FileManager::WalkStep::proceed;
        });
        // A failed walk discards everything, even a starting folder already added above, so an
        // empty list can mean either no roots or a folder that could not be read.
        if (!walked)
            return QStringList();
        ProjectTreeWalk::sortForDisplay(found);
        m_logger.debug("android.directory-scan.result", {{"directory", projectPathName(folder)}, {"count", found.size()}});
        return found;
    });
    co_return co_await scannerWork2;
}

QCoro::Task<DeveloperToolResult> AndroidProjectScanner::runGradle(QStringList arguments, QString root)
{
    auto scannerWork3 = QtConcurrent::run(&m_executor, [this, arguments, root] {
        const QString wrapper = ProjectTreeWalk::folderPath(root) + QStringLiteral("/gradlew");
        // Tested apart from the executable bit: a missing wrapper is an error of its own, while
        // one that only lacks the bit still runs through the shell. The throw happens on the
        // executor and comes out at the co_await below.
        if (!FileManager::itemExists(wrapper))
            throw AndroidProjectScannerError::missingGradleWrapper();
        const QFileInfo info(wrapper);
        DeveloperToolCommand command;
        // isFile matters because a folder can carry the executable bit too. For a wrapper at
        // "/p/gradlew" and the argument "projects", this branch starts "/p/gradlew projects" and
        // the other "/bin/sh /p/gradlew projects".
        if (info.isFile() && info.isExecutable()) {
            command.executablePath = wrapper;
            command.arguments = arguments;
        } else {
            // The one place a fixed shell runs a file: a wrapper checked out without its
            // executable bit is still a POSIX shell script.
            command.executablePath = QStringLiteral("/bin/sh");
            command.arguments = QStringList{wrapper} + arguments;
        }
        command.currentDirectoryPath = root;
        m_logger.debug("android.gradle.command", {{"executable", command.executablePath}, {"args", command.arguments.join(u' ')}, {"root", root}});
        return command;
    });
    const DeveloperToolCommand command = co_await scannerWork3;
    co_return co_await m_runner->run(command);
}

QCoro::Task<QStringList> AndroidProjectScanner::listModules(QString root)
{
    // Built before the co_await: g++ 12 cannot hold a braced list of literals across one.
    const QStringList arguments{QStringLiteral("projects"), QStringLiteral("--console=plain")};
    const DeveloperToolResult result = co_await runGradle(arguments, root);
    auto scannerWork4 = QtConcurrent::run(&m_executor, [this, result] {
        // A run that ends with a failure status still returns a result, so the status has to be
        // tested before the text is parsed; otherwise Gradle's error text could pass for a root
        // without modules.
        if (result.terminationStatus != 0) {
            m_logger.error("android.modules.failed", {{"status", result.terminationStatus}, AppLogField::excerpt("output", result.output, toolOutputExcerptLength)});
            throw AndroidProjectScannerError::commandFailed(QStringLiteral("projects status=")
                                                            + QString::number(result.terminationStatus));
        }
        const QStringList modules = parseModules(result.output);
        m_logger.debug("android.modules.result", {{"count", modules.size()}, {"modules", modules.join(androidListSeparator)}});
        return modules;
    });
    co_return co_await scannerWork4;
}

QCoro::Task<QStringList> AndroidProjectScanner::listBuildTasks(QString module, QString root)
{
    // ":app" becomes ":app:tasks", which asks about that module instead of the whole build.
    const QStringList arguments{module + QStringLiteral(":tasks"), QStringLiteral("--all"), QStringLiteral("--console=plain")};
    const DeveloperToolResult result = co_await runGradle(arguments, root);
    auto scannerWork5 = QtConcurrent::run(&m_executor, [this, result, module] {
        if (result.terminationStatus != 0) {
            m_logger.error("android.tasks.failed", {{"module", module}, {"status", result.terminationStatus}, AppLogField::excerpt("output", result.output, toolOutputExcerptLength)});
            throw AndroidProjectScannerError::commandFailed(QStringLiteral("tasks module=") + module
                                                            + QStringLiteral(" status=")
                                                            + QString::number(result.terminationStatus));
        }
        return parseBuildTasks(result.output);
    });
    co_return co_await scannerWork5;
}

QCoro::Task<ScannedAndroidProject> AndroidProjectScanner::scan(QString projectPath)
{
    auto scannerWork6 = QtConcurrent::run(&m_executor, [this, projectPath] {
        m_logger.debug("android.scan.start", {{"path", projectPath}});
        if (hasSettingsFile(ProjectTreeWalk::folderPath(projectPath)))
            return true;
        m_logger.error("android.scan.invalid-root", {{"path", projectPath}});
        return false;
    });
    const bool isRoot = co_await scannerWork6;
    if (!isRoot)
        throw AndroidProjectScannerError::invalidProjectRoot();

    const QStringList moduleNames = co_await listModules(projectPath);
    const QString rootName = projectPathName(projectPath);
    if (moduleNames.isEmpty()) {
        // The lambda refers to this coroutine's locals, so the task must be awaited before they go
        // out of scope; the same holds for the two log tasks further down.
        auto scannerWork7 = QtConcurrent::run(&m_executor, [&] {
            m_logger.error("android.scan.no-modules", {{"root", rootName}});
        });
        co_await scannerWork7;
        throw AndroidProjectScannerError::noModules();
    }
    ScannedAndroidProject scanned{projectPath, {}};
    // Three modules mean four wrapper runs in all, one for the list and three here. The modules
    // keep the sorted order that parseModules gave them.
    for (const QString& module : moduleNames) {
        const QStringList tasks = co_await listBuildTasks(module, projectPath);
        auto scannerWork8 = QtConcurrent::run(&m_executor, [&] {
            m_logger.debug("android.tasks.result", {{"module", module}, {"count", tasks.size()}, {"tasks", tasks.join(androidListSeparator)}});
        });
        co_await scannerWork8;
        scanned.modules.append(AndroidBuildModule{module, tasks});
    }
    auto scannerWork9 = QtConcurrent::run(&m_executor, [&] {
        m_logger.debug("android.scan.complete", {{"root", rootName}, {"modules", scanned.modules.size()}});
    });
    co_await scannerWork9;
    co_return scanned;
}

// "+--- Project ':feature:login'" gives ":feature:login": the marker takes in the leading colon,
// which is put back, and the name ends at the next quote. A line without that quote is passed
// over. "Root project 'Sample'" does not match the marker, so a build with only a root project
// gives an empty list and scan ends with noModules.
QStringList AndroidProjectScanner::parseModules(QStringView output)
{
    static const QString marker = QStringLiteral("Project ':");
    QStringList modules;
    for (const QString& line : splitLines(output)) {
        const QStringView trimmed = trimmedAndroidLine(line);
        const qsizetype start = trimmed.indexOf(marker);
        if (start < 0)
            continue;
        const QStringView rest = trimmed.mid(start + marker.size());
        const qsizetype quote = rest.indexOf(u'\'');
        if (quote < 0)
            continue;
        modules.append(u':' + rest.left(quote).toString());
    }
    return uniqueSortedAndroidNames(modules);
}

// "assembleDebug - Assembles the debug build" gives "assembleDebug", cut at the first " - ". Lines
// without that separator are passed over, and so are other names such as "lintDebug". The
// lower-case copy serves the prefix test only; the list keeps the name as printed.
QStringList AndroidProjectScanner::parseBuildTasks(QStringView output)
{
    QStringList tasks;
    for (const QString& line : splitLines(output)) {
        const QStringView trimmed = trimmedAndroidLine(line);
        const qsizetype dash = trimmed.indexOf(QLatin1String(" - "));
        if (dash < 0)
            continue;
        const QString name = trimmed.left(dash).toString();
        const QString lower = name.toLower();
        if (lower.startsWith(QLatin1String("assemble")) || lower.startsWith(QLatin1String("bundle")))
            tasks.append(name);
    }
    return uniqueSortedAndroidNames(tasks);
}
