/*
 * Checks that the task service keeps definitions, runs and output lines across a restart, with a
 * SQLite model container behind it and with a JSON file behind it. A test fills the state in
 * memory, calls save(), and reads the result back through a second service on the same path, so
 * that what it compares has been on disk. Fault hooks on the container count writes per record
 * type or make them throw, which shows what a save touches and what is left after a failure. Hooks
 * and the log sink refer to objects of the test, so they are cleared once done with.
 */
#include "core/store/ModelContainerFactory.h"
#include "platform/logging/AppLogger.h"
#include "platform/store/ModelContext.h"
#include "platform/store/ModelStoreError.h"
#include "projectops/tasks/AgentTaskService.h"
#include "projectops/tasks/records/AgentTaskDefinitionRecord.h"
#include "projectops/tasks/records/AgentTaskLogRecord.h"
#include "workspace/catalogue/CodexProject.h"

#include "TaskStateKeys.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

// A whole second in UTC, so that its text in the JSON file is fixed: the file test expects it with
// a closing Z and no fraction.
const QDateTime noon = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0), Qt::UTC);

// Two calls with the same id give equal values, so a test can compare a reloaded definition with a
// fresh call. The lists and the map hold an entry each, so that one lost on the way through the
// store makes the comparison fail.
AgentTaskDefinition definition(const QString& id)
{
    return AgentTaskDefinition{id, QStringLiteral("p"), QStringLiteral("Name ") + id, QStringLiteral("custom"),
                               QStringLiteral("make"), {QStringLiteral("build/app")}, QStringLiteral("."),
                               {{QStringLiteral("K"), QStringLiteral("V")}}, {QStringLiteral("*.apk")}, 60, true, false,
                               QStringLiteral("low"), true};
}

AgentTaskRun run(const QString& id, const QDateTime& startedAt, const QString& status = QStringLiteral("running"))
{
    return AgentTaskRun{id, QStringLiteral("task_a"), QStringLiteral("p"), std::nullopt, status, std::nullopt,
                        startedAt, std::nullopt, {}};
}

AgentTaskLogLine line(qint64 sequence)
{
    return AgentTaskLogLine{sequence, QStringLiteral("line %1").arg(sequence), QStringLiteral("stdout"), noon};
}

QStringList ids(const QList<AgentTaskRun>& runs)
{
    QStringList result;
    for (const AgentTaskRun& entry : runs)
        result.append(entry.taskRunId);
    return result;
}

QStringList ids(const QList<AgentTaskDefinition>& definitions)
{
    QStringList result;
    for (const AgentTaskDefinition& entry : definitions)
        result.append(entry.taskId);
    return result;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The error lines the task store logs while alive.
class TaskLog {
public:
    // The sink is shared by the whole process and captures this, so the object must not move while
    // alive, and the destructor has to clear the sink before the list is gone. Other categories
    // and levels are dropped, so counting lines counts task errors.
    TaskLog()
    {
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            if (entry.category == QStringLiteral("Tasks") && entry.level == AppLogger::Level::Error)
                lines.append(entry.message);
        });
    }
    ~TaskLog() { AppLogger::setSink(nullptr); }
    QStringList lines;
};

// A real SQLite file, opened afresh for every service so that each reload reads the disk.
class AgentTaskServiceStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<ModelContainer> open() { return makeModelContainerAt(m_dir.filePath(QStringLiteral("store.sqlite"))); }

    QTemporaryDir m_dir;
};

