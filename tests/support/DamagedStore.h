#pragma once

#include "agent/AgentRuntime.h"
#include "security/devices/AgentDevice.h"
#include "security/pairing/AgentPairingRequest.h"

#include <QList>
#include <QString>

#include <memory>

namespace testsupport {
class TestAgentRoot;
}

// How a store refuses what a test asks of it: a table damaged on disk (damageStoreTable()), or
// a save the disk refuses (setRecordsUnwritable()).
enum class StoreRefusal { damagedTable, refusedWrite };

// Overwrites the root page of a table in the closed store file with bytes no page holds, as a
// bad sector or a broken write would leave it. Fails the calling test (a fatal gtest failure)
// when the table is not there or the store still has a journal to replay.
void damageStoreTable(const QString& path, const char* table);

// The Agent's runtime as its composition root assembles it (not started; ports, keychain, LAN
// addresses and clock from `root`) over a store file at `path` that holds `devices` and
// `requests`, saved through the pairing store before the root page of `table` is overwritten.
// Null, with the test failed, when the store could not be made so.
std::unique_ptr<AgentRuntime> runtimeOverDamagedStore(const QString& path, const char* table, testsupport::TestAgentRoot& root,
                                                      const QList<AgentDevice>& devices,
                                                      const QList<AgentPairingRequest>& requests);
