/*
 * Turns questions about a project's repository into git argument lists, runs them one way and
 * turns the printed text into records. The public operations go through run(), which turns a
 * non-zero exit into an exception, and run() goes through runGit(), which settles the executable,
 * folder, environment and time-out. List parsing and path resolution are queued on m_executor and
 * awaited, so the calling thread does neither. Names and paths given by the caller are checked
 * before they enter an argument list.
 */
#include "projectops/git/AgentGitService.h"

#include "core/json/JSONNumberText.h"
#include "core/text/SplitLines.h"
#include "platform/files/FileManager.h"
#include "projectops/git/GitPorcelainStatus.h"
#include "projectops/git/GitReferenceName.h"

#include <QCoroFuture>
#include <QMap>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

const QString gitPath = QStringLiteral("/usr/bin/git");

QString projectID(const CodexProject& project)
{
    return project.id.toString(QUuid::WithoutBraces);
}

// Unicode scalar order, so that names outside the Basic Multilingual Plane sort after it.
bool scalarLess(const QString& a, const QString& b)
{
    // QString's own ordering compares UTF-16 units, where the surrogates of U+1F600 (0xD83D first)
    // would sort before U+FF5E. Comparing whole scalars puts U+FF5E first.
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend());
}

// Folds git's separate fetch and push lines into one record per name: "origin URL (fetch)" and
// "origin URL (push)" give a single "origin" with both URLs set. If a name has several lines of
// the same direction, the last one wins.
QList<AgentGitRemote> parseRemotes(const QString& listing)
{
    static const QRegularExpression separators(QStringLiteral("[ \\t]+"));
    QMap<QString, AgentGitRemote> table;
    for (const QString& line : splitLines(listing)) {
        const QStringList fields = line.split(separators, Qt::SkipEmptyParts);
        // Skipped before the table is touched, because table[...] below creates an entry for a
        // name it has not seen.
        if (fields.size() < 3)
            continue;
        AgentGitRemote& remote = table[fields[0]];
        remote.name = fields[0];
        if (fields[2] == QLatin1String("(fetch)"))
            remote.fetchUrl = fields[1];
        else if (fields[2] == QLatin1String("(push)"))
            remote.pushUrl = fields[1];
    }
    QList<AgentGitRemote> remotes = table.values();
    // The map hands its values out in QString's UTF-16 order, so they are sorted again by scalar.
    std::sort(remotes.begin(), remotes.end(),
              [](const AgentGitRemote& a, const AgentGitRemote& b) { return scalarLess(a.name, b.name); });
    return remotes;
}

// Letters and digits of any script pass. A ":" passes here too, but validateReference() has
// already refused it through isGitReferenceName().
bool isReferenceCharacter(char32_t c)
{
    return QChar::isLetterOrNumber(c) || c == U'_' || c == U'/' || c == U'-' || c == U':' || c == U'.';
}

} // namespace

ExecutableLocator AgentGitService::defaultGitLocator()
{
    return {{gitPath}, QStringLiteral("git"), ExecutableLocator::processSearchFolders()};
}

AgentGitService::AgentGitService(ExecutableLocator gitLocator, std::unique_ptr<DeveloperToolRunner> runner,
                                 Timeouts timeouts)
    : m_gitLocator(std::move(gitLocator)), m_timeouts(timeouts),
      m_runner(runner ? std::move(runner) : std::make_unique<DeveloperToolRunner>())
{
    // With one thread the queued jobs run one after another, never side by side.
    m_executor.setMaxThreadCount(1);
}

AgentGitService::~AgentGitService()
{
    // Blocks until queued jobs have ended. They work on captured copies of their input, not on
    // members of the service.
    m_executor.waitForDone();
}

// project is a reference and is read only before the co_await. A read after it would depend on the
// caller keeping the object alive, as run() does with its own copy.
QCoro::Task<DeveloperToolResult> AgentGitService::runGit(QStringList arguments, const CodexProject& project, Use use)
{
    DeveloperToolCommand command;
    // With no git to be found the runner is handed the first place looked at and reports the
    // executable unavailable.
    command.executablePath = m_gitLocator.locate().value_or(m_gitLocator.candidates.value(0, gitPath));
    command.arguments = std::move(arguments);
    command.currentDirectoryPath = project.canonicalPath;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    // A path a phone names is a file, never a pattern: "*" or ":(exclude)x" would otherwise
    // widen a one-file restore to the whole worktree.
    environment.insert(QStringLiteral("GIT_LITERAL_PATHSPECS"), QStringLiteral("1"));
    command.environment = environment;
    // There is no default case, so a compiler can warn when a new Use has no time-out here.
    switch (use) {
    case Use::lookup:
        command.timeout = m_timeouts.lookup;
        break;
    case Use::worktree:
        command.timeout = m_timeouts.worktree;
        break;
    case Use::change:
        command.timeout = m_timeouts.change;
        break;
    }
    try {
        co_return co_await m_runner->run(std::move(command));
    } catch (const DeveloperToolRunnerError& error) {
        // Only the time-out changes type. pushStatus() depends on this to tell a git that hung,
        // which fails the operation, from one that merely found nothing.
        if (error.kind() == DeveloperToolRunnerError::Kind::TimedOut)
            throw AgentGitServiceError::timedOut();
        throw;
    }
}

