/*
 * Gives every part of the API's records view something to answer with: an adapter that forwards to
 * a service, or an empty part that finds nothing. backed() chooses between the two part by part.
 * The other methods then call through the interfaces without testing for null, so they need a view
 * that backed() has filled. status() walks the listed projects to total trash and artifacts, while
 * applyRetention() runs the clean-ups in sequence and finishes with
 * removeSettingsOfGoneProjects(). The adapters share ownership of their services, and the
 * coroutine ones take a further reference while they wait.
 */
#include "api/front/AgentServiceRecords.h"

#include "api/front/AgentAPIServices.h"
#include "codex/service/AgentWorkspaceService.h"
#include "projectops/AgentProjectConfigService.h"
#include "projectops/artifacts/AgentArtifactTransferService.h"
#include "projectops/files/AgentFileService.h"
#include "projectops/tasks/AgentTaskService.h"

#include <QCoroFuture>

#include <algorithm>

namespace {

// The two answers mean different things to the callers. An empty list gives status() nothing to
// loop over, while nullopt, unlike an empty kept list, makes removeSettingsOfGoneProjects() leave
// the settings alone.
class NoProjects final : public AgentProjectRecords {
public:
    QList<QUuid> projectIDs() override { return {}; }
    std::optional<QList<QUuid>> keptProjectIDs() override { return std::nullopt; }
};

// Overrides only the plain calls. The coroutine versions come from the base class, which runs
// these same functions and finishes without waiting.
class NoTasks final : public AgentTaskRecords {
public:
    QList<AgentTaskRun> taskRuns(const std::optional<QUuid>&) override { return {}; }
    std::optional<AgentTaskRun> taskRun(const QString&) override { return std::nullopt; }
    QList<AgentTaskLogLine> logLines(const QString&) override { return {}; }
    QList<AgentArtifact> artifacts(const QUuid&) override { return {}; }
    Applied applyRetention(qint64 logRetentionDays, qint64 artifactRetentionDays, const QDateTime&) override
    {
        // The days are still raised to at least 1, so the result keeps the interface's range
        // without a service: 0 and 30 come back as 1 and 30, with nothing removed.
        return {std::max<qint64>(logRetentionDays, 1), std::max<qint64>(artifactRetentionDays, 1), 0, 0};
    }
};

class NoTrash final : public AgentTrashRecords {
public:
    qint64 trashItemCount(const QUuid&) override { return 0; }
    qint64 purgeExpiredTrash(const QDateTime&) override { return 0; }
};

class NoTickets final : public AgentTicketRecords {
public:
    qint64 purgeExpiredTickets() override { return 0; }
    qint64 ticketCount() override { return 0; }
};

class NoSettings final : public AgentProjectSettingsRecords {
public:
    qint64 removeAllExcept(const QList<QUuid>&) override { return 0; }
};

// The catalogue's active projects, as the workspace service's repository lists them.
class CatalogueProjects final : public AgentProjectRecords {
public:
    explicit CatalogueProjects(std::shared_ptr<AgentWorkspaceService> service) : m_service(std::move(service)) {}

    // Asks the repository on each call and caches nothing. An exception from the fetch passes
    // through to the caller, as the interface allows.
    QList<QUuid> projectIDs() override
    {
        QList<QUuid> ids;
        for (const CodexProject& project : m_service->workspaceRepository().fetchProjects())
            ids.append(project.id);
        return ids;
    }

    // Not interchangeable with projectIDs(): the settings clean-up must also spare retired
    // projects, and the listed ones alone would cost those their settings.
    std::optional<QList<QUuid>> keptProjectIDs() override { return m_service->workspaceRepository().fetchProjectIDs(); }

private:
    std::shared_ptr<AgentWorkspaceService> m_service;
};

// The runs, lines and artifacts the task service holds, and its own retention.
class TaskServiceRecords final : public AgentTaskRecords {
public:
    explicit TaskServiceRecords(std::shared_ptr<AgentTaskService> service) : m_service(std::move(service)) {}

