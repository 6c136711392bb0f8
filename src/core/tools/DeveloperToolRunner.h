#pragma once

#include "core/tools/DeveloperToolCommand.h"
#include "core/tools/DeveloperToolRunnerError.h"

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QThreadPool>

#include <chrono>
#include <optional>

// Runs developer tools (adb, git, the Gradle wrapper...) as child processes with the user's
// login-shell environment, so a tool finds what the user's profile sets up, above all PATH.
//
// An actor: the cached environment lives on the runner's own one-thread executor and is touched
// nowhere else. Each tool waits for its end on a thread of the runner's process pool, so the
// executor stays free and several tools of one runner may run at once. Every owner keeps its
// own runner; runners share nothing. Call run() and shellEnvironment() from a thread with an
// event loop (the main thread); the runner must outlive the calls it is awaiting.
class DeveloperToolRunner {
public:
    struct Options {
        // The shell asked for the login environment; absent: the user's login shell.
        std::optional<QString> loginShell;
        // How long the login shell may take to print its environment.
        std::chrono::milliseconds probeTimeout = std::chrono::seconds(15);
    };

    DeveloperToolRunner();
    explicit DeveloperToolRunner(Options options);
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

    // Runs the command with exactly its environment and waits for its end, blocking the
    // calling thread. Throws DeveloperToolRunnerError.
    static DeveloperToolResult runProcess(const DeveloperToolCommand& command);

    static constexpr qint64 outputLimit = 4'194'304;
    static inline const QString defaultSearchPath = QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");

private:
    QProcessEnvironment probeShellEnvironment() const;

    QString m_shell;
    std::chrono::milliseconds m_probeTimeout;
    QThreadPool m_executor;
    QThreadPool m_processes;
    std::optional<QProcessEnvironment> m_userShellEnvironment;
};
