#include "platform/process/ProcessGroup.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QThread>

#include <cerrno>
#include <signal.h>

namespace {

// A killed process goes at once unless it is stuck in the kernel; do not hang on one.
constexpr std::chrono::milliseconds afterKill{2000};

struct ProcessStat {
    char state = 0;
    qint64 groupID = 0;
    qint64 startTime = 0;
};

std::optional<ProcessStat> readStat(const QString& pidText)
{
    QFile stat(QStringLiteral("/proc/") + pidText + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "pid (name) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
    // stime cutime cstime priority nice threads itrealvalue starttime ...": the name may hold
    // blanks and parentheses, so the fields are counted from the last ")".
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 1).trimmed().split(' ');
    if (fields.size() < 20 || fields.at(0).isEmpty())
        return std::nullopt;
    ProcessStat result;
    result.state = fields.at(0).at(0);
    bool groupOK = false;
    bool startOK = false;
    result.groupID = fields.at(2).toLongLong(&groupOK);
    result.startTime = fields.at(19).toLongLong(&startOK);
    if (!groupOK || !startOK)
        return std::nullopt;
    return result;
}

} // namespace

namespace ProcessGroup {

std::optional<Identity> identityOfLeader(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<ProcessStat> stat = readStat(QString::number(pid));
    if (!stat || stat->state == 'Z' || stat->state == 'X' || stat->groupID != pid)
        return std::nullopt;
    return Identity{pid, stat->startTime};
}

bool isLeaderAlive(const Identity& identity)
{
    return identityOfLeader(identity.leaderID) == identity;
}

bool hasLiveMembers(qint64 groupID)
{
    if (groupID <= 0)
        return false;
    // Cheap first: no process at all in the group.
    if (::kill(-pid_t(groupID), 0) != 0 && errno == ESRCH)
        return false;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry.isEmpty() || !entry.at(0).isDigit())
            continue;
        const std::optional<ProcessStat> stat = readStat(entry);
        if (stat && stat->state != 'Z' && stat->state != 'X' && stat->groupID == groupID)
            return true;
    }
    return false;
}

bool waitForEnd(qint64 groupID, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (hasLiveMembers(groupID)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

void kill(qint64 groupID)
{
    if (groupID <= 0)
        return;
    ::kill(-pid_t(groupID), SIGKILL);
    waitForEnd(groupID, afterKill);
}

void end(qint64 groupID, std::chrono::milliseconds grace)
{
    if (groupID <= 0)
        return;
    ::kill(-pid_t(groupID), SIGTERM);
    if (!waitForEnd(groupID, grace))
        kill(groupID);
}

} // namespace ProcessGroup
