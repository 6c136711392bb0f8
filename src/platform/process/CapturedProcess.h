#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Runs one child process to its end and hands back what it wrote.
//
// Standard output and standard error go together, in the order the child wrote them, into one
// fresh temporary file rather than pipes: a chatty child never stalls on a full pipe and nobody
// has to read alongside it. Standard input is /dev/null, so no child can sit waiting for a
// person. The program is an absolute path started with an argument list; no shell ever sees it.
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
    // Absent: wait for as long as the child runs. Present: the child runs in a session of its
    // own (so it cannot take over our terminal) and the whole session is killed on expiry.
    std::optional<std::chrono::milliseconds> timeout;
};

struct CapturedProcessResult {
    enum class Outcome {
        Finished,
        NotExecutable, // nothing was created
        OutputUnavailable, // the temporary file could not be made
        LaunchFailed, // see launchError
        TimedOut,
        OutputUnreadable,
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

// A regular file that we may execute.
bool isExecutableFile(const QString& path);
