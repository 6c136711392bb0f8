#include "projectops/tasks/AgentTaskService.h"

#include "platform/process/GroupedProcess.h"
#include "projectops/tasks/records/AgentTaskRecordStore.h"
#include "projectops/tasks/records/AgentTaskStateFile.h"
#include "transport/realtime/AgentRealtimeHub.h"

#include <QTimer>

AgentTaskService::AgentTaskService(std::shared_ptr<ModelContainer> modelContainer, QObject* parent)
    : QObject(parent), m_storeBacked(true),
      m_storage(std::make_unique<AgentTaskRecordStore>(std::move(modelContainer), m_logger))
{
    m_state = m_storage->load();
}

AgentTaskService::AgentTaskService(std::optional<QString> fileURL, QObject* parent)
    : QObject(parent), m_fileURL(fileURL ? std::move(fileURL) : defaultFileURL()),
      m_storage(std::make_unique<AgentTaskStateFile>(m_fileURL, m_logger))
{
    m_state = m_storage->load();
}

AgentTaskService::~AgentTaskService() = default;

std::optional<QString> AgentTaskService::defaultFileURL()
{
    return AgentTaskStateFile::defaultPath();
}

void AgentTaskService::save()
{
    m_storage->save(m_state);
}

AgentRealtimeHub* AgentTaskService::realtimeHub() const
{
    return m_realtimeHub.data();
}

void AgentTaskService::setRealtimeHub(AgentRealtimeHub* hub)
{
    m_realtimeHub = hub;
}
