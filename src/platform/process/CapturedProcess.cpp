#include "platform/process/CapturedProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Removes the temporary file however the run ends; a failed removal is left alone.
struct OutputFile {
    QString path;
    ~OutputFile()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

CapturedProcessResult failure(CapturedProcessResult::Outcome outcome, QString launchError = {})
{
    CapturedProcessResult result;
    result.outcome = outcome;
    result.launchError = std::move(launchError);
    return result;
}

} // namespace

bool isExecutableFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

CapturedProcessResult runCapturedProcess(const CapturedProcessRequest& request)
{
    using Outcome = CapturedProcessResult::Outcome;
    if (!isExecutableFile(request.executable))
        return failure(Outcome::NotExecutable);

    OutputFile output;
    {
        const QString path = QDir(QDir::tempPath())
                                 .filePath(request.outputFilePrefix
                                           + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        // A new name only (never an existing file or a planted link), readable by us alone: tool
        // output can hold anything the tool printed.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return failure(Outcome::OutputUnavailable);
        output.path = path;
    }

    QProcess process;
    process.setProgram(request.executable);
    process.setArguments(request.arguments);
    if (request.workingDirectory)
        process.setWorkingDirectory(*request.workingDirectory);
    if (request.environment)
        process.setProcessEnvironment(*request.environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(output.path, QIODevice::Append);
    const bool ownSession = request.timeout.has_value();
    if (ownSession)
        process.setChildProcessModifier([] { ::setsid(); });

    process.start();
    if (!process.waitForStarted(-1))
        return failure(Outcome::LaunchFailed, process.errorString());

    if (ownSession) {
        if (!process.waitForFinished(int(request.timeout->count()))) {
            // The child leads its own session's process group, so this takes whatever it started
            // along with it.
            ::kill(-pid_t(process.processId()), SIGKILL);
            process.kill();
            process.waitForFinished(-1);
            return failure(Outcome::TimedOut);
        }
    } else {
        process.waitForFinished(-1);
    }

    CapturedProcessResult result;
    result.terminationStatus = process.exitCode();

    QFile file(output.path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(Outcome::OutputUnreadable);
    const qint64 size = file.size();
    if (size > request.outputLimit) {
        result.truncated = true;
        if (!file.seek(size - request.outputLimit))
            return failure(Outcome::OutputUnreadable);
    }
    const qint64 wanted = std::min(size, request.outputLimit);
    result.output = file.read(wanted);
    if (result.output.size() != wanted)
        return failure(Outcome::OutputUnreadable);
    return result;
}
