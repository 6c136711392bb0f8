#include "platform/process/GroupedProcess.h"

#include "platform/process/LiveProcessGroups.h"
#include "platform/process/ProcessGroup.h"

#include <QThread>

#include <signal.h>
#include <unistd.h>

GroupedProcess::GroupedProcess(QObject* parent) : QObject(parent)
{
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // A session of its own: a group the child leads, and no terminal it could take over.
    m_process.setChildProcessModifier([] { ::setsid(); });
    m_graceTimer.setSingleShot(true);
    connect(&m_graceTimer, &QTimer::timeout, this, [this] {
        killSurvivors();
        if (isDone())
            finishGroup();
    });
    connect(&m_process, &QProcess::finished, this, [this] {
        // A group that went with its leader needs no kill later.
        if (m_graceTimer.isActive() && !groupHasLiveMembers(m_groupID))
            m_graceTimer.stop();
        if (isDone())
            finishGroup();
    });
}

GroupedProcess::~GroupedProcess()
{
    // Nobody is listening any more, and the leader's end below must not call anyone back.
    m_process.disconnect();
    if (isRunning() || m_graceTimer.isActive())
        killSurvivors();
    if (isRunning())
        m_process.waitForFinished(-1);
    forgetGroup();
}

void GroupedProcess::finishGroup()
{
    forgetGroup();
    emit done();
}

void GroupedProcess::forgetGroup()
{
    if (m_recorded) {
        LiveProcessGroups::remove(m_groupID);
        m_recorded = false;
    }
}

std::optional<QString> GroupedProcess::start()
{
    m_process.start();
    if (!m_process.waitForStarted(-1))
        return m_process.errorString();
    m_groupID = m_process.processId();
    m_recorded = LiveProcessGroups::add(m_groupID);
    return std::nullopt;
}

void GroupedProcess::terminate(std::chrono::milliseconds grace)
{
    if (m_groupID <= 0)
        return;
    m_terminated = true;
    ::kill(-pid_t(m_groupID), SIGTERM);
    m_graceTimer.start(grace);
}

void GroupedProcess::waitForGroupEnd(QDeadlineTimer deadline)
{
    if (!m_terminated || m_groupID <= 0)
        return;
    while (groupHasLiveMembers(m_groupID) && !deadline.hasExpired())
        QThread::msleep(10);
    if (!groupHasLiveMembers(m_groupID))
        return;
    killSurvivors();
    // A killed process goes at once unless it is stuck in the kernel; do not hang on one.
    const QDeadlineTimer afterKill(2000);
    while (groupHasLiveMembers(m_groupID) && !afterKill.hasExpired())
        QThread::msleep(10);
}

void GroupedProcess::killSurvivors()
{
    m_graceTimer.stop();
    if (m_groupID > 0 && groupHasLiveMembers(m_groupID))
        ::kill(-pid_t(m_groupID), SIGKILL);
}

bool GroupedProcess::groupHasLiveMembers(qint64 groupID)
{
    return ProcessGroup::hasLiveMembers(groupID);
}
