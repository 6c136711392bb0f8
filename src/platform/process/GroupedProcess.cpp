#include "platform/process/GroupedProcess.h"

#include "platform/process/LiveProcessGroups.h"
#include "platform/process/ProcessGroup.h"

#include <QThread>

#include <signal.h>
#include <unistd.h>

GroupedProcess::GroupedProcess(const Setup& setup, QObject* parent)
    : QObject(parent), m_groupEndsWithLeader(setup.groupEndsWithLeader)
{
    if (!setup.inputPipe)
        m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // A session of its own: a group the child leads, and no terminal it could take over. Or a
    // group only, which the child leads in our session.
    if (setup.ownSession)
        m_process.setChildProcessModifier([] { ::setsid(); });
    else
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
    m_graceTimer.setSingleShot(true);
    connect(&m_graceTimer, &QTimer::timeout, this, [this] {
        killSurvivors();
        if (isDone())
            finishGroup();
    });
    connect(&m_process, &QProcess::finished, this, [this] {
        // Ended before anyone terminated it: what it leaves in its group goes too when it should.
        // Its group's number stays taken while anything of the group lives.
        if (m_groupEndsWithLeader && !m_terminated && groupHasLiveMembers(m_groupID))
            terminate(*m_groupEndsWithLeader);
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
