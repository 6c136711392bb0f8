/*
 * Drives the SQLite-backed repository against a real file in a temporary folder and checks it from
 * two sides. Calls go in through the repository, while a second context on the same container
 * reads or writes the stored records directly, so a test can see rows that the listings hide or
 * plant values the repository did not write. Both sides share one container, which is also where
 * the write fault is installed. Each test gets a fresh fixture, so no records carry over from one
 * to the next.
 */
#include "CatalogueTestValues.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelStoreError.h"
#include "workspace/store/CodexProjectRecord.h"
#include "workspace/store/CodexSessionRecord.h"
#include "workspace/store/SqlWorkspaceRepository.h"
#include "workspace/store/WorkspaceRootRecord.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// What only the store-backed repository shows: records that stay stored while they are not
// listed, stored text read back, a restart, and a failing disk.

namespace {

using catalogue_test::at;

// Member order matters here: each initializer uses the members above it, and destruction runs in
// reverse, so the contexts and the container reference go before the temporary folder is removed.
class SqlWorkspaceRepositoryTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("store.sqlite"));
    std::shared_ptr<ModelContainer> container = makeModelContainerAt(file);
    // The fixed clock returns at(999), far from the minutes used in the sample values, so a field
    // stamped with the current time would differ visibly from the saved one.
    SqlWorkspaceRepository repository{ModelContext(container), [] { return at(999); }};
    // Another holder's context on the same store, to look at the records themselves.
    ModelContext records{container};

    // The explicit length 11 counts the leading zero byte, the 0x01 byte and the nine characters
    // of " bookmark". Without it the array would end at the zero byte and be empty, and binary
    // bookmarks would go untested.
    const WorkspaceRoot root{QUuid::createUuid(), QStringLiteral("/w"), QStringLiteral("w"), true,
                             QByteArray("\x00\x01 bookmark", 11), at(1), at(2)};
    const CodexProject project{QUuid::createUuid(), root.id, QStringLiteral("/w/p"), QStringLiteral("p"), true, at(5), at(3)};
    // Each call makes a new id, so two calls with the same minute give two different sessions;
    // keep the result in a variable when it is compared later. session(10) is last active at(10)
    // and its takeover expires at(19).
    CodexSession session(int minute)
    {
        return CodexSession{QUuid::createUuid(), project.id, QStringLiteral("codex-%1").arg(minute),
                            QStringLiteral("t"), CodexSessionState::Live, QStringLiteral("/c/%1.jsonl").arg(minute),
                            QStringLiteral("gpt-5"), QStringLiteral("high"), QStringLiteral("phone"), at(minute + 9),
                            at(minute), at(minute)};
    }
};

TEST_F(SqlWorkspaceRepositoryTest, StoredStateTextReadsBackOnlyWhenExact)
{
    const struct {
        const char* name;
        QString stored;
        CodexSessionState expected;
    } cases[] = {
        {"exact", QStringLiteral("readOnly"), CodexSessionState::ReadOnly},
        {"other letter case", QStringLiteral("ReadOnly"), CodexSessionState::Unavailable},
        {"surrounding space", QStringLiteral("live "), CodexSessionState::Unavailable},
        {"empty", QString(), CodexSessionState::Unavailable},
        {"unknown", QStringLiteral("archived"), CodexSessionState::Unavailable},
    };
    for (const auto& c : cases) {
        CodexSessionRecord record(session(1));
        // The text is replaced on the record itself because a CodexSession can carry only enum
        // values. The rest of the record still comes from a live session, which is why it stays
        // listed whatever the text says.
        record.stateRawValue = c.stored;
        records.perform([&] { records.insert(record); });
        const QList<CodexSession> listed = repository.fetchSessions();
        ASSERT_EQ(listed.size(), 1) << c.name << ": an unknown state is still listed while available";
        EXPECT_EQ(listed.front().state, c.expected) << c.name;
        // Removing the record keeps the next round at one listed session, as the size check
        // expects.
        records.perform([&] { records.remove(record); });
    }
}

TEST_F(SqlWorkspaceRepositoryTest, DeactivatingKeepsTheProjectAndItsSessionsStoredAsUnavailable)
{
    const CodexSession first = session(10);
    const CodexSession second = session(20);
    repository.saveProject(project);
    repository.saveSession(first);
    repository.saveSession(second);

    repository.deactivateProject(project.id);

    const auto storedProject = records.find<CodexProjectRecord>(project.id);
    ASSERT_TRUE(storedProject);
    EXPECT_FALSE(storedProject->isActive);
    // Retiring does not count as activity in the store: the time stays at(5) and is not replaced
    // by the clock's at(999).
    EXPECT_EQ(storedProject->lastActivityAt, project.lastActivityAt);
    for (const CodexSession& s : {first, second}) {
        const auto stored = records.find<CodexSessionRecord>(s.id);
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->isAvailable);
        EXPECT_EQ(stored->stateRawValue, QStringLiteral("unavailable"));
        CodexSession expected = s;
        expected.state = CodexSessionState::Unavailable;
        EXPECT_EQ(stored->value(), expected) << "model choice and takeover stay";
    }
    EXPECT_TRUE(repository.fetchProjects().isEmpty());
    EXPECT_TRUE(repository.fetchSessions().isEmpty());

    // Deleting the root finally takes the retired records with it.
    repository.saveWorkspaceRoot(root);
    // The project was saved before its root existed and is tied to it only by root.id, so the
    // deletion has to find retired rows through that id.
    repository.deleteWorkspaceRoot(root.id);
    EXPECT_EQ(records.fetchCount<WorkspaceRootRecord>(), 0);
    EXPECT_EQ(records.fetchCount<CodexProjectRecord>(), 0);
    EXPECT_EQ(records.fetchCount<CodexSessionRecord>(), 0);
}

