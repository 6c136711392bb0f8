/*
 * Scans Xcode project bundles by running xcodebuild and finds such bundles below a folder. A scan
 * checks the extension, asks for the scheme names, falls back to the shared scheme files when the
 * list is empty, then asks for each scheme's destinations and reduces them to families. The
 * coroutines hand parsing, file access and their log lines to a one-thread executor and await each
 * job before the next step, while the tool itself runs through m_runner. The first failing command
 * ends the whole scan with an exception.
 */
#include "environments/xcode/XcodeProjectScanner.h"

#include "core/json/JSONObjectReader.h"
#include "core/text/LocalizedStandardOrder.h"
#include "core/text/SplitLines.h"
#include "environments/records/ProjectPathName.h"
#include "environments/scanners/ProjectTreeWalk.h"
#include "environments/scanners/ToolOutputExcerpt.h"
#include "environments/xcode/XcodeDestinations.h"
#include "environments/xcode/XcodeProjectScannerError.h"
#include "platform/files/FileManager.h"
#include "platform/process/ExecutableLocator.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

// Every future of the executor is named before it is awaited: g++ 12 destroys a capturing
// lambda twice when it is a temporary of the co_await expression.

#include <algorithm>

namespace {

// Joins names for log lines only; nothing splits the text again.
const QString xcodeListSeparator = QStringLiteral(" | ");

// The one part of "-list -json" output that is read: {"project": {"schemes": [...]}}, each
// member optional.
QStringList xcodeListedSchemeNames(const QJsonValue& listing)
{
    const JSONObjectReader reader(listing);
    const QJsonValue project = listing.toObject().value(QStringLiteral("project"));
    // No project object counts as no schemes, which sends listSchemes to the shared scheme files.
    if (project.isUndefined() || project.isNull())
        return {};
    try {
        return JSONObjectReader(project).optionalStringList(QStringLiteral("schemes")).value_or(QStringList());
    } catch (const JSONDecodeError& error) {
        // The inner reader saw only the project object, so the outer key is added on the way out.
        throw error.nestedIn(QStringLiteral("project"));
    }
}

QString xcodeFlag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The path extension as written: what follows the last "." of the last component.
QString xcodePathExtension(const QString& path)
{
    // "App.xcodeproj" gives "xcodeproj", "README" gives an empty text, and a leading dot counts
    // like any other. Case is kept, so callers that want to ignore it lower the result themselves.
    const QString name = projectPathName(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1);
}

// Feeds the log line in the constructor; a false answer stops nothing.
bool isXcodebuildExecutable(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

// The tool's path is resolved once, so an Xcode installed later is not picked up by an existing
// scanner.
XcodeProjectScanner::XcodeProjectScanner(AppLogger logger, Options options)
    : m_logger(std::move(logger)), m_xcodebuildPath(resolveXcodebuildPath(options.searchFolders)),
      m_runner(std::make_unique<DeveloperToolRunner>(std::move(options.runner)))
{
    // One thread runs the jobs one at a time in the order they were queued, which also keeps the
    // log lines of a scan in order.
    m_executor.setMaxThreadCount(1);
    m_logger.debug("scanner.xcodebuild-path", {{"path", m_xcodebuildPath}, {"exists", xcodeFlag(isXcodebuildExecutable(m_xcodebuildPath))}});
}

XcodeProjectScanner::~XcodeProjectScanner()
{
    // Jobs use `this` and the logger, so they must finish while the members still exist.
    m_executor.waitForDone();
}

QString XcodeProjectScanner::resolveXcodebuildPath(const QStringList& searchFolders)
{
    const ExecutableLocator locator{
        {QStringLiteral("/Applications/Xcode.app/Contents/Developer/usr/bin/xcodebuild"),
         QStringLiteral("/Applications/Xcode-beta.app/Contents/Developer/usr/bin/xcodebuild"),
         QStringLiteral("/Library/Developer/CommandLineTools/usr/bin/xcodebuild"),
         QStringLiteral("/usr/local/bin/xcodebuild"), QStringLiteral("/usr/bin/xcodebuild")},
        QStringLiteral("xcodebuild"),
        searchFolders};
    // Gives a path even when the search finds nothing, so construction does not fail for want of
    // xcodebuild.
    return locator.locate().value_or(QStringLiteral("/usr/bin/xcodebuild"));
}

// The project is chosen by the -project argument, not by the folder set here.
DeveloperToolCommand XcodeProjectScanner::command(const QString& projectPath, QStringList arguments) const
{
    DeveloperToolCommand command;
    command.executablePath = m_xcodebuildPath;
    command.arguments = std::move(arguments);
    command.currentDirectoryPath = ProjectTreeWalk::parentFolder(projectPath);
    return command;
}

QCoro::Task<DeveloperToolResult> XcodeProjectScanner::run(AppLogText event, DeveloperToolCommand command)
{
    // Capturing by reference relies on the parameters living in the coroutine frame and on the job
    // being awaited before they are used again. Awaiting it first also puts the command in the log
    // ahead of its outcome.
    auto scannerWork1 = QtConcurrent::run(&m_executor, [&] {
        m_logger.debug(event, {{"executable", command.executablePath},
                               {"args", command.arguments.join(u' ')},
                               {"cwd", command.currentDirectoryPath.value_or(QString())}});
    });
    co_await scannerWork1;
    // The exit status is not looked at here; both callers check it themselves.
    co_return co_await m_runner->run(command);
}

QCoro::Task<QStringList> XcodeProjectScanner::listSchemeNames(QString projectPath)
{
    // Built before the co_await: g++ 12 cannot hold a braced list of literals across one.
    const QStringList arguments{QStringLiteral("-project"), projectPath, QStringLiteral("-list"), QStringLiteral("-json")};
    const DeveloperToolResult result =
        co_await run("scheme-list.command", command(projectPath, arguments));
    // An exception thrown in the job is kept by the future and comes out at the co_await below.
    auto scannerWork2 = QtConcurrent::run(&m_executor, [this, result] {
        m_logger.debug("scheme-list.process", {{"status", result.terminationStatus}, {"truncated", xcodeFlag(result.didTruncateOutput)}, AppLogField::excerpt("output", result.output, toolOutputExcerptLength)});
        // Checked before parsing, so a failed run is reported by its status and not as malformed
        // JSON. The log line above has recorded the output by then.
        if (result.terminationStatus != 0)
            throw XcodeProjectScannerError::commandFailed(QStringLiteral("scheme-list status=")
                                                          + QString::number(result.terminationStatus));
        return xcodeListedSchemeNames(parseJSON(result.output.toUtf8()));
    });
    co_return co_await scannerWork2;
}

QStringList XcodeProjectScanner::sharedSchemeNames(const QString& projectPath)
{
    QStringList names;
    for (const FileManager::DirectoryEntry& entry : FileManager::directoryEntries(
             ProjectTreeWalk::folderPath(projectPath) + QStringLiteral("/xcshareddata/xcschemes"))) {
        if (entry.name.startsWith(u'.'))
            continue;
        // The extension must match in exact case here, so the nine characters cut off are always
        // ".xcscheme": "App.xcscheme" gives "App".
        if (xcodePathExtension(entry.name) == QLatin1String("xcscheme"))
            names.append(entry.name.chopped(int(QStringLiteral(".xcscheme").size())));
    }
    ProjectTreeWalk::sortForDisplay(names);
    return names;
}

// The parameters are taken by value because the coroutine still needs them after it has been
// suspended.
QCoro::Task<QList<XcodeDestination>> XcodeProjectScanner::listDestinations(QString scheme, QString projectPath)
{
    const QStringList arguments{QStringLiteral("-project"), projectPath, QStringLiteral("-scheme"), scheme,
                                QStringLiteral("-showdestinations")};
    const DeveloperToolResult result =
        co_await run("destination.command", command(projectPath, arguments));
    auto scannerWork3 = QtConcurrent::run(&m_executor, [this, result, scheme] {
        const QString status = QString::number(result.terminationStatus);
        const QString loggedScheme = scheme;
        if (result.terminationStatus != 0) {
            m_logger.error("destination.process-failed", {{"scheme", loggedScheme}, {"status", status}, AppLogField::excerpt("output", result.output, toolOutputExcerptLength)});
            // Nothing in listSchemes or scan catches this, so one failing scheme fails the
            // project.
            throw XcodeProjectScannerError::commandFailed(QStringLiteral("destination scheme=") + scheme
                                                          + QStringLiteral(" status=") + status);
        }
        QStringList candidates;
        for (const QString& line : splitLines(result.output)) {
            // A coarse filter that passes over headings and other prose. A line that gets through
            // can still be refused by the parser, for instance when its closing brace is missing.
            if (line.contains(u'{') && line.contains(QLatin1String("platform:")))
                candidates.append(line);
        }
        QStringList shown;
        // The limit of five is for the log only; all candidates are parsed below.
        for (qsizetype i = 0; i < candidates.size() && i < 5; ++i)
            shown.append(candidates[i].trimmed());
        m_logger.debug("destination.process", {{"scheme", loggedScheme}, {"status", status}, {"truncated", xcodeFlag(result.didTruncateOutput)}, {"candidate-lines", candidates.size()}, AppLogField::excerpt("output", result.output, toolOutputExcerptLength), {"candidates", shown.join(QStringLiteral(" || "))}});

        QList<XcodeDestination> raw;
        for (const QString& line : candidates) {
            std::optional<XcodeDestination> destination = XcodeDestinations::parseDestinationLine(line);
            // Equality covers all four fields, so the same device listed for two architectures is
            // kept twice at this stage.
            if (destination && !raw.contains(*destination))
                raw.append(*destination);
        }
        // Only the families are returned. An empty list is a valid result here: the scheme is kept
        // without destinations.
        const QList<XcodeDestination> families = XcodeDestinations::summarizeDestinations(raw);
        QStringList names;
        for (const XcodeDestination& family : families)
            names.append(family.name);
        m_logger.debug("destination.parse", {{"scheme", loggedScheme}, {"raw", raw.size()}, {"summarized", families.size()}, {"values", names.join(xcodeListSeparator)}});
        return families;
    });
    co_return co_await scannerWork3;
}

QCoro::Task<QList<XcodeScheme>> XcodeProjectScanner::listSchemes(QString projectPath)
{
    QStringList names = co_await listSchemeNames(projectPath);
    QString source = QStringLiteral("xcodebuild");
    // Reached only when the command succeeded but named no schemes; a failed command has already
    // thrown. `source` merely tells the log which way the names came.
    if (names.isEmpty()) {
        auto scannerWork4 = QtConcurrent::run(&m_executor, [projectPath] { return sharedSchemeNames(projectPath); });
        names = co_await scannerWork4;
        source = QStringLiteral("shared");
    }
    auto scannerWork5 = QtConcurrent::run(&m_executor, [&] {
        m_logger.debug("scheme-list.result", {{"source", source}, {"count", names.size()}, {"names", names.join(xcodeListSeparator)}});
    });
    co_await scannerWork5;
    QList<XcodeScheme> schemes;
    for (const QString& name : std::as_const(names)) {
        // The schemes are asked one after another, so a scan takes one more tool run for each
        // scheme, and the result keeps the order of the names.
        QList<XcodeDestination> destinations = co_await listDestinations(name, projectPath);
        auto scannerWork6 = QtConcurrent::run(&m_executor, [&] {
            m_logger.debug("destination.result", {{"scheme", name}, {"count", destinations.size()}});
        });
        // Awaited before the move below, because the job reads the size of `destinations` by
        // reference.
        co_await scannerWork6;
        schemes.append(XcodeScheme{name, std::move(destinations)});
    }
    co_return schemes;
}

QCoro::Task<ScannedXcodeProject> XcodeProjectScanner::scan(QString projectPath)
{
    const QString projectName = projectPathName(projectPath);
    auto scannerWork7 = QtConcurrent::run(&m_executor, [this, projectPath] {
        m_logger.debug("scan.start", {{"path", projectPath}, {"exists", xcodeFlag(FileManager::itemExists(projectPath))}});
        const QString extension = xcodePathExtension(projectPath);
        // Case is ignored, so "App.XCODEPROJ" is accepted. Whether the bundle exists is only
        // logged above; a missing one with the right extension goes on to xcodebuild.
        if (extension.toLower() == QLatin1String("xcodeproj"))
            return true;
        m_logger.error("scan.invalid-project", {{"extension", extension}});
        return false;
    });
    const bool valid = co_await scannerWork7;
    if (!valid)
        throw XcodeProjectScannerError::invalidProject();

    QList<XcodeScheme> schemes = co_await listSchemes(projectPath);
    auto scannerWork8 = QtConcurrent::run(&m_executor, [&] {
        m_logger.debug("scan.schemes-count", {{"project", projectName}, {"count", schemes.size()}});
        if (schemes.isEmpty())
            m_logger.error("scan.no-schemes", {{"project", projectName}});
    });
    co_await scannerWork8;
    // Both xcodebuild and the shared scheme files came up empty. Throwing here keeps the promise
    // that a successful scan has at least one scheme.
    if (schemes.isEmpty())
        throw XcodeProjectScannerError::noSchemes();
    // The path is returned unchanged because projects are matched by its exact text when saved;
    // tidying it here could register the same bundle twice.
    co_return ScannedXcodeProject{projectPath, std::move(schemes)};
}

QCoro::Task<QStringList> XcodeProjectScanner::discoverProjects(QString folder)
{
    // The whole walk is a single job, so on the one-thread executor the jobs of a scan started
    // meanwhile wait until it ends.
    auto scannerWork9 = QtConcurrent::run(&m_executor, [this, folder] {
        const QString folderName = projectPathName(folder);
        m_logger.debug("directory-scan.start", {{"directory", folderName}});
        QStringList found;
        const bool walked = ProjectTreeWalk::walk(ProjectTreeWalk::folderPath(folder),
                                                  [&](const QString& path, const FileManager::DirectoryEntry& entry) {
                                                      if (xcodePathExtension(entry.name).toLower() != QLatin1String("xcodeproj"))
                                                          return FileManager::WalkStep::proceed;
                                                      found.append(path);
                                                      // A bundle is itself a folder, so the walk does not
                                                      // look for further projects inside it.
                                                      return FileManager::WalkStep::skipDescendants;
                                                  });
        // A walk that reports failure gives an empty list, even if some bundles had been found by
        // then, and logs no result line.
        if (!walked)
            return QStringList();
        // Compares bundle names, not whole paths. Bundles whose names compare equal, such as two
        // "App.xcodeproj" in different folders, stay in the order the walk met them.
        std::stable_sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
            return localizedStandardCompare(projectPathName(a), projectPathName(b)) < 0;
        });
        m_logger.debug("directory-scan.result", {{"directory", folderName}, {"count", found.size()}});
        return found;
    });
    co_return co_await scannerWork9;
}