    QList<AgentTaskRun> taskRuns(const std::optional<QUuid>& projectID) override { return m_service->taskRuns(projectID); }
    std::optional<AgentTaskRun> taskRun(const QString& runID) override { return m_service->taskRun(runID); }
    QList<AgentTaskLogLine> logLines(const QString& runID) override { return m_service->logLines(runID); }
    QCoro::Task<QList<AgentTaskLogLine>> readLogLines(QString runID) override
    {
        // This copy lives in the coroutine frame, so the service outlasts the read even if the
        // adapter is destroyed while the coroutine is suspended. For the same reason no member may
        // be used after the co_await.
        const std::shared_ptr<AgentTaskService> service = m_service;
        co_return co_await service->readLogLines(std::move(runID));
    }

    QList<AgentArtifact> artifacts(const QUuid& projectID) override { return m_service->artifacts(projectID); }

    Applied applyRetention(qint64 logRetentionDays, qint64 artifactRetentionDays, const QDateTime& now) override
    {
        const AgentTaskService::RetentionResult result =
            m_service->applyRetention(logRetentionDays, artifactRetentionDays, now);
        // Matched by position, and all four fields of Applied are qint64, so a swapped pair would
        // still compile and report wrong figures. The days are taken from the service's result,
        // not from the arguments, so the caller learns the values that were applied.
        return {result.logRetentionDays, result.artifactRetentionDays, result.logLinesRemoved, result.artifactsRemoved};
    }

    QCoro::Task<Applied> applyRetentionOffMainThread(qint64 logRetentionDays, qint64 artifactRetentionDays,
                                                     QDateTime now) override
    {
        // Held for the wait, as in readLogLines(); the arguments are taken by value, so they too
        // stay valid across it.
        const std::shared_ptr<AgentTaskService> service = m_service;
        const AgentTaskService::RetentionResult result =
            co_await service->applyRetentionOffMainThread(logRetentionDays, artifactRetentionDays, now);
        co_return Applied{result.logRetentionDays, result.artifactRetentionDays, result.logLinesRemoved,
                          result.artifactsRemoved};
    }

private:
    std::shared_ptr<AgentTaskService> m_service;
};

class FileServiceTrash final : public AgentTrashRecords {
public:
    explicit FileServiceTrash(std::shared_ptr<AgentFileService> service) : m_service(std::move(service)) {}

    qint64 trashItemCount(const QUuid& projectID) override { return m_service->trashItems(projectID).size(); }
    qint64 purgeExpiredTrash(const QDateTime& now) override { return m_service->purgeExpiredTrash(now); }
    QCoro::Task<qint64> purgeExpiredTrashOffMainThread(QDateTime now) override
    {
        // Keeps the file service alive until the purge ends, independently of this adapter.
        const std::shared_ptr<AgentFileService> service = m_service;
        co_return co_await service->purgeExpiredTrashOffThread(now);
    }

private:
    std::shared_ptr<AgentFileService> m_service;
};

class TransferServiceTickets final : public AgentTicketRecords {
public:
    explicit TransferServiceTickets(std::shared_ptr<AgentArtifactTransferService> service)
        : m_service(std::move(service))
    {
    }

    qint64 purgeExpiredTickets() override { return m_service->purgeExpiredTickets(); }
    // Counts whatever the service lists and purges nothing itself, which is why status() purges
    // first.
    qint64 ticketCount() override { return m_service->tickets().size(); }

private:
    std::shared_ptr<AgentArtifactTransferService> m_service;
};

class ConfigServiceSettings final : public AgentProjectSettingsRecords {
public:
    explicit ConfigServiceSettings(std::shared_ptr<AgentProjectConfigService> service) : m_service(std::move(service)) {}

    // An empty list here means that no project is kept, so it must not be used to say that the
    // projects are unknown.
    qint64 removeAllExcept(const QList<QUuid>& projectIDs) override { return m_service->removeAllExcept(projectIDs); }

private:
    std::shared_ptr<AgentProjectConfigService> m_service;
};

} // namespace

