#include "core/store/ModelContainerFactory.h"

#include "core/store/ModelContainerError.h"
#include "platform/files/AppDataLocation.h"
#include "platform/logging/AppLogger.h"
#include "platform/store/ModelStoreError.h"

namespace {

// How many of the problems a damaged store shows are named in the log.
constexpr int reportedProblems = 10;

// A store file that SQLite finds damaged is said so at once, with what was found. It is still
// opened and used: what can be read is served, and nothing of the user's is removed.
void checkStoreFile(ModelContainer& container)
{
    const QStringList report = container.quickCheck(reportedProblems);
    if (report == QStringList{QStringLiteral("ok")})
        return;
    AppLogger(QStringLiteral("Storage"))
        .error("store.quick-check.failed",
               {{"problems", report.size()}, {"found", report.join(QStringLiteral("; "))}});
}

std::shared_ptr<ModelContainer> build(bool inMemory, const QString& filePath)
{
    std::shared_ptr<ModelContainer> container;
    try {
        container = inMemory ? ModelContainer::inMemory(agentModelSchema())
                             : ModelContainer::open(agentModelSchema(), filePath);
    } catch (const ModelStoreError& error) {
        throw ModelContainerError(error.message() + QLatin1Char(' ') + error.detail());
    }
    if (!inMemory)
        checkStoreFile(*container);
    return container;
}

} // namespace

const ModelSchema& agentModelSchema()
{
    static const ModelSchema schema{1, 0, 0,
                                    {
                                        QStringLiteral("MacProjectRecord"),
                                        QStringLiteral("AndroidProjectRecord"),
                                        QStringLiteral("WebProjectRecord"),
                                        QStringLiteral("WorkspaceRootRecord"),
                                        QStringLiteral("CodexProjectRecord"),
                                        QStringLiteral("CodexSessionRecord"),
                                        QStringLiteral("AgentSessionMessageRecord"),
                                        QStringLiteral("AgentEventSequenceRecord"),
                                        QStringLiteral("AgentRealtimeEventRecord"),
                                        QStringLiteral("AgentEnvelopeReplayRecord"),
                                        QStringLiteral("AgentTaskDefinitionRecord"),
                                        QStringLiteral("AgentTaskRunRecord"),
                                        QStringLiteral("AgentTaskLogRecord"),
                                        QStringLiteral("AgentQuickReplyRecord"),
                                        QStringLiteral("AgentProjectConfigRecord"),
                                        QStringLiteral("AgentTrashRecord"),
                                        QStringLiteral("AgentDiagnosticRecord"),
                                        QStringLiteral("AgentSettingRecord"),
                                        QStringLiteral("AgentPairingRequestRecord"),
                                        QStringLiteral("AgentDeviceRecord"),
                                    }};
    return schema;
}

std::shared_ptr<ModelContainer> makeModelContainer(bool inMemory)
{
    return build(inMemory, inMemory ? QString() : AppDataLocation::filePath(QStringLiteral("store.sqlite")));
}

std::shared_ptr<ModelContainer> makeModelContainerAt(const QString& filePath)
{
    if (filePath.isEmpty())
        throw ModelContainerError(QStringLiteral("no store file given"));
    return build(false, filePath);
}

std::shared_ptr<ModelContainer> sharedModelContainer()
{
    // A function-local static is initialised exactly once even when several threads arrive at
    // the same time; when building throws, the next call tries again.
    static const std::shared_ptr<ModelContainer> container = makeModelContainer(false);
    return container;
}
