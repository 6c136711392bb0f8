/*
 * Feeds scan results to applyDiscoveredProjects() on a SQL repository and an in-memory one, and
 * compares what each of them holds afterwards. Short table entries are turned into full values,
 * saved, and merged with the found projects; the harness then reads everything back as flat
 * outcomes, which are sorted and compared. The two repositories differ in places, so a case may
 * carry a second expected outcome for memory. Further tests cover the details that the table
 * cannot show: creation times, links to new projects and scan stamps. The last two, for SQL alone,
 * check the single scan time and that a failed write leaves nothing behind.
 */
#include "CatalogueTestValues.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/store/ModelStoreError.h"
#include "workspace/store/CodexProjectRecord.h"
#include "workspace/store/CodexSessionRecord.h"
#include "workspace/store/InMemoryWorkspaceRepository.h"
#include "workspace/store/SqlWorkspaceRepository.h"
#include "workspace/store/WorkspaceRootRecord.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <ostream>
#include <tuple>

// Merging a scan into the catalogue. The outcome tables run against both repositories: each
// case stores a catalogue through the interface, applies one scan, and then compares every
// project and session that is kept (listed or retired) with what the case expects. Ids are
// written as the number of the stored entry they must keep, or 0 for a newly made one.

namespace {

using catalogue_test::at;
using catalogue_test::uuid;

// The clock handed to both harness repositories. It lies well after the minutes used in the tables
// (at most 990), so a time stamped by the repository cannot be mistaken for a stored or found one.
const QDateTime now = at(5000);

// Reverses uuid(n) by trying the numbers 1 to 99. An id that matches none of them gives 0 and is
// taken as newly made, so entries in the tables must be numbered below 100.
int numberOf(const QUuid& id)
{
    for (int n = 1; n < 100; ++n) {
        if (uuid(n) == id)
            return n;
    }
    return 0;
}

// Roots 1 and 2 are enabled, 3 is disabled; 4 is enabled but never stored.
const int enabledA = 1, enabledB = 2, disabled = 3, unstored = 4;

// Each root's path, name and times follow from its number, so calling this again gives an equal
// value to compare with. Root 1 was last scanned at minute 101, for example.
WorkspaceRoot root(int n, bool enabled)
{
    return WorkspaceRoot{uuid(n), QStringLiteral("/r%1").arg(n), QStringLiteral("r%1").arg(n), enabled, std::nullopt,
                         at(n), at(100 + n)};
}
// The roots saved before each table case. The order matters to the stamping test, which expects
// its change at index 0, the first enabled root.
const QList<WorkspaceRoot> storedRoots{root(enabledA, true), root(enabledB, true), root(disabled, false)};

// A project to be saved before the scan. The root number need not belong to a saved root: 9 is
// used for a project whose root is gone.
struct StoredProject {
    int n;
    int rootN;
    QString path;
    bool active = true;
};

// A session to be saved before the scan. The project number may name a project that is not stored,
// as 99 does in the table.
struct StoredSession {
    int n;
    int projectN;
    QString codexID;
    CodexSessionState state = CodexSessionState::Restorable;
};

struct FoundSession {
    QString codexID;
    QString title;
    int minute;
};

// A project as the scan reports it, with its sessions. The default minute of 700 is earlier than
// the 900 given to stored projects, so the outcome shows which of the two times was kept and that
// the scan's wins even when it is older.
struct FoundProject {
    int rootN;
    QString path;
    QList<FoundSession> sessions;
    int minute = 700;
};

// A project cut down to what a merge can change, with ids as numbers. The path is compared as
// plain text here, so unlike the catalogue value this type tells the two accent forms apart and
// shows whose spelling was kept.
struct ProjectOutcome {
    int id; // the stored entry it kept, 0 for a new one
    int rootN;
    QString path;
    QString name;
    bool active;
    int minute;
    // The defaulted comparison goes through the members in the order they are declared, id first.
    // Sorting relies on it, so a new member placed here also takes part in the order and in
    // equality.
    friend std::weak_ordering operator<=>(const ProjectOutcome&, const ProjectOutcome&) = default;
    friend bool operator==(const ProjectOutcome&, const ProjectOutcome&) = default;
};

// The counterpart for sessions. Availability is kept beside the state because the SQL record
// stores it as a flag of its own.
struct SessionOutcome {
    int id;
    QString codexID;
    int projectID; // the stored project it belongs to, 0 for a new one
    QString title;
    QString state;
    bool available;
    int minute;
    // Model choice and takeover kept from the stored session.
    bool keptExtras;
    friend std::weak_ordering operator<=>(const SessionOutcome&, const SessionOutcome&) = default;
    friend bool operator==(const SessionOutcome&, const SessionOutcome&) = default;
};

// GoogleTest finds this overload by argument type and uses it in failure messages, where the
// values would otherwise appear as raw bytes.
void PrintTo(const ProjectOutcome& p, std::ostream* out)
{
    *out << "{id " << p.id << " root " << p.rootN << " " << p.path.toStdString() << " '" << p.name.toStdString()
         << "' " << (p.active ? "active" : "inactive") << " @" << p.minute << "}";
}

void PrintTo(const SessionOutcome& s, std::ostream* out)
{
    *out << "{id " << s.id << " " << s.codexID.toStdString() << " project " << s.projectID << " '"
         << s.title.toStdString() << "' " << s.state.toStdString() << (s.available ? " available" : " retired")
         << " @" << s.minute << (s.keptExtras ? " kept model+takeover" : "") << "}";
}

// Everything a repository holds after a scan, retired entries included. Both lists must be sorted
// before they are compared.
struct Outcome {
    std::vector<ProjectOutcome> projects;
    std::vector<SessionOutcome> sessions;
};

// One row of the table, filled by position: stored projects, stored sessions, found projects, the
// expected outcome for SQL, and then the optional differences. The order of the members is
// therefore part of how the table is written.
struct ReconciliationCase {
    const char* name;
    std::vector<StoredProject> projects;
    std::vector<StoredSession> sessions;
    std::vector<FoundProject> found;
    Outcome store;
    // Where the in-memory lists end otherwise by design; absent means as in the store.
    std::optional<Outcome> inMemory;
    // The roots passed along with the scan, which need not agree with the saved ones. A case that
    // leaves them out passes the same roots that were saved.
    QList<WorkspaceRoot> givenRoots = storedRoots;
};

// Turns a time back into the number that at() was given, by counting the 60,000 ms steps since
// at(0). A time at minute 700 gives 42,000,000 / 60,000 = 700.
int minuteOf(const QDateTime& time)
{
    return int((time.toMSecsSinceEpoch() - at(0).toMSecsSinceEpoch()) / 60'000);
}

// Stored projects get the name "stored n" and minute 900, while found ones are called "found". The
// name in an outcome therefore tells whether the scan's values replaced the stored ones.
CodexProject projectValue(const StoredProject& p)
{
    return CodexProject{uuid(p.n), uuid(p.rootN), p.path, QStringLiteral("stored %1").arg(p.n), p.active, at(900),
                        at(10)};
}

// Stored sessions have a model, a level and a takeover filled in. A scan supplies none of these,
// so they can be present afterwards only if the merge carried them over from the stored session.
CodexSession sessionValue(const StoredSession& s)
{
    return CodexSession{uuid(s.n),           uuid(s.projectN),      s.codexID,
                        QStringLiteral("stored"), s.state,          QStringLiteral("/old/%1.jsonl").arg(s.n),
                        QStringLiteral("gpt-5"),  QStringLiteral("high"), QStringLiteral("phone"),
                        at(990),              at(900),               at(10)};
}

// Builds the scan's view of a project. Each session gets the path of its project and a source file
// under "/new/", unlike the "/old/" of stored sessions, and the minutes become times through at().
DiscoveredCodexProject discovered(const FoundProject& f)
{
    DiscoveredCodexProject project{uuid(f.rootN), f.path, QStringLiteral("found"), at(f.minute), {}};
    for (const FoundSession& s : f.sessions)
        project.sessions.append(DiscoveredCodexSession{s.codexID, f.path, s.title,
                                                       QStringLiteral("/new/%1.jsonl").arg(s.codexID), at(s.minute)});
    return project;
}

// The id and the root id are both turned back into numbers, so a project made by the scan shows id
// 0 and its known root.
ProjectOutcome outcomeOf(const CodexProject& p)
{
    return ProjectOutcome{numberOf(p.id), numberOf(p.workspaceRootID), p.canonicalPath, p.name, p.isActive,
                          minuteOf(p.lastActivityAt)};
}

// Availability is passed in because the two harnesses learn it differently. The kept flag needs
// both the model and the takeover device to have their stored values; for a new session both are
// absent, so it is false.
SessionOutcome outcomeOf(const CodexSession& s, bool available)
{
    return SessionOutcome{numberOf(s.id), s.providerSessionID, numberOf(s.projectID), s.title, rawValue(s.state),
                          available, minuteOf(s.lastActivityAt),
                          s.modelID == QStringLiteral("gpt-5") && s.takeoverByDeviceID == QStringLiteral("phone")};
}

// Takes a copy and returns it ordered by value, so the order in which a repository lists its
// entries has no effect on the comparison. New entries, having id 0, come first.
Outcome sorted(Outcome outcome)
{
    std::sort(outcome.projects.begin(), outcome.projects.end());
    std::sort(outcome.sessions.begin(), outcome.sessions.end());
    return outcome;
}

// A repository under test together with a way to see all it holds. The tests act through
// repository(), while everything() also returns the retired entries that the fetch methods leave
// out.
class Repository {
public:
    virtual ~Repository() = default;
    virtual WorkspaceRepository& repository() = 0;
    virtual Outcome everything() = 0;
};

class StoreRepository final : public Repository {
public:
    WorkspaceRepository& repository() override { return m_repository; }
    Outcome everything() override
    {
        // Reads the records directly instead of asking the repository, since fetching through it
        // would hide inactive projects and unavailable sessions.
        Outcome outcome;
        for (const CodexProjectRecord& record : m_records.fetch<CodexProjectRecord>())
            outcome.projects.push_back(outcomeOf(record.value()));
        for (const CodexSessionRecord& record : m_records.fetch<CodexSessionRecord>())
            outcome.sessions.push_back(outcomeOf(record.value(), record.isAvailable));
        return outcome;
    }
    std::shared_ptr<ModelContainer> container() { return m_container; }
    ModelContext& records() { return m_records; }

private:
    // The order of these members matters. The container is opened in the folder and the repository
    // and the context use the container; destruction runs backwards, so the folder is removed
    // after the harness has let go of the database.
    QTemporaryDir m_dir;
    std::shared_ptr<ModelContainer> m_container = makeModelContainerAt(m_dir.filePath(QStringLiteral("store.sqlite")));
    SqlWorkspaceRepository m_repository{ModelContext(m_container), [] { return now; }};
    // Another holder's context, to see retired records too.
    ModelContext m_records{m_container};
};

class MemoryRepository final : public Repository {
public:
    WorkspaceRepository& repository() override { return m_repository; }
    Outcome everything() override
    {
        Outcome outcome;
        for (const CodexProject& project : m_repository.projects)
            outcome.projects.push_back(outcomeOf(project));
        // The in-memory list has no separate availability flag, so it is derived from the state: a
        // session counts as retired when it is unavailable.
        for (const CodexSession& session : m_repository.sessions)
            outcome.sessions.push_back(outcomeOf(session, session.state != CodexSessionState::Unavailable));
        return outcome;
    }

private:
    InMemoryWorkspaceRepository m_repository{[] { return now; }};
};

const QString retiredState = QStringLiteral("unavailable");
const QString restorable = QStringLiteral("restorable");

// Builds the table anew on each call. In the first case project 11 is stored under root 1 at
// minute 900 and found under root 2 at minute 50: it keeps id 11 and takes root 2, the name
// "found" and minute 50. Where one key is found twice in a scan, at minutes 80 and 70, a single
// project remains with the later entry's root 2 and minute 70, although 70 is the earlier time.
QList<ReconciliationCase> reconciliationCases()
{
    // Where the in-memory part is std::nullopt, both repositories must agree. In the last case
    // root 1 is saved as enabled but given as disabled, and the SQL repository retires its
    // project: the roots passed with the scan decide, not the saved ones. Memory leaves the same
    // project alone, because no enabled root was given.
    return {
        {"a found project of an enabled root takes root, name and time from the scan, even an earlier time",
         {{11, enabledA, QStringLiteral("/r1/app")}},
         {},
         {{enabledB, QStringLiteral("/r1/app"), {}, 50}},
         {{{11, enabledB, QStringLiteral("/r1/app"), QStringLiteral("found"), true, 50}}, {}},
         std::nullopt},
        {"a project of an enabled root the scan did not find stays as it was",
         {{11, enabledA, QStringLiteral("/r1/app")}, {12, enabledA, QStringLiteral("/r1/old"), false}},
         {{21, 11, QStringLiteral("c21")}},
         {},
         {{{11, enabledA, QStringLiteral("/r1/app"), QStringLiteral("stored 11"), true, 900},
           {12, enabledA, QStringLiteral("/r1/old"), QStringLiteral("stored 12"), false, 900}},
          {{21, QStringLiteral("c21"), 11, QStringLiteral("stored"), restorable, true, 900, true}}},
         // In memory everything of an enabled root is retired by absence.
         Outcome{{{11, enabledA, QStringLiteral("/r1/app"), QStringLiteral("stored 11"), false, 900},
                  {12, enabledA, QStringLiteral("/r1/old"), QStringLiteral("stored 12"), false, 900}},
                 {{21, QStringLiteral("c21"), 11, QStringLiteral("stored"), restorable, true, 900, true}}}},
        {"a project of a disabled root, or of a root not given, is retired with its sessions, even live ones",
         {{13, disabled, QStringLiteral("/r3/app")}, {14, 9, QStringLiteral("/gone/app")}},
         {{23, 13, QStringLiteral("c23"), CodexSessionState::Live},
          {24, 14, QStringLiteral("c24"), CodexSessionState::Imported}},
         {},
         {{{13, disabled, QStringLiteral("/r3/app"), QStringLiteral("stored 13"), false, 900},
           {14, 9, QStringLiteral("/gone/app"), QStringLiteral("stored 14"), false, 900}},
          {{23, QStringLiteral("c23"), 13, QStringLiteral("stored"), retiredState, false, 900, true},
           {24, QStringLiteral("c24"), 14, QStringLiteral("stored"), retiredState, false, 900, true}}},
         // In memory nothing outside the enabled roots is touched.
         Outcome{{{13, disabled, QStringLiteral("/r3/app"), QStringLiteral("stored 13"), true, 900},
                  {14, 9, QStringLiteral("/gone/app"), QStringLiteral("stored 14"), true, 900}},
                 {{23, QStringLiteral("c23"), 13, QStringLiteral("stored"), QStringLiteral("live"), true, 900, true},
                  {24, QStringLiteral("c24"), 14, QStringLiteral("stored"), QStringLiteral("imported"), true, 900,
                   true}}}},
        {"a session whose project is gone is retired unless the scan reports it",
         {},
         {{25, 99, QStringLiteral("c25")}, {26, 99, QStringLiteral("c26")}},
         {{enabledA, QStringLiteral("/r1/new"), {{QStringLiteral("c26"), QStringLiteral("back"), 40}}}},
         {{{0, enabledA, QStringLiteral("/r1/new"), QStringLiteral("found"), true, 700}},
          {{25, QStringLiteral("c25"), 99, QStringLiteral("stored"), retiredState, false, 900, true},
           {26, QStringLiteral("c26"), 0, QStringLiteral("back"), restorable, true, 40, true}}},
         Outcome{{{0, enabledA, QStringLiteral("/r1/new"), QStringLiteral("found"), true, 700}},
                 {{25, QStringLiteral("c25"), 99, QStringLiteral("stored"), restorable, true, 900, true},
                  {26, QStringLiteral("c26"), 0, QStringLiteral("back"), restorable, true, 40, true}}}},
        {"a project found again after its root was disabled comes back under its id, moved to the found root",
         {{13, disabled, QStringLiteral("/r3/app")}},
         {{23, 13, QStringLiteral("c23"), CodexSessionState::Live}},
         {{enabledA, QStringLiteral("/r3/app"), {{QStringLiteral("c23"), QStringLiteral("again"), 60}}}},
         {{{13, enabledA, QStringLiteral("/r3/app"), QStringLiteral("found"), true, 700}},
          // Retired first, then found: live becomes restorable.
          {{23, QStringLiteral("c23"), 13, QStringLiteral("again"), restorable, true, 60, true}}},
         Outcome{{{13, enabledA, QStringLiteral("/r3/app"), QStringLiteral("found"), true, 700}},
                 {{23, QStringLiteral("c23"), 13, QStringLiteral("again"), QStringLiteral("live"), true, 60, true}}}},
        {"a deactivated project found again is active under its old id with its sessions restorable",
         {{11, enabledA, QStringLiteral("/r1/app"), false}},
         {{21, 11, QStringLiteral("c21"), CodexSessionState::Unavailable}},
         {{enabledA, QStringLiteral("/r1/app"), {{QStringLiteral("c21"), QStringLiteral("t"), 30}}}},
         {{{11, enabledA, QStringLiteral("/r1/app"), QStringLiteral("found"), true, 700}},
          {{21, QStringLiteral("c21"), 11, QStringLiteral("t"), restorable, true, 30, true}}},
         std::nullopt},
        {"found sessions keep every state but unavailable in the store; in memory only live stays",
         {{11, enabledA, QStringLiteral("/r1/app")}},
         {{31, 11, QStringLiteral("imported"), CodexSessionState::Imported},
          {32, 11, QStringLiteral("readOnly"), CodexSessionState::ReadOnly},
          {33, 11, QStringLiteral("failed"), CodexSessionState::Failed},
          {34, 11, QStringLiteral("live"), CodexSessionState::Live}},
         {{enabledA,
           QStringLiteral("/r1/app"),
           {{QStringLiteral("imported"), QStringLiteral("t"), 1},
            {QStringLiteral("readOnly"), QStringLiteral("t"), 2},
            {QStringLiteral("failed"), QStringLiteral("t"), 3},
            {QStringLiteral("live"), QStringLiteral("t"), 4}}}},
         {{{11, enabledA, QStringLiteral("/r1/app"), QStringLiteral("found"), true, 700}},
          {{31, QStringLiteral("imported"), 11, QStringLiteral("t"), QStringLiteral("imported"), true, 1, true},
           {32, QStringLiteral("readOnly"), 11, QStringLiteral("t"), QStringLiteral("readOnly"), true, 2, true},
           {33, QStringLiteral("failed"), 11, QStringLiteral("t"), QStringLiteral("failed"), true, 3, true},
           {34, QStringLiteral("live"), 11, QStringLiteral("t"), QStringLiteral("live"), true, 4, true}}},
         Outcome{{{11, enabledA, QStringLiteral("/r1/app"), QStringLiteral("found"), true, 700}},
                 {{31, QStringLiteral("imported"), 11, QStringLiteral("t"), restorable, true, 1, true},
                  {32, QStringLiteral("readOnly"), 11, QStringLiteral("t"), restorable, true, 2, true},
                  {33, QStringLiteral("failed"), 11, QStringLiteral("t"), restorable, true, 3, true},
                  {34, QStringLiteral("live"), 11, QStringLiteral("t"), QStringLiteral("live"), true, 4, true}}}},
        {"a session found under another project moves there",
         {{11, enabledA, QStringLiteral("/r1/app")}, {12, enabledA, QStringLiteral("/r1/lib")}},
         {{21, 11, QStringLiteral("c21")}},
         {{enabledA, QStringLiteral("/r1/lib"), {{QStringLiteral("c21"), QStringLiteral("t"), 5}}}},
         {{{11, enabledA, QStringLiteral("/r1/app"), QStringLiteral("stored 11"), true, 900},
           {12, enabledA, QStringLiteral("/r1/lib"), QStringLiteral("found"), true, 700}},
          {{21, QStringLiteral("c21"), 12, QStringLiteral("t"), restorable, true, 5, true}}},
         Outcome{{{11, enabledA, QStringLiteral("/r1/app"), QStringLiteral("stored 11"), false, 900},
                  {12, enabledA, QStringLiteral("/r1/lib"), QStringLiteral("found"), true, 700}},
                 {{21, QStringLiteral("c21"), 12, QStringLiteral("t"), restorable, true, 5, true}}}},
        {"unknown projects and sessions are created, and a key found twice in one scan is one entry with the last values",
         {},
         {},
         {{enabledA, QStringLiteral("/r1/app"), {{QStringLiteral("c1"), QStringLiteral("first"), 8}}, 80},
          {enabledB, QStringLiteral("/r1/app"), {{QStringLiteral("c1"), QStringLiteral("second"), 7}}, 70}},
         {{{0, enabledB, QStringLiteral("/r1/app"), QStringLiteral("found"), true, 70}},
          {{0, QStringLiteral("c1"), 0, QStringLiteral("second"), restorable, true, 7, false}}},
         std::nullopt},
        {"paths and Codex ids match in either accent form; letter case still counts",
         {{11, enabledA, QStringLiteral("/r1/caf\u00e9")}},
         {{21, 11, QStringLiteral("caf\u00e9")}},
         {{enabledA,
           QStringLiteral("/r1/cafe\u0301"),
           {{QStringLiteral("cafe\u0301"), QStringLiteral("t"), 3}, {QStringLiteral("CAF\u00c9"), QStringLiteral("u"), 2}}}},
         {{{11, enabledA, QStringLiteral("/r1/caf\u00e9"), QStringLiteral("found"), true, 700}},
          {{0, QStringLiteral("CAF\u00c9"), 11, QStringLiteral("u"), restorable, true, 2, false},
           {21, QStringLiteral("caf\u00e9"), 11, QStringLiteral("t"), restorable, true, 3, true}}},
         // In memory the found entry replaces the stored one, with the scan's spelling.
         Outcome{{{11, enabledA, QStringLiteral("/r1/cafe\u0301"), QStringLiteral("found"), true, 700}},
                 {{0, QStringLiteral("CAF\u00c9"), 11, QStringLiteral("u"), restorable, true, 2, false},
                  {21, QStringLiteral("cafe\u0301"), 11, QStringLiteral("t"), restorable, true, 3, true}}}},
        {"two stored sessions with one Codex id: the first is matched, the other kept; in memory one replaces both",
         {{11, enabledA, QStringLiteral("/r1/app")}},
         {{21, 11, QStringLiteral("dup"), CodexSessionState::Failed}, {22, 11, QStringLiteral("dup")}},
         {{enabledA, QStringLiteral("/r1/app"), {{QStringLiteral("dup"), QStringLiteral("t"), 6}}}},
         {{{11, enabledA, QStringLiteral("/r1/app"), QStringLiteral("found"), true, 700}},
          {{21, QStringLiteral("dup"), 11, QStringLiteral("t"), QStringLiteral("failed"), true, 6, true},
           {22, QStringLiteral("dup"), 11, QStringLiteral("stored"), restorable, true, 900, true}}},
         Outcome{{{11, enabledA, QStringLiteral("/r1/app"), QStringLiteral("found"), true, 700}},
                 {{21, QStringLiteral("dup"), 11, QStringLiteral("t"), restorable, true, 6, true}}}},
        {"no enabled root given: the store retires everything, memory changes nothing",
         {{11, enabledA, QStringLiteral("/r1/app")}},
         {{21, 11, QStringLiteral("c21")}},
         {},
         {{{11, enabledA, QStringLiteral("/r1/app"), QStringLiteral("stored 11"), false, 900}},
          {{21, QStringLiteral("c21"), 11, QStringLiteral("stored"), retiredState, false, 900, true}}},
         Outcome{{{11, enabledA, QStringLiteral("/r1/app"), QStringLiteral("stored 11"), true, 900}},
                 {{21, QStringLiteral("c21"), 11, QStringLiteral("stored"), restorable, true, 900, true}}},
         {root(enabledA, false)}},
    };
}

// One parameter of the suite. It holds a factory and not a finished repository, so each test, and
// each row of the table, can start with an empty one.
struct Implementation {
    const char* name;
    bool isInMemory;
    std::function<std::unique_ptr<Repository>()> make;
};

void PrintTo(const Implementation& implementation, std::ostream* out)
{
    *out << implementation.name;
}

class ScanReconciliationTest : public ::testing::TestWithParam<Implementation> {};

// Runs the whole table in one test per repository. The trace names the row, as a failure would
// otherwise not tell which case it belongs to.
TEST_P(ScanReconciliationTest, OutcomeTable)
{
    for (const ReconciliationCase& c : reconciliationCases()) {
        SCOPED_TRACE(c.name);
        // A new harness for each row, so nothing stored by one case can be matched by the next.
        std::unique_ptr<Repository> harness = GetParam().make();
        WorkspaceRepository& repository = harness->repository();
        // The same three roots are saved for every row. What varies is the list given with the
        // scan, further down.
        for (const WorkspaceRoot& r : storedRoots)
            repository.saveWorkspaceRoot(r);
        for (const StoredProject& p : c.projects)
            repository.saveProject(projectValue(p));
        for (const StoredSession& s : c.sessions)
            repository.saveSession(sessionValue(s));
        QList<DiscoveredCodexProject> found;
        for (const FoundProject& f : c.found)
            found.append(discovered(f));

        repository.applyDiscoveredProjects(found, c.givenRoots);

        // A separate outcome is used for memory only where the row has one; otherwise the SQL
        // outcome holds for both.
        const Outcome expected = sorted(GetParam().isInMemory && c.inMemory ? *c.inMemory : c.store);
        // Read through the harness, so an entry that was retired and one that was deleted look
        // different: the first is still in the list.
        const Outcome actual = sorted(harness->everything());
        EXPECT_EQ(actual.projects, expected.projects);
        EXPECT_EQ(actual.sessions, expected.sessions);

        // Whatever is listed is exactly what is active or available.
        qsizetype active = std::count_if(actual.projects.cbegin(), actual.projects.cend(),
                                         [](const ProjectOutcome& p) { return p.active; });
        qsizetype available = std::count_if(actual.sessions.cbegin(), actual.sessions.cend(),
                                             [](const SessionOutcome& s) { return s.available; });
        // The fetch methods must hide exactly the retired entries, so their sizes equal the counts
        // taken from the full contents.
        EXPECT_EQ(repository.fetchProjects().size(), active);
        EXPECT_EQ(repository.fetchSessions().size(), available);
    }
}

// Looks at what the outcome table leaves out: the real ids, the creation times, the source file
// and the absent optionals of entries made by a scan.
TEST_P(ScanReconciliationTest, NewEntriesAreStampedNowAndSessionsPointAtTheirProject)
{
    std::unique_ptr<Repository> harness = GetParam().make();
    WorkspaceRepository& repository = harness->repository();
    repository.saveWorkspaceRoot(root(enabledA, true));
    repository.applyDiscoveredProjects(
        {discovered({enabledA, QStringLiteral("/r1/app"), {{QStringLiteral("c1"), QStringLiteral("t"), 3}}})},
        {root(enabledA, true)});

    const QList<CodexProject> projects = repository.fetchProjects();
    const QList<CodexSession> sessions = repository.fetchSessions();
    ASSERT_EQ(projects.size(), 1);
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_FALSE(projects[0].id.isNull());
    EXPECT_EQ(projects[0].createdAt, now);
    // The table shows 0 for any id made by the repository, for the project as well as for the
    // session's link to it. Comparing the ids themselves proves that the link leads to this
    // project.
    EXPECT_EQ(sessions[0].projectID, projects[0].id);
    EXPECT_EQ(sessions[0].createdAt, now);
    EXPECT_EQ(sessions[0].sourceFilePath, QStringLiteral("/new/c1.jsonl"));
    EXPECT_FALSE(sessions[0].modelID);
    EXPECT_FALSE(sessions[0].takeoverExpiresAt);
}

// Scans with no projects, so the stamp on the roots is the only change that can be expected. The
// given roots are chosen so that just root 1 is both stored and given as enabled.
TEST_P(ScanReconciliationTest, OnlyTheStoreStampsTheEnabledStoredRoots)
{
    std::unique_ptr<Repository> harness = GetParam().make();
    WorkspaceRepository& repository = harness->repository();
    for (const WorkspaceRoot& r : storedRoots)
        repository.saveWorkspaceRoot(r);

    // Root 2 is given as disabled although it is stored enabled; root 4 is enabled but not
    // stored; root 3 is stored and not given at all.
    repository.applyDiscoveredProjects({}, {root(enabledA, true), root(enabledB, false), root(unstored, true)});

    QList<WorkspaceRoot> expected = storedRoots;
    if (!GetParam().isInMemory)
        expected[0].lastScannedAt = now;
    // Comparing the full list shows more than the stamp: root 2 stays enabled although it was
    // given as disabled, and root 4 is not added by being given.
    EXPECT_EQ(repository.fetchWorkspaceRoots(), expected);
}

// A plain function, so that its address can be given as the factory. Each call opens a database in
// a temporary folder of its own.
std::unique_ptr<Repository> makeStore()
{
    return std::make_unique<StoreRepository>();
}

std::unique_ptr<Repository> makeMemory()
{
    return std::make_unique<MemoryRepository>();
}

// The generator puts the parameter's name at the end of the test name, so a failure shows whether
// the SQL or the in-memory repository is meant. GoogleTest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Repositories, ScanReconciliationTest,
                         ::testing::Values(Implementation{"Store", false, &makeStore},
                                           Implementation{"InMemory", true, &makeMemory}),
                         [](const ::testing::TestParamInfo<Implementation>& info) { return info.param.name; });

// Uses a second repository on the harness's database, because the harness's own clock stands still
// and could not show how often it is read.
TEST(SqlScanReconciliationTest, EveryRootStampedInOneScanCarriesOneTime)
{
    StoreRepository harness;
    // Declared before the repository, whose clock refers to it. The first reading gives minute
    // 6000, the next 6001 and so on, so reading the clock once per root would leave the two stamps
    // a minute apart.
    int calls = 0;
    // The clock moves on every call; new records and the roots must still agree on one scan time.
    SqlWorkspaceRepository repository(ModelContext(harness.container()), [&] { return at(6000 + calls++); });
    repository.saveWorkspaceRoot(root(enabledA, true));
    repository.saveWorkspaceRoot(root(enabledB, true));
    repository.applyDiscoveredProjects(
        {discovered({enabledA, QStringLiteral("/r1/a"), {{QStringLiteral("c1"), QStringLiteral("t"), 1}}})},
        {root(enabledA, true), root(enabledB, true)});
    const QList<WorkspaceRoot> roots = repository.fetchWorkspaceRoots();
    ASSERT_EQ(roots.size(), 2);
    // Checked by itself because two absent times would also be equal and let the next line pass.
    ASSERT_TRUE(roots[0].lastScannedAt);
    EXPECT_EQ(roots[0].lastScannedAt, roots[1].lastScannedAt);
}

// The scan below asks for three kinds of change: retiring project 13 of the disabled root,
// creating a project with a session, and stamping root 1. The write of the root fails, and the
// other changes must be undone with it.
TEST(SqlScanReconciliationTest, AFailedSaveKeepsNothingOfTheScan)
{
    StoreRepository harness;
    WorkspaceRepository& repository = harness.repository();
    repository.saveWorkspaceRoot(root(enabledA, true));
    repository.saveWorkspaceRoot(root(disabled, false));
    repository.saveProject(projectValue({13, disabled, QStringLiteral("/r3/app")}));
    // Taken before the scan, while project 13 is still active, as the state to which everything
    // must return.
    const QList<CodexProject> before = repository.fetchProjects();

    // Called with the record type of a write, and throws for root records only. Project and
    // session records are let through, so the test shows that they do not survive on their own.
    harness.container()->setWriteFaultForTesting([](const QString& recordType) {
        if (recordType == QStringLiteral("WorkspaceRootRecord"))
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full"));
    });
    EXPECT_THROW(repository.applyDiscoveredProjects(
                     {discovered({enabledA, QStringLiteral("/r1/app"), {{QStringLiteral("c1"), QStringLiteral("t"), 1}}})},
                     {root(enabledA, true), root(disabled, false)}),
                 ModelStoreError);
    // The fault has to be cleared before the save of root 2 below, which writes a root record as
    // well and would otherwise fail.
    harness.container()->setWriteFaultForTesting(nullptr);

    // Neither the retirement nor the new project is half applied, and none of it rides along
    // with the next unrelated save.
    EXPECT_EQ(repository.fetchProjects(), before);
    EXPECT_TRUE(repository.fetchSessions().isEmpty());
    // Another save through the same repository would write out changes that were left pending
    // after the failure, so the projects are compared again after it.
    repository.saveWorkspaceRoot(root(enabledB, true));
    EXPECT_EQ(repository.fetchProjects(), before);
    // Root 1 must still have its original scan time of minute 101 and not the clock's value.
    EXPECT_EQ(repository.workspaceRoot(uuid(enabledA))->lastScannedAt, root(enabledA, true).lastScannedAt);
}

} // namespace