AgentServiceRecords AgentServiceRecords::backed(const AgentAPIServices& services) const
{
    // Works on a copy that shares the parts already set: the view it is called on stays unchanged,
    // and a preset part wins over the service.
    AgentServiceRecords view = *this;
    if (!view.projects) {
        // The conversion to the base pointer gives both branches of the conditional a common type;
        // shared pointers to two sibling classes have none and would not compile. The parts below
        // need it too.
        view.projects = services.workspaceService ? std::shared_ptr<AgentProjectRecords>(
                                                        std::make_shared<CatalogueProjects>(services.workspaceService))
                                                  : std::make_shared<NoProjects>();
    }
    if (!view.tasks) {
        view.tasks = services.taskService ? std::shared_ptr<AgentTaskRecords>(
                                                std::make_shared<TaskServiceRecords>(services.taskService))
                                          : std::make_shared<NoTasks>();
    }
    if (!view.trash) {
        view.trash = services.fileService
            ? std::shared_ptr<AgentTrashRecords>(std::make_shared<FileServiceTrash>(services.fileService))
            : std::make_shared<NoTrash>();
    }
    if (!view.tickets) {
        view.tickets = services.artifactTransferService
            ? std::shared_ptr<AgentTicketRecords>(
                  std::make_shared<TransferServiceTickets>(services.artifactTransferService))
            : std::make_shared<NoTickets>();
    }
    if (!view.settings) {
        view.settings = services.projectConfigService
            ? std::shared_ptr<AgentProjectSettingsRecords>(
                  std::make_shared<ConfigServiceSettings>(services.projectConfigService))
            : std::make_shared<NoSettings>();
    }
    return view;
}

AgentRetentionStatus AgentServiceRecords::status(const QDateTime& now)
{
    // A catalogue that cannot be read fails the status rather than count nothing.
    const QList<QUuid> projectIDs = projects->projectIDs();
    AgentRetentionStatus status;
    for (const QUuid& project : projectIDs) {
        // Trash of projects the catalogue no longer lists is not counted.
        status.trashItems += trash->trashItemCount(project);
        for (const AgentArtifact& artifact : tasks->artifacts(project)) {
            ++status.artifacts;
            // An expiry equal to `now` counts as expired, and an artifact without one never does.
            // At 12:00, artifacts expiring at 11:00, 12:00 and 13:00 plus one with no expiry give
            // 4 artifacts, 2 of them expired.
            if (artifact.expiresAt && *artifact.expiresAt <= now)
                ++status.expiredArtifacts;
        }
    }
    // nullopt asks for every run, so unlike the artifact total this one is not limited to the
    // listed projects.
    status.taskRuns = tasks->taskRuns(std::nullopt).size();
    // Must come before the count, which would otherwise include expired tickets.
    tickets->purgeExpiredTickets();
    status.downloadTickets = tickets->ticketCount();
    status.projectCount = projectIDs.size();
    return status;
}

qint64 AgentServiceRecords::removeSettingsOfGoneProjects()
{
    std::optional<QList<QUuid>> kept;
    try {
        kept = projects->keptProjectIDs();
    } catch (const std::exception&) {
        // Without a true list of the projects every setting looks orphaned: none is removed.
        return 0;
    }
    // A list is acted on even when empty; only nullopt skips the removal. With A kept and settings
    // stored for A and B, B's are removed.
    return kept ? settings->removeAllExcept(*kept) : 0;
}

QCoro::Task<AgentRetentionResult> AgentServiceRecords::applyRetention(qint64 logRetentionDays,
                                                                      qint64 artifactRetentionDays, QDateTime now)
{
    // The parts are held for the whole pass: the view may be changed meanwhile.
    const std::shared_ptr<AgentTrashRecords> trashPart = trash;
    const std::shared_ptr<AgentTaskRecords> taskPart = tasks;
    // The same `now` goes to the trash purge and to the task retention, so both judge age against
    // one instant however long the first takes.
    const qint64 removedTrash = co_await trashPart->purgeExpiredTrashOffMainThread(now);
    const AgentTaskRecords::Applied applied =
        co_await taskPart->applyRetentionOffMainThread(logRetentionDays, artifactRetentionDays, now);
    const qint64 removedTickets = tickets->purgeExpiredTickets();
    // Settings a phone wrote for projects that have since gone would otherwise stay for good.
    removeSettingsOfGoneProjects();
    // Filled by position, with the tickets ahead of the trash although the trash went first. The
    // number of settings removed is not part of the result.
    co_return AgentRetentionResult{applied.logRetentionDays, applied.artifactRetentionDays, applied.logLinesRemoved,
                                   applied.artifactsRemoved, removedTickets, removedTrash};
}