TEST_F(AgentTaskServiceStoreTest, AReopenedStoreGivesDefinitionsRunsNewestFirstAndLinesInOrder)
{
    {
        AgentTaskService service(open());
        EXPECT_TRUE(service.isStoreBacked());
        EXPECT_FALSE(service.fileURL());
        service.state().tasks = {definition(QStringLiteral("task_b")), definition(QStringLiteral("task_a"))};
        service.state().runs = {run(QStringLiteral("run_old"), noon)};
        // Put in as 3, 1, 2, while the check below wants 1, 2, 3: reading has to order by
        // sequence.
        service.state().logs[QStringLiteral("run_old")] = {line(3), line(1), line(2)};
        service.save();
        // Saved later with the same start: the later one comes first after a reload.
        service.state().runs.prepend(run(QStringLiteral("run_tie"), noon));
        // Both new runs go in front, so last() below is still run_old. The first save stored its
        // record already, so the second has to update that record as well as insert the new runs.
        service.state().runs.prepend(run(QStringLiteral("run_new"), noon.addSecs(60)));
        service.state().runs.last().status = QStringLiteral("succeeded");
        service.state().runs.last().exitCode = 0;
        service.state().runs.last().finishedAt = noon.addSecs(5);
        service.save();
    }
    AgentTaskService reopened(open());
    EXPECT_EQ(ids(reopened.state().tasks), (QStringList{QStringLiteral("task_b"), QStringLiteral("task_a")}));
    EXPECT_EQ(reopened.state().tasks.front(), definition(QStringLiteral("task_b")));
    EXPECT_EQ(ids(reopened.state().runs),
              (QStringList{QStringLiteral("run_new"), QStringLiteral("run_tie"), QStringLiteral("run_old")}));
    EXPECT_EQ(reopened.state().runs.last().status, QStringLiteral("succeeded"));
    EXPECT_EQ(reopened.state().runs.last().exitCode, 0);
    EXPECT_EQ(reopened.state().runs.front().status, QStringLiteral("running")) << "a running run stays running";
    // Lines stay in the store until asked for: a restart loads none.
    EXPECT_TRUE(reopened.state().logs.isEmpty());
    EXPECT_EQ(sequences(reopened.logLines(QStringLiteral("run_old"))), (QList<qint64>{1, 2, 3}));
    EXPECT_TRUE(reopened.logLines(QStringLiteral("run_new")).isEmpty());
}

// What each save changes in the store: deletions only of definitions and of runs that left the
// state (the retention's removal), and nothing at all when nothing changed. Lines the state lets
// go of stay stored: the store holds a run's output, and only the retention removes it.
TEST_F(AgentTaskServiceStoreTest, ASaveMakesTheRecordsMatchTheState)
{
    auto container = open();
    QMap<QString, int> writes;
    // The hook gets the record type at each write. Here it just counts, and returning without a
    // throw lets the write go on.
    container->setWriteFaultForTesting([&writes](const QString& type) { ++writes[type]; });
    {
        AgentTaskService service(container);
        service.state().tasks = {definition(QStringLiteral("task_a")), definition(QStringLiteral("task_b"))};
        service.state().runs = {run(QStringLiteral("run_1"), noon), run(QStringLiteral("run_2"), noon)};
        service.state().logs[QStringLiteral("run_1")] = {line(1), line(2), line(3)};
        service.state().logs[QStringLiteral("run_2")] = {line(1)};
        service.save();
        EXPECT_EQ(writes.value(QStringLiteral("AgentTaskLogRecord")), 4);

        writes.clear();
        service.save();
        EXPECT_TRUE(writes.isEmpty()) << "a save without a change writes nothing";

        // Takes away task_a, run_1, the first line of run_1 and the whole output of run_2. The
        // first two become deletions in the store; the two changes to the logs must leave the
        // stored lines as they are.
        service.state().tasks.removeFirst();
        service.state().runs.removeFirst();
        service.state().logs[QStringLiteral("run_1")].removeFirst();
        service.state().logs.remove(QStringLiteral("run_2"));
        service.save();
        service.state().tasks.append(definition(QStringLiteral("task_a")));
        service.save();
    }
    container->setWriteFaultForTesting(nullptr);
    container.reset();

    AgentTaskService reopened(open());
    EXPECT_EQ(ids(reopened.state().tasks), (QStringList{QStringLiteral("task_b"), QStringLiteral("task_a")}))
        << "a deleted definition added again is a new record";
    EXPECT_EQ(ids(reopened.state().runs), QStringList{QStringLiteral("run_2")})
        << "a run the state no longer lists is deleted, so the retention's removal lasts";
    // run_1 is gone from the list of runs, yet its lines can still be read by id, including the
    // first, which the state had let go.
    EXPECT_EQ(sequences(reopened.logLines(QStringLiteral("run_1"))), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(sequences(reopened.logLines(QStringLiteral("run_2"))), QList<qint64>{1});
}

// An empty list after a failed load does not mean that the store has no definitions. A save that
// took it that way would delete task_kept as one that left the state. Even task_new, which this
// service stored itself, stays after the list is cleared.
TEST_F(AgentTaskServiceStoreTest, AKindThatCouldNotBeLoadedIsNeverDeletedFrom)
{
    {
        AgentTaskService service(open());
        service.state().tasks = {definition(QStringLiteral("task_kept"))};
        service.state().logs[QStringLiteral("run_1")] = {line(1)};
        service.save();
    }
    auto container = open();
    container->setReadFaultForTesting([](const QString& type) {
        if (type == QStringLiteral("AgentTaskDefinitionRecord"))
            throw ModelStoreError(ModelStoreError::Kind::openFailed, QStringLiteral("unreadable"));
    });
    {
        AgentTaskService service(container);
        // Reads work again from here, so it is the service's memory of its failed load that holds
        // back the deletions, not a fault still in force.
        container->setReadFaultForTesting(nullptr);
        EXPECT_TRUE(service.state().tasks.isEmpty());
        EXPECT_EQ(service.logLines(QStringLiteral("run_1")).size(), 1) << "the other kinds still load";
        service.state().tasks = {definition(QStringLiteral("task_new"))};
        service.save();
        service.state().tasks.clear();
        service.save();
    }
    container.reset();
    AgentTaskService reopened(open());
    EXPECT_EQ(ids(reopened.state().tasks), (QStringList{QStringLiteral("task_kept"), QStringLiteral("task_new")}));
}

// Records and output are saved apart: the failing write of the one line leaves the definition
// stored and no line stored. The failure goes to the log and does not reach the caller of save().
TEST_F(AgentTaskServiceStoreTest, AFailedSaveIsLoggedOnceAndTheNextSaveStoresTheWholeState)
{
    TaskLog log;
    auto container = open();
    {
        AgentTaskService service(container);
        service.state().tasks = {definition(QStringLiteral("task_a"))};
        service.state().runs = {run(QStringLiteral("run_1"), noon)};
        service.state().logs[QStringLiteral("run_1")] = {line(1)};
        container->setWriteFaultForTesting([](const QString& type) {
            if (type == QStringLiteral("AgentTaskLogRecord"))
                throw ModelStoreError(ModelStoreError::Kind::openFailed, QStringLiteral("disk full"));
        });
        service.save();
        container->setWriteFaultForTesting(nullptr);
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.lines.front().startsWith(QStringLiteral("task-store.swiftdata-save.failed error=")));
        EXPECT_EQ(ModelContext(container).fetchCount<AgentTaskLogRecord>(), 0) << "the output's save rolled back whole";
        EXPECT_EQ(ModelContext(container).fetchCount<AgentTaskDefinitionRecord>(), 1)
            << "output the store cannot take does not hold back the records";
        EXPECT_EQ(service.state().runs.size(), 1) << "the state in memory is kept";

        service.state().logs[QStringLiteral("run_1")].append(line(2));
        service.save();
        EXPECT_EQ(log.lines.size(), 1);
    }
    container.reset();
    AgentTaskService reopened(open());
    EXPECT_EQ(ids(reopened.state().tasks), QStringList{QStringLiteral("task_a")});
    EXPECT_EQ(ids(reopened.state().runs), QStringList{QStringLiteral("run_1")});
    EXPECT_EQ(sequences(reopened.logLines(QStringLiteral("run_1"))), (QList<qint64>{1, 2}));
}

