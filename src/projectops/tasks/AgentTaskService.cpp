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
    m_artifactCollector.setMaxThreadCount(1);
    m_state = m_storage->load();
}

AgentTaskService::AgentTaskService(std::optional<QString> fileURL, QObject* parent)
    : QObject(parent), m_fileURL(fileURL ? std::move(fileURL) : defaultFileURL()),
      m_storage(std::make_unique<AgentTaskStateFile>(m_fileURL, m_logger))
{
    m_artifactCollector.setMaxThreadCount(1);
    m_state = m_storage->load();
}

AgentTaskService::~AgentTaskService()
{
    // Output still waiting for its batch is written before the service goes.
    if (m_outputSaveTimer && m_outputSaveTimer->isActive())
        saveOutput();
}

std::optional<QString> AgentTaskService::defaultFileURL()
{
    return AgentTaskStateFile::defaultPath();
}

void AgentTaskService::save()
{
    // A whole save takes the waiting output along.
    if (m_outputSaveTimer)
        m_outputSaveTimer->stop();
    m_storage->save(m_state);
}

void AgentTaskService::scheduleOutputSave()
{
    if (!m_outputSaveTimer) {
        m_outputSaveTimer = std::make_unique<QTimer>();
        m_outputSaveTimer->setSingleShot(true);
        m_outputSaveTimer->setInterval(outputSaveInterval);
        connect(m_outputSaveTimer.get(), &QTimer::timeout, this, [this] { saveOutput(); });
    }
    if (!m_outputSaveTimer->isActive())
        m_outputSaveTimer->start();
}

void AgentTaskService::saveOutput()
{
    m_storage->saveOutput(m_state);
}

AgentRealtimeHub* AgentTaskService::realtimeHub() const
{
    return m_realtimeHub.data();
}

void AgentTaskService::setRealtimeHub(AgentRealtimeHub* hub)
{
    m_realtimeHub = hub;
}
