#pragma once

#include "core/tools/DeveloperToolCommand.h"
#include "core/tools/DeveloperToolRunnerError.h"

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

// Runs developer tools (adb, git, the Gradle wrapper...) as child processes with the user's
// login-shell environment, so a tool finds what the user's profile sets up, above all PATH.
//
// An actor: the cached environment lives on the runner's own one-thread executor and is touched
// nowhere else. Each tool waits for its end on a thread of the runner's process pool, so the
// executor stays free and several tools of one runner may run at once. Every owner keeps its
// own runner; runners share nothing. Call run() and shellEnvironment() from a thread with an
// event loop (the main thread); the runner must outlive the calls it is awaiting.
//
// Every tool leads a process group of its own. stop() ends the groups of the tools running now
// (the termination signal, the kill signal to what is left after the grace period) and refuses
// later runs; destroying the runner stops it. A tool that outlives its time-out (the command's
// own, or else the runner's) is ended the same way. Output files are removed in every case.
// How DeveloperToolRunner::runProcess() may end a tool before its own end.
struct DeveloperToolLimits {
    std::optional<std::chrono::milliseconds> timeout;
    std::shared_ptr<std::atomic<bool>> stopRequested;
    std::chrono::milliseconds terminationGrace = std::chrono::seconds(3);
};

class DeveloperToolRunner {
public:
    struct Options {
        Options() = default;
        Options(const QString& shell, std::chrono::milliseconds probeTime) : loginShell(shell), probeTimeout(probeTime) {}

        // The shell asked for the login environment; absent: the user's login shell.
        std::optional<QString> loginShell;
        // How long the login shell may take to print its environment.
        std::chrono::milliseconds probeTimeout = std::chrono::seconds(15);
        // How long one tool may run before it is ended; absent: as long as it takes.
        std::optional<std::chrono::milliseconds> toolTimeout;
        // How long an ended tool's group has between the termination and the kill signal.
        std::chrono::milliseconds terminationGrace = std::chrono::seconds(3);
    };

    DeveloperToolRunner();
    explicit DeveloperToolRunner(Options options);
    // Stops the runner and waits (at most about the grace period) for its tools to be gone.
    ~DeveloperToolRunner();
    DeveloperToolRunner(const DeveloperToolRunner&) = delete;
    DeveloperToolRunner& operator=(const DeveloperToolRunner&) = delete;

    // Runs the tool with the login-shell environment, the command's own variables winning.
    // A non-zero status is a normal result. Throws DeveloperToolRunnerError.
    QCoro::Task<DeveloperToolResult> run(DeveloperToolCommand command);

    // The login-shell environment: our own environment with the login shell's variables on
    // top, PATH defaulted when empty and SHELL naming the shell. Probed once per runner, on
    // first use; a probe that fails or times out is cached as well. Never throws.
    QCoro::Task<QProcessEnvironment> shellEnvironment();

    // Ends the tools running now and makes every later run() fail with `stopped`. Returns at
    // once; any thread.
    void stop();
    bool isStopped() const { return m_stopped->load(); }

    using Limits = DeveloperToolLimits;
    // Runs the command with exactly its environment and waits for its end, blocking the
    // calling thread. Throws DeveloperToolRunnerError.
    static DeveloperToolResult runProcess(const DeveloperToolCommand& command, const Limits& limits = {});

    static constexpr qint64 outputLimit = 4'194'304;
    static inline const QString defaultSearchPath = QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");

private:
    QProcessEnvironment probeShellEnvironment() const;

    QString m_shell;
    std::chrono::milliseconds m_probeTimeout;
    Limits m_limits;
    std::shared_ptr<std::atomic<bool>> m_stopped = std::make_shared<std::atomic<bool>>(false);
    QThreadPool m_executor;
    QThreadPool m_processes;
    std::optional<QProcessEnvironment> m_userShellEnvironment;
};