// With many definitions stored across projects, creating, editing and deleting one writes that
// one record and looks at no other, and a save that is about runs looks at none; a failed save
// leaves its definition to the next. What the store then holds is what the service held.
TEST_F(AgentTaskServiceStoreTest, ADefinitionIsSavedAloneBesideManyOthers)
{
    // Gives the same definition for an index each time, so an edited copy can start from
    // spread(300). The 600 definitions fall into 40 projects of 15, index 300 into project_20, and
    // each carries 4096 characters of arguments (8 times 512).
    const auto spread = [](qsizetype index) {
        AgentTaskDefinition made = definition(QStringLiteral("task_%1").arg(index));
        made.projectId = QStringLiteral("project_%1").arg(index % 40);
        made.args = QStringList(8, QString(512, QLatin1Char('a')));
        return made;
    };
    {
        AgentTaskService service(open());
        for (qsizetype index = 0; index < 600; ++index)
            service.state().tasks.append(spread(index));
        service.save();
    }
    TaskLog log;
    auto container = open();
    QMap<QString, int> writes;
    container->setWriteFaultForTesting([&writes](const QString& type) { ++writes[type]; });
    AgentTaskService service(container);
    ASSERT_EQ(std::as_const(service).state().tasks.size(), 600);

    // definitionWrites is how many definition records the step must write, and examined is by how
    // much definitionsExamined(), a running total, must grow during it.
    struct Step {
        const char* name;
        std::function<void()> change;
        int definitionWrites;
        qint64 examined;
    };
    // A task of a real project folder, run by the shell to its end.
    CodexProject project;
    project.id = QUuid::createUuid();
    project.canonicalPath = QFileInfo(m_dir.path()).canonicalFilePath();
    service.setShellPath(QStringLiteral("/bin/sh"));
    AgentTaskDefinition runnable = definition(QStringLiteral("task_run"));
    runnable.projectId = project.id.toString(QUuid::WithoutBraces);
    runnable.command = QStringLiteral("echo");
    runnable.args = {QStringLiteral("done")};
    runnable.env.clear();
    ASSERT_TRUE(service.upsertTask(runnable));
    // The wait ends when the run has a final status and its process is gone, so that neither
    // change can fall outside the step being counted.
    const auto runToEnd = [&] {
        const QString runID = service.run(runnable, project).taskRunId;
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return service.taskRun(runID)->status != QStringLiteral("running") && !service.hasRunningProcess(runID); },
            20000));
        EXPECT_EQ(service.taskRun(runID)->status, QStringLiteral("succeeded"));
        EXPECT_FALSE(service.logLines(runID).isEmpty());
    };

    AgentTaskDefinition added = spread(600);
    AgentTaskDefinition edited = spread(300);
    edited.name = QStringLiteral("Edited");
    edited.env.insert(QStringLiteral("MORE"), QStringLiteral("1"));
    // The steps build on each other and must keep this order. The unchanged upsert repeats the
    // edit two steps earlier, so it looks at one definition and finds nothing to write. The
    // retention pass and the task run concern runs and may not look at definitions.
    const Step steps[] = {
        {"create", [&] { EXPECT_TRUE(service.upsertTask(added)); }, 1, 1},
        {"edit", [&] { EXPECT_TRUE(service.upsertTask(edited)); }, 1, 1},
        {"delete", [&] { EXPECT_TRUE(service.deleteTask(QStringLiteral("task_17"))); }, 1, 1},
        {"an unchanged upsert", [&] { EXPECT_TRUE(service.upsertTask(edited)); }, 0, 1},
        {"a retention pass", [&] { service.applyRetention(14, 7, noon); }, 0, 0},
        {"a task run", runToEnd, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        writes.clear();
        const qint64 examined = service.definitionsExamined();
        step.change();
        EXPECT_EQ(writes.value(QStringLiteral("AgentTaskDefinitionRecord")), step.definitionWrites);
        EXPECT_EQ(service.definitionsExamined() - examined, step.examined);
    }

    // A change whose save fails is a failure, and is not kept in memory either: the list stays
    // as stored, and the next save writes no definition.
    const QList<AgentTaskDefinition> stored = std::as_const(service).state().tasks;
    // 600 at first, plus task_run and task_600, less task_17. That deletion also moves task_300
    // from index 300 to 299.
    ASSERT_EQ(stored.size(), 601);
    EXPECT_EQ(stored.at(300 - 1), edited) << "replaced in place, after the deletion before it";
    EXPECT_EQ(stored.constLast(), added);
    AgentTaskDefinition editedAgain = edited;
    editedAgain.name = QStringLiteral("Edited again");
    // Each of these must hand the store's error to the caller, unlike save(), which logs it and
    // returns.
    const Step failing[] = {
        {"a new definition", [&] { EXPECT_THROW(service.upsertTask(spread(601)), ModelStoreError); }, 0, 0},
        {"an edit", [&] { EXPECT_THROW(service.upsertTask(editedAgain), ModelStoreError); }, 0, 0},
        {"a removal", [&] { EXPECT_THROW(service.deleteTask(QStringLiteral("task_18")), ModelStoreError); }, 0, 0},
    };
    for (const Step& step : failing) {
        SCOPED_TRACE(step.name);
        log.lines.clear();
        container->setWriteFaultForTesting([](const QString&) {
            throw ModelStoreError(ModelStoreError::Kind::openFailed, QStringLiteral("disk full"));
        });
        step.change();
        EXPECT_EQ(log.lines.size(), 1);
        EXPECT_EQ(std::as_const(service).state().tasks, stored);
        // Counting starts again before the retention pass, whose save would write a definition
        // left over from the failed change.
        writes.clear();
        container->setWriteFaultForTesting([&writes](const QString& type) { ++writes[type]; });
        service.applyRetention(14, 7, noon);
        EXPECT_EQ(writes.value(QStringLiteral("AgentTaskDefinitionRecord")), 0);
    }
    container->setWriteFaultForTesting(nullptr);
    EXPECT_FALSE(service.task(QStringLiteral("task_601")));
    EXPECT_EQ(service.task(edited.taskId), edited);
    container.reset();
    EXPECT_EQ(AgentTaskService(open()).state().tasks, stored);
}

class AgentTaskServiceFileTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("OstrelAgent/task-state.json")); }
    QTemporaryDir m_dir;
};

TEST_F(AgentTaskServiceFileTest, TheWholeStateSurvivesAReopen)
{
    AgentTaskState saved;
    {
        // The braces matter: in round brackets, std::optional<QString>(path()) could be read as a
        // parameter named path, and the line would declare a function.
        AgentTaskService service{std::optional<QString>(path())};
        EXPECT_FALSE(service.isStoreBacked());
        service.save();
        service.state().tasks = {definition(QStringLiteral("task_b")), definition(QStringLiteral("task_a"))};
        service.state().runs = {run(QStringLiteral("run_new"), noon.addSecs(1)), run(QStringLiteral("run_old"), noon)};
        service.state().logs[QStringLiteral("run_old")] = {line(1), line(2)};
        // An empty list differs from no entry. The file has to keep the key, or the reloaded state
        // would not equal the saved one.
        service.state().logs[QStringLiteral("run_new")] = {};
        service.save();
        saved = service.state();
    }
    const QByteArray bytes = readFile(path());
    // Pins down compact JSON in which logs comes first, run_new stands before run_old, and
    // createdAt opens a line.
    EXPECT_TRUE(bytes.startsWith(R"({"logs":{"run_new":[],"run_old":[{"createdAt":"2024-05-01T12:00:00Z")")) << bytes.constData();
    AgentTaskService reopened{std::optional<QString>(path())};
    EXPECT_EQ(reopened.state(), saved);
}

