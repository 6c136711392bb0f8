/*
 * Prepares a pairing store whose chosen table can't be read, and builds an Agent runtime on top of
 * it. The records are saved through one container, that container is closed, the table's root page
 * is overwritten in the file, and a second container is opened for the runtime. The order matters:
 * the damage has to go into a file that no connection holds open.
 */
#include "support/DamagedStore.h"

#include "agent/AgentRuntimeAssembly.h"
#include "core/store/ModelContainerFactory.h"
#include "projectops/tasks/AgentTaskService.h"
#include "security/pairing/AgentPersistence.h"

#include "support/TestAgentRoot.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sqlite3.h>

void damageStoreTable(const QString& path, const char* table)
{
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &database, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(database, "SELECT rootpage FROM sqlite_schema WHERE name = ?", -1, &statement, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(statement, 1, table, -1, SQLITE_STATIC);
    // No row means no table of that name, so the test stops here, before anything is overwritten.
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    const qint64 page = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(database);
    // A leftover write-ahead log could hold a good copy of the page and hide the damage from
    // readers.
    ASSERT_FALSE(QFile::exists(path + QStringLiteral("-wal"))) << "the store was left with a journal to replay";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // SQLite numbers pages from 1, and pages of 4096 bytes are assumed: root page 5 starts at byte
    // 16384.
    ASSERT_TRUE(file.seek((page - 1) * 4096));
    ASSERT_EQ(file.write(QByteArray(4096, '\xff')), 4096);
}

std::unique_ptr<AgentRuntime> runtimeOverDamagedStore(const QString& path, const char* table, testsupport::TestAgentRoot& root,
                                                      const QList<AgentDevice>& devices,
                                                      const QList<AgentPairingRequest>& requests)
{
    {
        // This scope ends before the damage is done, releasing the container and the store.
        const std::shared_ptr<ModelContainer> container = makeModelContainerAt(path);
        AgentPersistence store(ModelContext(container), root.clock.clock());
        for (const AgentDevice& device : devices)
            store.saveDevice(device);
        for (const AgentPairingRequest& request : requests)
            store.savePairingRequest(request);
    }
    damageStoreTable(path, table);
    // A failed ASSERT returns only from damageStoreTable(), so the failure has to be checked for
    // here.
    if (::testing::Test::HasFatalFailure())
        return nullptr;
    AgentConfiguration configuration = AgentConfiguration::uiTest();
    configuration.port = *root.overrides.port;
    configuration.discoveryPort = *root.overrides.discoveryPort;
    const std::shared_ptr<ModelContainer> container = makeModelContainerAt(path);
    AgentRuntimeDependencies dependencies{container, nullptr, std::make_shared<AgentTaskService>(container)};
    dependencies.lanAddresses = root.overrides.lanAddresses;
    dependencies.keychain = root.overrides.keychain;
    dependencies.clock = root.overrides.clock;
    return makeAgentRuntime(configuration, std::move(dependencies));
}