// The parameters are taken by value so that they live in the coroutine's frame while git runs,
// after the caller's own objects may be gone.
QCoro::Task<QString> AgentGitService::run(QStringList arguments, CodexProject project, Use use)
{
    const DeveloperToolResult result = co_await runGit(std::move(arguments), project, use);
    if (result.terminationStatus != 0)
        throw AgentGitServiceError::commandFailed(result.output);
    co_return result.output;
}

QCoro::Task<QList<AgentGitRemote>> AgentGitService::remotes(CodexProject project)
{
    const QStringList arguments{QStringLiteral("remote"), QStringLiteral("-v")};
    const QString listing = co_await run(arguments, project, Use::lookup);
    QFuture<QList<AgentGitRemote>> parsed = QtConcurrent::run(&m_executor, [listing] { return parseRemotes(listing); });
    co_return co_await parsed;
}

QCoro::Task<AgentGitBranchesView> AgentGitService::branches(CodexProject project)
{
    const QStringList currentArguments{QStringLiteral("branch"), QStringLiteral("--show-current")};
    const QStringList listArguments{QStringLiteral("branch"), QStringLiteral("--format=%(refname:short)")};
    // Git ends the name with a line feed. Untrimmed, "main\n" would equal no listed name and no
    // branch would be marked current.
    const QString current = (co_await run(currentArguments, project, Use::lookup)).trimmed();
    const QString listing = co_await run(listArguments, project, Use::lookup);

    // The listing grows with the repository: it is split off the main thread.
    QFuture<AgentGitBranchesView> parsed = QtConcurrent::run(&m_executor, [id = projectID(project), current, listing] {
        AgentGitBranchesView view{id, current, {}};
        for (const QString& name : splitLines(listing))
            view.branches.append({name, name == current});
        return view;
    });
    co_return co_await parsed;
}

QCoro::Task<QList<AgentGitFileChange>> AgentGitService::worktreeStatus(CodexProject project)
{
    // The v1 format is the layout parseGitPorcelainStatus() cuts by position. "all" lists each
    // file in a new folder, where git would otherwise print just the folder.
    const QStringList arguments{QStringLiteral("status"), QStringLiteral("--porcelain=v1"),
                                QStringLiteral("--untracked-files=all")};
    const QString status = co_await run(arguments, project);
    QFuture<QList<AgentGitFileChange>> parsed =
        QtConcurrent::run(&m_executor, [status] { return parseGitPorcelainStatus(status); });
    co_return co_await parsed;
}

// Example: remote "origin", no branch given, "main" checked out, no upstream. The range counted is
// "origin/main..main", and an output of "3" gives ahead 3, hasPendingPush true and no upstream in
// the view.
QCoro::Task<AgentGitPushStatusView> AgentGitService::pushStatus(CodexProject project, QString remote,
                                                                std::optional<QString> branch)
{
    validateReference(remote, QStringLiteral("remote"));
    const QStringList currentArguments{QStringLiteral("branch"), QStringLiteral("--show-current")};
    // Run even when a branch was given. Unlike the two lookups further down, a failure here is not
    // caught, so a folder without a repository fails the whole operation.
    const QString current = (co_await run(currentArguments, project, Use::lookup)).trimmed();
    // The checked-out name is validated as well. On a detached HEAD git prints no name, so without
    // a given branch the empty text is refused as an invalid "branch".
    const QString examined =
        validateReference(branch && !branch->isEmpty() ? *branch : current, QStringLiteral("branch"));

    // These starting values (no upstream, 0 ahead, nothing pending) are what the caller receives
    // if both lookups below fail.
    AgentGitPushStatusView view{projectID(project), remote, examined, std::nullopt, 0, false};
    QString comparisonPoint = remote + QLatin1Char('/') + examined;
    const QStringList upstreamArguments{QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"),
                                        examined + QStringLiteral("@{upstream}")};
    try {
        const QString upstream = (co_await run(upstreamArguments, project, Use::lookup)).trimmed();
        if (!upstream.isEmpty()) {
            view.upstream = upstream;
            comparisonPoint = upstream;
        }
    } catch (const AgentGitServiceError& error) {
        // A git that hangs is no missing upstream.
        if (error.kind() == AgentGitServiceError::Kind::TimedOut)
            throw;
    } catch (const std::exception&) {
        // No upstream configured (or no answer at all): compare with remote/branch.
    }

    // "A..B" selects the commits reachable from B but not from A, here those the comparison point
    // lacks.
    const QStringList countArguments{QStringLiteral("rev-list"), QStringLiteral("--count"),
                                     comparisonPoint + QStringLiteral("..") + examined};
    try {
        // Anything but a plain decimal count reads as nothing to push.
        const qint64 count =
            parseSignedDecimal((co_await run(countArguments, project, Use::lookup)).trimmed()).value_or(0);
        view.hasPendingPush = count > 0;
        view.ahead = std::max<qint64>(count, 0);
    } catch (const AgentGitServiceError& error) {
        if (error.kind() == AgentGitServiceError::Kind::TimedOut)
            throw;
    } catch (const std::exception&) {
        // A comparison point that does not exist means nothing known to push.
    }
    co_return view;
}

