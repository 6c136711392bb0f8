#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

// Runs one child process to its end and hands back what it wrote.
//
// Standard output and standard error go together, in the order the child wrote them, into one
// fresh temporary file rather than pipes: a chatty child never stalls on a full pipe and nobody
// has to read alongside it. Standard input is /dev/null, so no child can sit waiting for a
// person. The program is an absolute path started with an argument list; no shell ever sees it.
// The child leads a session and process group of its own, so that ending it ends whatever it
// started too (a build tool's daemons and workers), and it cannot take over our terminal.
//
// A child is ended (the termination signal to its group, the kill signal to what is left after
// the grace period) when its time-out passes, when its stop is asked for, and when the process
// ends while it runs (endAllCapturedProcesses(), which runs by itself at exit). The output file
// is removed in every case.
//
// Blocks the calling thread until the child ends: call it from a worker thread.
struct CapturedProcessRequest {
    QString executable;
    QStringList arguments;
    // Absent: the child starts in our own working directory.
    std::optional<QString> workingDirectory;
    // Absent: the child inherits our environment. Present: its whole environment.
    std::optional<QProcessEnvironment> environment;
    // The temporary file is "<prefix><UUID in upper case>" in the system's temporary folder.
    QString outputFilePrefix;
    // Only the last this many bytes are kept.
    qint64 outputLimit = 4 * 1024 * 1024;
    // Absent: wait for as long as the child runs. Present: the child's group is ended on expiry.
    std::optional<std::chrono::milliseconds> timeout;
    // Set from any thread to end the child's group; the run then reports Stopped. Set before
    // the start, nothing is started.
    std::shared_ptr<std::atomic<bool>> stopRequested;
    // How long an ended group has between the termination signal and the kill signal.
    std::chrono::milliseconds terminationGrace{3000};
};

struct CapturedProcessResult {
    enum class Outcome {
        Finished,
        NotExecutable, // nothing was created
        OutputUnavailable, // the temporary file could not be made
        LaunchFailed, // see launchError
        TimedOut,
        OutputUnreadable,
        Stopped, // stopRequested was set

    };

    Outcome outcome = Outcome::Finished;
    // The exit code, or the signal number when a signal ended the child.
    int terminationStatus = 0;
    QByteArray output;
    // The child wrote more than outputLimit bytes and the front was dropped.
    bool truncated = false;
    QString launchError;
};

CapturedProcessResult runCapturedProcess(const CapturedProcessRequest& request);

// Ends the group of every child runCapturedProcess() is running (the termination signal, the
// kill signal to what is left after `grace`) and removes their output files; returns once the
// groups are gone. Runs by itself when the process exits normally; blocks the calling thread.
void endAllCapturedProcesses(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
// How many children runCapturedProcess() is running and would end with the process: a child is
// counted from just after it started, not before.
std::size_t runningCapturedProcessCount();

// A regular file that we may execute.
bool isExecutableFile(const QString& path);
