#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// One run of a developer tool: a program and its argument list, never a shell line.
struct DeveloperToolCommand {
    // The program to start; must be an executable file.
    QString executablePath;
    // Without the program name.
    QStringList arguments;
    // Absent: the Agent's own working directory.
    std::optional<QString> currentDirectoryPath;
    // Given to DeveloperToolRunner::run: set on top of the login-shell environment.
    // Given to DeveloperToolRunner::runProcess: the child's whole environment (absent: ours).
    std::optional<QProcessEnvironment> environment;
    // How long this run may take before its group is ended and the run fails with the runner's
    // timedOut; absent: the runner's own time-out.
    std::optional<std::chrono::milliseconds> timeout;
};

// What a tool did: its status and everything it wrote to standard output and standard error,
// interleaved, as UTF-8 text (invalid sequences replaced), cut to the last 4,194,304 bytes.
struct DeveloperToolResult {
    // The exit code, or the signal number when a signal ended the tool.
    qint32 terminationStatus = 0;
    QString output;
    bool didTruncateOutput = false;
};