QCoro::Task<AgentGitOperationResult> AgentGitService::restore(CodexProject project, QString path)
{
    // Resolving links reads the file system, hence the executor. An error thrown inside the job
    // comes out at the co_await below, before any git process starts.
    QFuture<QString> resolved =
        QtConcurrent::run(&m_executor, [path, project] { return relativePath(path, project); });
    const QString relative = co_await resolved;
    // Staged and unstaged edits are both lost, since the index entry and the working file are each
    // overwritten from HEAD. The "--" ends the options, so a file called "-x" is still read as a
    // path.
    const QStringList arguments{QStringLiteral("restore"), QStringLiteral("--source=HEAD"), QStringLiteral("--staged"),
                                QStringLiteral("--worktree"), QStringLiteral("--"), relative};
    // The output is not needed: a non-zero exit throws, so "restored" is reported only after git
    // succeeded.
    co_await run(arguments, project, Use::change);
    co_return AgentGitOperationResult{projectID(project), relative, QStringLiteral("restored"), std::nullopt};
}

QString AgentGitService::validateReference(const QString& name, const QString& kind)
{
    // Git's own rules come first, then the narrower alphabet below. "a:b" fails here, while "v1@2"
    // passes here and is refused in the loop for its "@".
    if (name.isEmpty() || name.startsWith(QLatin1Char('-')) || !isGitReferenceName(name))
        throw AgentGitServiceError::invalidReference(kind);
    for (char32_t c : name.toUcs4()) {
        if (!isReferenceCharacter(c))
            throw AgentGitServiceError::invalidReference(kind);
    }
    return name;
}

// With the project at "/home/u/app", "/src/a.txt" gives "src/a.txt", while "../app2/x" resolves to
// "/home/u/app2/x" and is refused.
QString AgentGitService::relativePath(const QString& path, const CodexProject& project)
{
    // The file system's calls end a path at NUL; what git would be given is not what was checked.
    if (path.contains(QChar(u'\0')))
        throw AgentGitServiceError::invalidPath();
    // Too long for the system to take: refused before any file-system work.
    if (FileManager::exceedsPathLimit(path))
        throw AgentGitServiceError::invalidPath();
    // The project folder is resolved like the target. If it were reached through a link and left
    // unresolved, the prefix test would compare two spellings of one place and refuse files inside
    // it.
    const std::optional<QString> folder =
        FileManager::resolvingSymlinks(FileManager::standardizedPath(QLatin1Char('/') + project.canonicalPath));
    if (!folder)
        throw AgentGitServiceError::invalidPath();
    // Appended as a component: a leading "/" does not make the path absolute.
    const std::optional<QString> target =
        FileManager::resolvingSymlinks(FileManager::standardizedPath(*folder + QLatin1Char('/') + path));
    if (!target)
        throw AgentGitServiceError::invalidPath();
    // With the separator appended, a sibling "app2" is not inside "app".
    const QString prefix = folder->endsWith(QLatin1Char('/')) ? *folder : *folder + QLatin1Char('/');
    // The folder itself needs its own test, because it lacks the trailing separator that prefix
    // demands.
    if (*target != *folder && !target->startsWith(prefix))
        throw AgentGitServiceError::invalidPath();
    // For folder "/app" and target "/app/a.txt" this leaves "/a.txt", and the loops strip the
    // outer slashes to give "a.txt".
    QString relative = target->mid(folder->size());
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    while (relative.endsWith(QLatin1Char('/')))
        relative.chop(1);
    return relative;
}
