#pragma once

#include "core/tools/DeveloperToolRunner.h"
#include "platform/process/ExecutableLocator.h"
#include "projectops/git/AgentGitRecords.h"
#include "projectops/git/AgentGitServiceError.h"
#include "workspace/catalogue/CodexProject.h"

#include <QCoroTask>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <memory>
#include <optional>

// Runs git inside one project's folder for the git routes: remotes, branches, whether a branch
// has commits to push, restoring one file, and any other argument list a route builds itself.
//
// An actor that keeps no state of its own beyond its runner: no cache, no remembered project.
// Call its operations from the main thread; each suspends while git runs (on the runner's
// threads) and the path work runs on the service's own one-thread executor, so the main thread
// never waits and several requests' git processes may run at once. Git runs with standard input
// closed and GIT_TERMINAL_PROMPT=0, so it never waits for a person, with literal pathspecs
// (GIT_LITERAL_PATHSPECS=1), so a path is always one file and never a pattern or magic, and
// with the user's login-shell environment otherwise.
//
// Each git run has a time-out chosen by what it does (Use); past it git's whole process group is
// ended as any developer tool's is, and the operation fails with timedOut.
//
// Every operation throws AgentGitServiceError, or the runner's DeveloperToolRunnerError
// unchanged when git cannot be run at all (a missing git among them).
// How long git may run, by what it does (AgentGitService::Use). A phone waits for each answer:
// nothing it reads waits for minutes.
struct AgentGitServiceTimeouts {
    std::chrono::milliseconds lookup = std::chrono::seconds(15);
    std::chrono::milliseconds worktree = std::chrono::seconds(30);
    std::chrono::milliseconds change = std::chrono::seconds(60);
};

class AgentGitService {
public:
    // What a git run does, which says how long it may take.
    enum class Use {
        // Looking a name or a count up: remotes, branches, the push comparison.
        lookup,
        // Reading the working tree: status and diff.
        worktree,
        // Changing the working tree: restoring a file.
        change,
    };
    using Timeouts = AgentGitServiceTimeouts;

    // "/usr/bin/git", then "git" in the folders of our PATH.
    static ExecutableLocator defaultGitLocator();

    explicit AgentGitService(ExecutableLocator gitLocator = defaultGitLocator(),
                             std::unique_ptr<DeveloperToolRunner> runner = nullptr, Timeouts timeouts = {});
    ~AgentGitService();
    AgentGitService(const AgentGitService&) = delete;
    AgentGitService& operator=(const AgentGitService&) = delete;

    // Git's output (standard output and standard error together, untrimmed) when it exits with
    // 0; commandFailed carrying that output unchanged otherwise.
    QCoro::Task<QString> run(QStringList arguments, CodexProject project, Use use = Use::worktree);
    // Sorted by name, by Unicode scalar value ("Upstream" before "origin").
    QCoro::Task<QList<AgentGitRemote>> remotes(CodexProject project);
    QCoro::Task<AgentGitBranchesView> branches(CodexProject project);
    // The working tree's changed files (git status --porcelain=v1 --untracked-files=all); its
    // output, up to the runner's limit, is parsed on the service's executor.
    QCoro::Task<QList<AgentGitFileChange>> worktreeStatus(CodexProject project);
    // `remote` is required (the caller supplies any default); an empty `branch` counts as
    // absent and means the checked-out one. The upstream lookup and the count never fail the
    // operation: without an upstream the branch is compared with remote/branch, and a count
    // that cannot be taken is 0.
    QCoro::Task<AgentGitPushStatusView> pushStatus(CodexProject project, QString remote,
                                                   std::optional<QString> branch);
    // Returns the file's index entry and working copy to HEAD. `path` is project-relative as the
    // phone gave it; a leading "/" stays inside the project.
    QCoro::Task<AgentGitOperationResult> restore(CodexProject project, QString path);

    // The name unchanged, or invalidReference with `kind` ("remote" or "branch"). A name must
    // be letters, numbers and "_", "/", "-", ".", may not begin with "-", so that it can never
    // reach git as an option, and must be a name git itself accepts (isGitReferenceName, which
    // refuses ":" among others).
    static QString validateReference(const QString& name, const QString& kind);
    // The path relative to the project folder, both resolved (links included); the folder
    // itself gives the empty text. A link is followed even when its target is missing.
    // invalidPath when the path leads out of the folder, holds NUL, or its links loop.
    static QString relativePath(const QString& path, const CodexProject& project);

private:
    QCoro::Task<DeveloperToolResult> runGit(QStringList arguments, const CodexProject& project, Use use);

    ExecutableLocator m_gitLocator;
    Timeouts m_timeouts;
    std::unique_ptr<DeveloperToolRunner> m_runner;
    QThreadPool m_executor;
};
