/*
 * Checks that two repositories behind one interface give the agreed listings after the same calls.
 * For each parameter the table test builds a new repository, runs a case's calls on it, picks the
 * expectation for that kind and compares the listings, order included. Values come from small
 * builders with numbered ids and minute-based times, so expected results can be written down
 * exactly, and a fixed clock makes stamped times predictable. Two further tests look at what the
 * listings cannot show: the value returned by a save, and an inactive project still held in
 * memory.
 */
#include "CatalogueTestValues.h"
#include "core/store/ModelContainerFactory.h"
#include "workspace/store/InMemoryWorkspaceRepository.h"
#include "workspace/store/SqlWorkspaceRepository.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// One table of cases run against both repositories. Each case acts through the interface and
// then compares the three listings, field by field, with what the store-backed repository must
// list; where the in-memory one lists something else by design, the case says so in its own
// column.

// Named for this file, so that its helpers stay its own when files are compiled together.
namespace workspace_repository_test {

using catalogue_test::at;
using catalogue_test::uuid;

// Later than every time in the sample values, the largest being at(900), so a stamped field cannot
// be mistaken for one that was left alone.
const QDateTime now = at(1000);

// The last scan is set one minute after creation: root(1, "/w/a", 20) is created at(20) and
// scanned at(21).
WorkspaceRoot root(int n, const QString& path, int createdMinute)
{
    return WorkspaceRoot{uuid(n), path, QStringLiteral("root %1").arg(n), true,
                         QByteArray("bookmark ") + QByteArray::number(n), at(createdMinute), at(createdMinute + 1)};
}

// Without a path the project gets one built from its number, such as /w/p11 for 11. Passing a path
// lets two ids share a folder.
CodexProject project(int n, int rootN, int activityMinute, const QString& path = {})
{
    return CodexProject{uuid(n), uuid(rootN), path.isEmpty() ? QStringLiteral("/w/p%1").arg(n) : path,
                        QStringLiteral("p%1").arg(n), true, at(activityMinute), at(0)};
}

// The takeover expires ten minutes after the last activity, so session(21, 11, 100) is active
// at(100) and taken over until at(110). Every optional field is filled, so an update that clears
// one shows up.
CodexSession session(int n, int projectN, int activityMinute, CodexSessionState state = CodexSessionState::Restorable)
{
    return CodexSession{uuid(n),
                        uuid(projectN),
                        QStringLiteral("codex-%1").arg(n),
                        QStringLiteral("session %1").arg(n),
                        state,
                        QStringLiteral("/codex/sessions/%1.jsonl").arg(n),
                        QStringLiteral("gpt-5"),
                        QStringLiteral("medium"),
                        QStringLiteral("device-%1").arg(n),
                        at(activityMinute + 10),
                        at(activityMinute),
                        at(0)};
}

// "café" composed and decomposed: the same folder to the user.
const QString cafeComposed = QStringLiteral("/w/caf\u00e9");
// QString compares code units, so this string of eight units is not equal to the composed one of
// seven. A repository treats them as one folder only if it compares paths in a normalized form.
const QString cafeDecomposed = QStringLiteral("/w/cafe\u0301");

// The lists are compared as sequences, so an expectation states the order as well as the contents.
struct Listing {
    QList<WorkspaceRoot> roots;
    QList<CodexProject> projects;
    QList<CodexSession> sessions;
};

// When the last column is std::nullopt, both repositories must produce the same listing. An empty
// Listing there is different: it demands that memory lists nothing.
struct RepositoryCase {
    const char* name;
    std::function<void(WorkspaceRepository&)> act;
    Listing expected;
    // Where the in-memory repository lists something else by design.
    std::optional<Listing> expectedInMemory;
};

// Works on a copy, so the value passed in stays usable for other expectations. Callers must name
// T, because it cannot be deduced from a lambda passed as a std::function.
template <class T>
T with(T value, const std::function<void(T&)>& change)
{
    change(value);
    return value;
}

const WorkspaceRoot rootA = root(1, QStringLiteral("/w/a"), 20);
const WorkspaceRoot rootB = root(2, QStringLiteral("/w/b"), 10);
// Objects at namespace scope in one file are initialized in order of definition, so this must stay
// below cafeComposed.
const WorkspaceRoot rootCafe = root(3, cafeComposed, 30);

// The lambdas that use the local values capture them by copy, because they run after this function
// has returned; capturing by reference would leave them dangling.
QList<RepositoryCase> repositoryCases()
{
    const WorkspaceRoot cafeAgain = with<WorkspaceRoot>(root(4, cafeDecomposed, 40), [](WorkspaceRoot& r) {
        r.name = QStringLiteral("renamed");
        r.isEnabled = false;
        r.bookmarkData.reset();
        r.lastScannedAt.reset();
    });
    // The merge the store must produce from rootCafe and cafeAgain. Id 3, the composed path,
    // createdAt and the bookmark stay, while name, enabled flag and scan time come from the new
    // value. An absent bookmark therefore keeps the old one, but an absent scan time clears it.
    const WorkspaceRoot cafeKept = with<WorkspaceRoot>(rootCafe, [](WorkspaceRoot& r) {
        r.name = QStringLiteral("renamed");
        r.isEnabled = false;
        r.lastScannedAt.reset();
    });
    const WorkspaceRoot cafeNewBookmark =
        with<WorkspaceRoot>(cafeAgain, [](WorkspaceRoot& r) { r.bookmarkData = QByteArray("fresh"); });
    const WorkspaceRoot rootAMoved =
        with<WorkspaceRoot>(rootA, [](WorkspaceRoot& r) { r.path = QStringLiteral("/w/moved"); });
    const WorkspaceRoot rootARenamed =
        with<WorkspaceRoot>(rootA, [](WorkspaceRoot& r) { r.name = QStringLiteral("again"); });

    const CodexProject p1 = project(11, 1, 100);
    const CodexProject p2 = project(12, 1, 300);
    const CodexProject p3 = project(13, 2, 200);
    const CodexProject p1Renamed = with<CodexProject>(p1, [](CodexProject& p) { p.name = QStringLiteral("new"); });
    // Its activity of 50 is below p1's 100, so it sorts after p1 where both are listed.
    const CodexProject samePathAsP1 = project(14, 1, 50, p1.canonicalPath);
    // With activity 900 it would head the list if inactive projects were not filtered out.
    const CodexProject inactive = with<CodexProject>(project(15, 1, 900), [](CodexProject& p) { p.isActive = false; });

    const CodexSession s1 = session(21, 11, 100);
    const CodexSession s2 = session(22, 12, 300);
    const CodexSession s3 = session(23, 13, 200);
    const CodexSession s1Again = with<CodexSession>(s1, [](CodexSession& s) { s.title = QStringLiteral("second"); });
    const CodexSession tiedWithS1 = session(24, 11, 100);
    const CodexSession unavailable = session(25, 11, 400, CodexSessionState::Unavailable);
    // Project 99 is not saved in any case, so this session refers to a project the repository does
    // not know.
    const CodexSession orphan = session(26, 99, 100);

    return {
        {"an empty repository lists nothing", [](WorkspaceRepository&) {}, {}, std::nullopt},
        {"roots are listed oldest first in the store and in insertion order in memory",
         [](WorkspaceRepository& r) {
             // rootA was created at(20) and rootB at(10), so saving A first makes creation order
             // and insertion order differ.
             r.saveWorkspaceRoot(rootA);
             r.saveWorkspaceRoot(rootB);
         },
         {{rootB, rootA}, {}, {}},
         Listing{{rootA, rootB}, {}, {}}},
        {"a root saved again by an equivalent path keeps the stored id, createdAt and bookmark",
         [=](WorkspaceRepository& r) {
             r.saveWorkspaceRoot(rootCafe);
             r.saveWorkspaceRoot(cafeAgain);
         },
         {{cafeKept}, {}, {}},
         Listing{{cafeAgain}, {}, {}}},
        {"a bookmark in the value replaces the stored one",
         [=](WorkspaceRepository& r) {
             r.saveWorkspaceRoot(rootCafe);
             r.saveWorkspaceRoot(cafeNewBookmark);
         },
         {{with<WorkspaceRoot>(cafeKept, [](WorkspaceRoot& x) { x.bookmarkData = QByteArray("fresh"); })}, {}, {}},
         Listing{{cafeNewBookmark}, {}, {}}},
        {"a root saved with its id under a new path moves in the store and doubles in memory",
         [=](WorkspaceRepository& r) {
             // The id is the same and the path is not. The store matches the id and updates one
             // record; in memory a root is replaced by path, so both entries remain.
             r.saveWorkspaceRoot(rootA);
             r.saveWorkspaceRoot(rootAMoved);
         },
         {{rootAMoved}, {}, {}},
         Listing{{rootA, rootAMoved}, {}, {}}},
        {"a root saved again moves to the end in memory",
         [=](WorkspaceRepository& r) {
             // Both columns hold the same list for different reasons: the store sorts by creation,
             // 10 before 20, while memory drops the old entry and appends the new one.
             r.saveWorkspaceRoot(rootA);
             r.saveWorkspaceRoot(rootB);
             r.saveWorkspaceRoot(rootARenamed);
         },
         {{rootB, rootARenamed}, {}, {}},
         Listing{{rootB, rootARenamed}, {}, {}}},
        {"deleting a root takes its projects, active or not, and all their sessions",
         [=](WorkspaceRepository& r) {
             r.saveWorkspaceRoot(rootA);
             r.saveWorkspaceRoot(rootB);
             for (const CodexProject& p : {p1, p2, p3})
                 r.saveProject(p);
             for (const CodexSession& s : {s1, s2, s3})
                 r.saveSession(s);
             // Retiring p2 before the deletion makes the deletion reach records that are no longer
             // listed; if s2 survived, it could reappear below.
             r.deactivateProject(p2.id);
             r.deleteWorkspaceRoot(rootA.id);
             // Nothing of the deleted root comes back when its project is listed again.
             r.saveProject(p2);
         },
         {{rootB}, {p2, p3}, {s3}},
         std::nullopt},
        {"deleting an unknown root changes nothing",
         [=](WorkspaceRepository& r) {
             r.saveWorkspaceRoot(rootA);
             r.saveProject(p1);
             r.saveSession(s1);
             r.deleteWorkspaceRoot(uuid(77));
         },
         {{rootA}, {p1}, {s1}},
         std::nullopt},
        {"projects: only active ones, newest activity first",
         [=](WorkspaceRepository& r) {
             for (const CodexProject& p : {p1, p2, p3, inactive})
                 r.saveProject(p);
         },
         {{}, {p2, p3, p1}, {}},
         std::nullopt},
        {"a project saved again by id updates it; another id on the same path stays beside it in the store",
         [=](WorkspaceRepository& r) {
             // The store keys projects by id, so p1Renamed replaces p1 and id 14 is added. Memory
             // replaces by path, and as all three share /w/p11, the last one saved is left.
             r.saveProject(p1);
             r.saveProject(p1Renamed);
             r.saveProject(samePathAsP1);
         },
         {{}, {p1Renamed, samePathAsP1}, {}},
         Listing{{}, {samePathAsP1}, {}}},
        {"deactivating a project retires it and its sessions",
         [=](WorkspaceRepository& r) {
             r.saveProject(p1);
             r.saveProject(p2);
             for (const CodexSession& s : {s1, tiedWithS1, s2})
                 r.saveSession(s);
             r.deactivateProject(p1.id);
         },
         {{}, {p2}, {s2}},
         std::nullopt},
        {"deactivating an unknown project removes its sessions only in memory",
         [=](WorkspaceRepository& r) {
             // With no project record to retire, the store leaves the session untouched, whereas
             // memory drops sessions by project id without needing the project.
             r.saveSession(orphan);
             r.deactivateProject(orphan.projectID);
         },
         {{}, {}, {orphan}},
         Listing{{}, {}, {}}},
        {"sessions: newest activity first",
         [=](WorkspaceRepository& r) {
             for (const CodexSession& s : {s1, s2, s3})
                 r.saveSession(s);
         },
         {{}, {}, {s2, s3, s1}},
         std::nullopt},
        {"equal activity keeps list order in memory",
         [=](WorkspaceRepository& r) {
             // Both tied sessions are active at(100), and the one with the higher id is saved
             // first, so a sort by ascending id would fail this case.
             r.saveSession(tiedWithS1);
             r.saveSession(s2);
             r.saveSession(s1);
         },
         {{}, {}, {s2, tiedWithS1, s1}},
         std::nullopt},
        {"a session saved as unavailable is listed by the store and hidden in memory",
         [=](WorkspaceRepository& r) { r.saveSession(unavailable); },
         {{}, {}, {unavailable}},
         Listing{{}, {}, {}}},
        {"the same session saved twice is one record in the store and two entries in memory",
         [=](WorkspaceRepository& r) {
             // Equal ids update a single record in the store. Memory appends, and since both
             // entries are active at(100), they stay in the order they were saved.
             r.saveSession(s1);
             r.saveSession(s1Again);
         },
         {{}, {}, {s1Again}},
         Listing{{}, {}, {s1, s1Again}}},
        {"a session saved again after its project was deactivated is listed again",
         [=](WorkspaceRepository& r) {
             r.saveProject(p1);
             r.saveSession(s1);
             r.deactivateProject(p1.id);
             // The project stays retired and the project listing is empty, so a session's listing
             // depends on its own record and not on an active project.
             r.saveSession(s1Again);
         },
         {{}, {}, {s1Again}},
         std::nullopt},
        {"an update with only a state clears the takeover and stamps now",
         [=](WorkspaceRepository& r) {
             r.saveSession(s1);
             // std::nullopt has two meanings in this call: for the provider session id, state,
             // model and model level it keeps the stored value, but for the two takeover arguments
             // it clears the field.
             r.updateSession(s1.id, std::nullopt, CodexSessionState::Live, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt);
         },
         {{},
          {},
          {with<CodexSession>(s1,
                              [](CodexSession& s) {
                                  s.state = CodexSessionState::Live;
                                  s.takeoverByDeviceID.reset();
                                  s.takeoverExpiresAt.reset();
                                  s.lastActivityAt = now;
                              })}},
         std::nullopt},
        {"an update writes every given field and keeps the rest",
         [=](WorkspaceRepository& r) {
             r.saveSession(s1);
             // The empty model id is a given value and is written as empty text; only std::nullopt
             // leaves the model as it was.
             r.updateSession(s1.id, QStringLiteral("thread-9"), std::nullopt, QStringLiteral(""),
                             QStringLiteral("high"), QStringLiteral("phone"), at(500));
         },
         {{},
          {},
          {with<CodexSession>(s1,
                              [](CodexSession& s) {
                                  s.providerSessionID = QStringLiteral("thread-9");
                                  s.modelID = QStringLiteral("");
                                  s.modelLevelID = QStringLiteral("high");
                                  s.takeoverByDeviceID = QStringLiteral("phone");
                                  s.takeoverExpiresAt = at(500);
                                  s.lastActivityAt = now;
                              })}},
         std::nullopt},
        {"an update of an unknown session changes nothing",
         [=](WorkspaceRepository& r) {
             r.saveSession(s1);
             r.updateSession(uuid(77), QStringLiteral("x"), CodexSessionState::Failed, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt);
         },
         {{}, {}, {s1}},
         std::nullopt},
        {"an update to unavailable stays listed in the store and leaves the list in memory",
         [=](WorkspaceRepository& r) {
             r.saveSession(s1);
             // The takeover is passed in again because leaving it out would clear it, and this
             // case expects just the state and activity time to change.
             r.updateSession(s1.id, std::nullopt, CodexSessionState::Unavailable, std::nullopt, std::nullopt,
                             s1.takeoverByDeviceID, s1.takeoverExpiresAt);
         },
         {{},
          {},
          {with<CodexSession>(s1,
                              [](CodexSession& s) {
                                  s.state = CodexSessionState::Unavailable;
                                  s.lastActivityAt = now;
                              })}},
         Listing{{}, {}, {}}},
    };
}

// A repository under test with whatever it needs kept alive (a store in a temporary folder).
struct Harness {
    // Must stay declared before repository: members are destroyed in reverse order, so the
    // repository goes first and the folder holding its file afterwards. It is null for the
    // in-memory repository, which needs no folder.
    std::shared_ptr<void> keepAlive;
    std::unique_ptr<WorkspaceRepository> repository;
};

// One test parameter. The flag selects which expectation applies, and the factory takes the clock
// so that the test controls the stamped times.
struct Implementation {
    const char* name;
    bool isInMemory;
    std::function<Harness(WorkspaceRepository::Clock clock)> make;
};

// GoogleTest finds this function through the namespace of Implementation, so it has to stay beside
// the type; failures then show the name instead of raw bytes.
void PrintTo(const Implementation& implementation, std::ostream* out)
{
    *out << implementation.name;
}

class WorkspaceRepositoryTest : public ::testing::TestWithParam<Implementation> {
protected:
    Harness make() { return GetParam().make([] { return now; }); }
};

// Uses EXPECT so that a mismatch in one list still lets the other two be compared. The name is the
// only hint to which row of the table failed.
void expectListing(WorkspaceRepository& repository, const Listing& expected, const char* name)
{
    EXPECT_EQ(repository.fetchWorkspaceRoots(), expected.roots) << name;
    EXPECT_EQ(repository.fetchProjects(), expected.projects) << name;
    EXPECT_EQ(repository.fetchSessions(), expected.sessions) << name;
}

TEST_P(WorkspaceRepositoryTest, CasesTable)
{
    for (const RepositoryCase& c : repositoryCases()) {
        // A new repository for each row keeps rows independent, which matters because they reuse
        // the same ids and paths.
        Harness harness = make();
        c.act(*harness.repository);
        const Listing& expected =
            GetParam().isInMemory && c.expectedInMemory ? *c.expectedInMemory : c.expected;
        expectListing(*harness.repository, expected, c.name);
    }
}

TEST_P(WorkspaceRepositoryTest, ARootSavedTwiceByPathReturnsAndKeepsTheStoredId)
{
    Harness harness = make();
    WorkspaceRepository& repository = *harness.repository;
    WorkspaceRoot first = rootCafe;
    // With no bookmark stored at first, the later check proves that the second save's bookmark is
    // taken over.
    first.bookmarkData.reset();
    EXPECT_EQ(repository.saveWorkspaceRoot(first), first);

    WorkspaceRoot again = root(9, cafeDecomposed, 99);
    const WorkspaceRoot stored = repository.saveWorkspaceRoot(again);
    // Memory takes the new value whole, so the old id is gone. The store answers with the merged
    // record, and callers must go on with the returned id, since the one they passed in is not
    // found.
    if (GetParam().isInMemory) {
        EXPECT_EQ(stored, again);
        EXPECT_EQ(repository.workspaceRoot(again.id), again);
        EXPECT_FALSE(repository.workspaceRoot(first.id));
    } else {
        EXPECT_EQ(stored.id, first.id);
        EXPECT_EQ(stored.createdAt, first.createdAt);
        // The composed spelling saved first is kept, although the second save used the decomposed
        // one.
        EXPECT_EQ(stored.path, first.path);
        EXPECT_EQ(stored.bookmarkData, again.bookmarkData);
        EXPECT_EQ(repository.workspaceRoot(first.id), stored);
        EXPECT_FALSE(repository.workspaceRoot(again.id));
    }
    EXPECT_EQ(repository.fetchWorkspaceRoots(), QList<WorkspaceRoot>{stored});
    EXPECT_FALSE(repository.workspaceRoot(uuid(77)));
}

// Reads the list of the concrete class, because fetchProjects leaves out inactive entries. The
// project keeps its place at index 0 while its activity moves from at(100) to at(1000).
TEST(InMemoryWorkspaceRepositoryTest, DeactivatingAProjectStampsItWithNowAndKeepsItInTheList)
{
    InMemoryWorkspaceRepository memory([] { return now; });
    memory.saveProject(project(11, 1, 100));
    memory.saveProject(project(12, 1, 200));
    memory.deactivateProject(uuid(11));
    ASSERT_EQ(memory.projects.size(), 2);
    EXPECT_EQ(memory.projects[0].id, uuid(11));
    EXPECT_FALSE(memory.projects[0].isActive);
    EXPECT_EQ(memory.projects[0].lastActivityAt, now);
}

Harness makeInMemory(WorkspaceRepository::Clock clock)
{
    return Harness{nullptr, std::make_unique<InMemoryWorkspaceRepository>(std::move(clock))};
}

Harness makeStore(WorkspaceRepository::Clock clock)
{
    // A real SQLite file in a folder of its own, so every case starts from an empty store.
    auto dir = std::make_shared<QTemporaryDir>();
    auto container = makeModelContainerAt(dir->filePath(QStringLiteral("store.sqlite")));
    // The harness takes a share of the folder; otherwise QTemporaryDir would delete it, and the
    // database file with it, as soon as this function returned.
    return Harness{dir, std::make_unique<SqlWorkspaceRepository>(ModelContext(container), std::move(clock))};
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores and requires them to be unique, so a new implementation needs a name without spaces
// or dashes.
INSTANTIATE_TEST_SUITE_P(Repositories, WorkspaceRepositoryTest,
                         ::testing::Values(Implementation{"Store", false, &makeStore},
                                           Implementation{"InMemory", true, &makeInMemory}),
                         [](const ::testing::TestParamInfo<Implementation>& info) { return info.param.name; });

} // namespace workspace_repository_test
