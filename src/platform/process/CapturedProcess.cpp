#include "platform/process/CapturedProcess.h"

#include "platform/process/LiveProcessGroups.h"
#include "platform/process/ProcessGroup.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QUuid>

#include <csignal>
#include <map>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

// How often a waiting run looks at its stop request and its deadline.
constexpr int stopCheckInterval = 100;

// The children running now, so that the process's end can end them too: their groups would
// outlive it otherwise, and their output files with them.
class LiveChildren {
public:
    struct Child {
        qint64 groupID = 0;
        QString outputPath;
    };

    quint64 add(Child child)
    {
        const QMutexLocker locker(&m_mutex);
        const quint64 token = ++m_lastToken;
        m_children.emplace(token, std::move(child));
        return token;
    }
    void remove(quint64 token)
    {
        const QMutexLocker locker(&m_mutex);
        m_children.erase(token);
    }
    std::size_t count()
    {
        const QMutexLocker locker(&m_mutex);
        return m_children.size();
    }
    std::vector<Child> snapshot()
    {
        const QMutexLocker locker(&m_mutex);
        std::vector<Child> children;
        for (const auto& [token, child] : m_children)
            children.push_back(child);
        return children;
    }

    // Never destroyed: runs still waiting on other threads while the process exits may touch it.
    static LiveChildren& shared()
    {
        static LiveChildren* children = new LiveChildren;
        return *children;
    }

private:
    QMutex m_mutex;
    quint64 m_lastToken = 0;
    std::map<quint64, Child> m_children;
};

struct LiveChildRegistration {
    quint64 token = 0;
    qint64 groupID = 0;
    // Also where a second termination signal finds it (the run's end forgets it again, once its
    // group has been waited for or its leader has ended on its own).
    bool recorded = false;
    LiveChildRegistration(qint64 group, const QString& outputPath)
        : token(LiveChildren::shared().add({group, outputPath})), groupID(group), recorded(LiveProcessGroups::add(group))
    {
    }
    ~LiveChildRegistration()
    {
        if (recorded)
            LiveProcessGroups::remove(groupID);
        LiveChildren::shared().remove(token);
    }
    LiveChildRegistration(const LiveChildRegistration&) = delete;
    LiveChildRegistration& operator=(const LiveChildRegistration&) = delete;
};

// A normal exit (main returning, exit()) ends the children that are still running.
struct EndChildrenAtExit {
    ~EndChildrenAtExit() { endAllCapturedProcesses(); }
} endChildrenAtExit;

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
    // A session of its own: a group the child leads, and no terminal it could take over.
    process.setChildProcessModifier([] { ::setsid(); });

    const std::shared_ptr<std::atomic<bool>>& stop = request.stopRequested;
    if (stop && stop->load())
        return failure(Outcome::Stopped);
    process.start();
    if (!process.waitForStarted(-1))
        return failure(Outcome::LaunchFailed, process.errorString());
    const qint64 groupID = process.processId();
    const LiveChildRegistration registration(groupID, output.path);

    const QDeadlineTimer deadline =
        request.timeout ? QDeadlineTimer(*request.timeout) : QDeadlineTimer(QDeadlineTimer::Forever);
    // remainingTime() is -1 for a run without a time-out.
    const auto nextWait = [&deadline] {
        const qint64 left = deadline.remainingTime();
        return int(left < 0 ? stopCheckInterval : qMin<qint64>(stopCheckInterval, left));
    };
    std::optional<Outcome> ending;
    while (!process.waitForFinished(nextWait())) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (stop && stop->load()) {
            ending = Outcome::Stopped;
            break;
        }
        if (deadline.hasExpired()) {
            ending = Outcome::TimedOut;
            break;
        }
    }
    if (ending) {
        // The whole group: whatever the tool started goes with it. The leader is reaped as soon
        // as it ends, so that only the rest of the group is left to look for.
        ::kill(-pid_t(groupID), SIGTERM);
        const QDeadlineTimer grace(request.terminationGrace);
        const auto graceLeft = [&grace] { return qMax<qint64>(0, grace.remainingTime()); };
        if (!process.waitForFinished(int(graceLeft()))) {
            ::kill(-pid_t(groupID), SIGKILL);
            process.waitForFinished(2000);
        }
        if (!ProcessGroup::waitForEnd(groupID, std::chrono::milliseconds(graceLeft())))
            ProcessGroup::kill(groupID);
        return failure(*ending);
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

std::size_t runningCapturedProcessCount()
{
    return LiveChildren::shared().count();
}

void endAllCapturedProcesses(std::chrono::milliseconds grace)
{
    const std::vector<LiveChildren::Child> children = LiveChildren::shared().snapshot();
    if (children.empty())
        return;
    for (const LiveChildren::Child& child : children)
        ::kill(-pid_t(child.groupID), SIGTERM);
    const QDeadlineTimer deadline(grace);
    for (const LiveChildren::Child& child : children) {
        if (!ProcessGroup::waitForEnd(child.groupID,
                                      std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime()))))
            ProcessGroup::kill(child.groupID);
        QFile::remove(child.outputPath);
    }
}