TEST_F(SqlWorkspaceRepositoryTest, TheCatalogueSurvivesARestartFieldForField)
{
    WorkspaceRoot bare = root;
    bare.id = QUuid::createUuid();
    bare.path = QStringLiteral("/bare");
    bare.bookmarkData.reset();
    bare.lastScannedAt.reset();
    CodexSession plain = session(30);
    plain.modelID.reset();
    plain.modelLevelID = QString();
    plain.takeoverByDeviceID.reset();
    plain.takeoverExpiresAt.reset();

    repository.saveWorkspaceRoot(root);
    repository.saveWorkspaceRoot(bare);
    repository.saveProject(project);
    repository.saveSession(session(40));
    repository.saveSession(plain);
    // Both roots share one creation time, so the lists read before the restart serve as the
    // expectation, which also requires the order of the tie to be the same afterwards.
    const QList<WorkspaceRoot> roots = repository.fetchWorkspaceRoots();
    const QList<CodexSession> sessions = repository.fetchSessions();

    // From here on records belongs to a container opened again from the file, so the reopened
    // repository must get its values from what was written there.
    records = ModelContext(makeModelContainerAt(file));
    // This drops the fixture's own reference and leaves container null; code added below must go
    // through records.container().
    container.reset();
    SqlWorkspaceRepository reopened{ModelContext(records.container())};
    EXPECT_EQ(reopened.fetchWorkspaceRoots(), roots);
    EXPECT_EQ(reopened.fetchProjects(), QList<CodexProject>{project});
    EXPECT_EQ(reopened.fetchSessions(), sessions);
    ASSERT_EQ(sessions.size(), 2);
    // Newest activity comes first, so the session of minute 30 follows the one of minute 40 and is
    // the last entry.
    EXPECT_EQ(sessions.back(), plain) << "an empty model level stays empty text, not absent";
}

TEST_F(SqlWorkspaceRepositoryTest, AFailedSaveKeepsNothingOfTheOperation)
{
    repository.saveProject(project);
    const CodexSession kept = session(10);
    repository.saveSession(kept);

    // The fault throws for session records alone, so writing the project record passes and
    // deactivateProject fails partway, which is the case that needs undoing.
    container->setWriteFaultForTesting([](const QString& recordType) {
        if (recordType == QStringLiteral("CodexSessionRecord"))
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full"));
    });
    EXPECT_THROW(repository.deactivateProject(project.id), ModelStoreError);
    EXPECT_THROW(repository.saveSession(session(20)), ModelStoreError);
    container->setWriteFaultForTesting(nullptr);

    // The project was not half retired, and the failed session does not ride along later.
    EXPECT_EQ(repository.fetchProjects(), QList<CodexProject>{project});
    // A successful save through the same repository is needed here: it would write out a session
    // still pending from the failed call, and the listing below would then show two.
    repository.saveWorkspaceRoot(root);
    EXPECT_EQ(repository.fetchSessions(), QList<CodexSession>{kept});
}

// The roots list is read from memory between saves; every change of the roots table, through
// this repository, another holder's context or a pending change of its own, shows at once.
TEST_F(SqlWorkspaceRepositoryTest, TheRootsListShowsEveryChangeMadeThroughTheStore)
{
    // Reading the empty list first matters, since a list remembered from this call must not be
    // returned after the save.
    EXPECT_TRUE(repository.fetchWorkspaceRoots().isEmpty());
    repository.saveWorkspaceRoot(root);
    EXPECT_EQ(repository.fetchWorkspaceRoots(), QList<WorkspaceRoot>{root});
    EXPECT_EQ(repository.fetchWorkspaceRoots(), QList<WorkspaceRoot>{root});

    WorkspaceRoot renamed = root;
    renamed.name = QStringLiteral("renamed");
    // The record has the id of the stored root, so inserting it replaces that root instead of
    // adding a second one.
    records.perform([&] { records.insert(WorkspaceRootRecord(renamed)); });
    EXPECT_EQ(repository.fetchWorkspaceRoots(), QList<WorkspaceRoot>{renamed});

    WorkspaceRoot pending = root;
    pending.isEnabled = false;
    // Inserted outside perform, this change is still uncommitted, yet the repository's own listing
    // has to include it.
    repository.context().insert(WorkspaceRootRecord(pending));
    EXPECT_EQ(repository.fetchWorkspaceRoots(), QList<WorkspaceRoot>{pending});
    repository.context().rollback();
    // Rolling back returns to the last committed state, the name written through the other
    // context, and not to the root this repository saved itself.
    EXPECT_EQ(repository.fetchWorkspaceRoots(), QList<WorkspaceRoot>{renamed});

    records.perform([&] { records.remove(WorkspaceRootRecord(renamed)); });
    EXPECT_TRUE(repository.fetchWorkspaceRoots().isEmpty());
}

} // namespace