// A file that cannot be decoded gives an empty state, but its bytes are kept: loading does not
// touch it, and the first save moves it to the same name with .bad added and puts a readable file
// in its place.
TEST_F(AgentTaskServiceFileTest, AnUndecodableFileLoadsEmptyAndIsMovedAsideByTheNextSave)
{
    struct Row {
        const char* name;
        QByteArray contents;
    };
    // The run in the first and third rows is the same but for its start. One file fails for the
    // missing logs and the other for the half second, so a single wrong part gives up the whole
    // file.
    const std::vector<Row> rows = {
        {"lacking logs", R"({"tasks":[],"runs":[{"taskRunId":"run_1","taskId":"t","projectId":"p","status":"running","startedAt":"2024-05-01T12:00:00Z"}]})"},
        {"not JSON", "{"},
        {"a date with a fraction", R"({"tasks":[],"logs":{},"runs":[{"taskRunId":"run_1","taskId":"t","projectId":"p","status":"running","startedAt":"2024-05-01T12:00:00.5Z"}]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the row before left. A .bad file still there would already hold the name
        // this row checks.
        QDir(m_dir.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
        {
            QFile file(path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.contents);
        }
        AgentTaskService service{std::optional<QString>(path())};
        EXPECT_EQ(service.state(), AgentTaskState());
        EXPECT_EQ(readFile(path()), row.contents) << "loading leaves the file alone";
        service.state().tasks = {definition(QStringLiteral("task_a"))};
        service.save();
        EXPECT_EQ(readFile(path() + QStringLiteral(".bad")), row.contents);
        EXPECT_EQ(AgentTaskService{std::optional<QString>(path())}.state().tasks.size(), 1);
        service.save();
        EXPECT_FALSE(QFile::exists(path() + QStringLiteral(".bad.1"))) << "a readable file is not moved again";
    }
}

TEST_F(AgentTaskServiceFileTest, AFileThatCannotBeWrittenIsLogged)
{
    TaskLog log;
    // The folder's place is taken by a file, so the folder cannot be made.
    {
        QFile blocker(m_dir.filePath(QStringLiteral("OstrelAgent")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    AgentTaskService service{std::optional<QString>(path())};
    service.state().tasks = {definition(QStringLiteral("task_a"))};
    service.save();
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.front().startsWith(QStringLiteral("task-store.save.failed error=")));
}

// An optional without a value selects the default path. Just the end of it is compared, as the
// folder in front depends on the machine, and the test calls no save(), which would write to that
// file.
TEST(AgentTaskServiceDefaultFileTest, TheDefaultFileIsInTheDataFolder)
{
    AgentTaskService service{std::optional<QString>()};
    ASSERT_TRUE(service.fileURL());
    EXPECT_TRUE(service.fileURL()->endsWith(QStringLiteral("/OstrelAgent/task-state.json")));
    EXPECT_EQ(*service.fileURL(), *AgentTaskService::defaultFileURL());
}

} // namespace
