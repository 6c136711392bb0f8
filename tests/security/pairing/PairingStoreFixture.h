#pragma once

#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelContext.h"
#include "platform/store/ModelStoreError.h"
#include "security/pairing/AgentPersistence.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A pairing store over a real SQLite file in a temporary folder, with a clock the test sets.
// reopen() drops the store and its container and opens the file again, so a test sees what
// was really written.
struct PairingStoreFixture : ::testing::Test {
    QTemporaryDir dir;
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<AgentPersistence> store;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        open();
    }

    void open()
    {
        container = makeModelContainerAt(dir.filePath(QStringLiteral("store.sqlite")));
        store = std::make_unique<AgentPersistence>(ModelContext(container), [this] { return now; });
    }

    void reopen()
    {
        store.reset();
        container.reset();
        open();
    }

    // A separate context on the same container, to read and plant records directly.
    ModelContext raw() { return ModelContext(container); }

    // Any write from here on fails as a failing disk would.
    void failWrites()
    {
        container->setWriteFaultForTesting([](const QString&) {
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full"));
        });
    }
    void healWrites() { container->setWriteFaultForTesting({}); }

    AgentPairingRequest request(const QString& id, const QString& signingKey, const QDateTime& createdAt,
                                AgentPairingStatus status = AgentPairingStatus::pending) const
    {
        return AgentPairingRequest{id,
                                   QStringLiteral("Pixel of ") + signingKey,
                                   QStringLiteral("android"),
                                   QStringLiteral("2.1.0"),
                                   signingKey,
                                   QStringLiteral("ka-") + signingKey,
                                   QStringLiteral("challenge-") + id,
                                   QStringLiteral("042917"),
                                   status,
                                   createdAt,
                                   createdAt.addSecs(300)};
    }

    // The stored status text of a request, read past the store.
    QString storedStatus(const QString& id)
    {
        const auto record = raw().find<AgentPairingRequestRecord>(id);
        return record ? record->statusRawValue : QStringLiteral("<none>");
    }

    // Plants a record with any status text, as a damaged or older store might hold.
    void plantPairingRecord(const AgentPairingRequest& value, const QString& statusText)
    {
        AgentPairingRequestRecord record = value.toRecord();
        record.statusRawValue = statusText;
        ModelContext context = raw();
        context.insert(record);
        context.save();
    }
};
