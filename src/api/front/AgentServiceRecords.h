#pragma once

#include "api/messages/AgentRetentionRecords.h"
#include "projectops/tasks/values/AgentArtifact.h"
#include "projectops/tasks/values/AgentTaskLogLine.h"
#include "projectops/tasks/values/AgentTaskRun.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QUuid>

#include <memory>
#include <optional>

// The records the API reads of the services, through one adapter per service: the task service
// serves the task-run list and the task streams as well as the maintenance routes, and the
// catalogue, the file trash, the download tickets and the project settings the maintenance
// routes. They are the records a clean-up acts on. One part per service, so each is backed on its
// own; a part that is not backed finds nothing (no projects, no runs, no trash, no tickets, no
// settings) and its clean-up removes nothing. Main thread; no part reports an error to its
// caller except as said.
//
// Backing a part: implement its interface over the service (a small adapter beside the ones in
// AgentServiceRecords.cpp) and give it to the part in AgentServiceRecords::backed(), which the
// application calls once with its services; or set the part in AgentAPIServices::records,
// which backed() leaves as it is. Nothing else changes.

// The catalogue: its projects.
class AgentProjectRecords {
public:
    virtual ~AgentProjectRecords() = default;
    // The listed (active) projects. Throws when the catalogue cannot be read; the callers count
    // that as no projects.
    virtual QList<QUuid> projectIDs() = 0;
    // Every project the catalogue keeps, listed or retired; none when there is no catalogue to
    // ask. Throws when it cannot be read.
    virtual std::optional<QList<QUuid>> keptProjectIDs() = 0;
};

// The task service: runs, their log lines and artifacts, and its retention. The reads of runs,
// lines and artifacts throw when the store cannot read them.
class AgentTaskRecords {
public:
    struct Applied {
        qint64 logRetentionDays = 1;
        qint64 artifactRetentionDays = 1;
        qint64 logLinesRemoved = 0;
        qint64 artifactsRemoved = 0;
    };

    virtual ~AgentTaskRecords() = default;
    // The runs of one project (its id compared in lower case), or every run.
    virtual QList<AgentTaskRun> taskRuns(const std::optional<QUuid>& projectID) = 0;
    virtual std::optional<AgentTaskRun> taskRun(const QString& runID) = 0;
    // The run's stored lines, in stored order.
    virtual QList<AgentTaskLogLine> logLines(const QString& runID) = 0;
    // The same, with a finished run's lines read off the main thread.
    virtual QCoro::Task<QList<AgentTaskLogLine>> readLogLines(QString runID) { co_return logLines(runID); }
    // The artifacts of the project's runs.
    virtual QList<AgentArtifact> artifacts(const QUuid& projectID) = 0;
    // Removes what is older than the days allow, each number of days raised to at least 1.
    virtual Applied applyRetention(qint64 logRetentionDays, qint64 artifactRetentionDays, const QDateTime& now) = 0;
    // The same, with what grows with the history (the stored lines) removed off the main thread.
    virtual QCoro::Task<Applied> applyRetentionOffMainThread(qint64 logRetentionDays, qint64 artifactRetentionDays,
                                                             QDateTime now)
    {
        co_return applyRetention(logRetentionDays, artifactRetentionDays, now);
    }
};

// The file service's trash.
class AgentTrashRecords {
public:
    virtual ~AgentTrashRecords() = default;
    virtual qint64 trashItemCount(const QUuid& projectID) = 0;
    // How many expired items it removed.
    virtual qint64 purgeExpiredTrash(const QDateTime& now) = 0;
    // The same, with the items' files removed off the main thread.
    virtual QCoro::Task<qint64> purgeExpiredTrashOffMainThread(QDateTime now) { co_return purgeExpiredTrash(now); }
};

// The artifact download tickets.
class AgentTicketRecords {
public:
    virtual ~AgentTicketRecords() = default;
    // How many expired tickets it removed.
    virtual qint64 purgeExpiredTickets() = 0;
    virtual qint64 ticketCount() = 0;
};

// The project settings (default session, preferred task, notes).
class AgentProjectSettingsRecords {
public:
    virtual ~AgentProjectSettingsRecords() = default;
    // Removes the settings of every project not among `projectIDs`; how many it removed.
    virtual qint64 removeAllExcept(const QList<QUuid>& projectIDs) = 0;
};

struct AgentAPIServices;

struct AgentServiceRecords {
    std::shared_ptr<AgentProjectRecords> projects;
    std::shared_ptr<AgentTaskRecords> tasks;
    std::shared_ptr<AgentTrashRecords> trash;
    std::shared_ptr<AgentTicketRecords> tickets;
    std::shared_ptr<AgentProjectSettingsRecords> settings;

    // This view with every part it leaves empty backed by the services, or by one that finds
    // nothing where the service is absent.
    AgentServiceRecords backed(const AgentAPIServices& services) const;

    // The six counts; reading them purges the expired download tickets. Never fails.
    AgentRetentionStatus status(const QDateTime& now);
    // Removes the settings of projects the catalogue no longer keeps; how many. With no
    // catalogue, or one that cannot be read, every setting stays. Never fails.
    qint64 removeSettingsOfGoneProjects();
    // The retention pass, as the local maintenance route asks for it and as the Agent runs it
    // on its own: expired trash, the task service's retention with these days, expired download
    // tickets and the settings of gone projects, in that order. What grows with the history (the
    // trashed files, the stored log lines) is removed off the main thread. Never fails.
    QCoro::Task<AgentRetentionResult> applyRetention(qint64 logRetentionDays, qint64 artifactRetentionDays,
                                                     QDateTime now);
};
