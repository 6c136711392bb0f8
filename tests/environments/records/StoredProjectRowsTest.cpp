/*
 * Checks what the Mac, Android and web project repositories read from and leave behind in one
 * SQLite store file. Raw rows go in through a separate python3 process and come back through
 * repositories opened on that file, so reading is tested on data the repositories did not write.
 * The fixture has to save one project per repository first, since the tables exist only after
 * that. The other tests write through the repositories themselves: one compares the lists from
 * before and after reopening the store, and one makes writes fail through a hook on the container.
 */
#include "support/TestSupport.h"

#include "core/store/ModelContainerFactory.h"
#include "environments/android/SqlAndroidProjectRepository.h"
#include "environments/web/SqlWebProjectRepository.h"
#include "environments/xcode/SqlMacProjectRepository.h"
#include "platform/files/SecurityScopedBookmark.h"
#include "platform/store/ModelStoreError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// One row to write with plain SQL, the way an older version or another tool could have left it.
// Each value is text, an integer, or bytes when given as QByteArray.
struct RawProjectRow {
    QString table;
    // The order here becomes the order of the column list and of the bound values in the INSERT,
    // so each value stays paired with its column.
    QList<std::pair<QString, QVariant>> values;
};

// Inserts the rows in one transaction of a separate process.
void insertRawProjectRows(const QString& storePath, const QList<RawProjectRow>& rows)
{
    // The rows travel to the script as one JSON argument. JSON has no byte type, so every value is
    // wrapped in an object whose single key, "hex", "int" or "text", tells the script what to
    // bind.
    QJsonArray described;
    for (const RawProjectRow& row : rows) {
        QJsonArray columns;
        QJsonArray values;
        for (const auto& [column, value] : row.values) {
            columns.append(column);
            // The type of the variant decides how SQLite stores the value. Only a 64-bit integer
            // counts as an integer here: a variant made from a plain int has another type id and
            // would arrive as text, which is why callers wrap numbers in qint64.
            if (value.typeId() == QMetaType::QByteArray)
                values.append(QJsonObject{{QStringLiteral("hex"), QString::fromLatin1(value.toByteArray().toHex())}});
            else if (value.typeId() == QMetaType::LongLong)
                values.append(QJsonObject{{QStringLiteral("int"), value.toLongLong()}});
            else
                values.append(QJsonObject{{QStringLiteral("text"), value.toString()}});
        }
        described.append(QJsonObject{{QStringLiteral("table"), row.table},
                                     {QStringLiteral("columns"), columns},
                                     {QStringLiteral("values"), values}});
    }
    QProcess python;
    // Table and column names are pasted into the statement inside double quotes, while values are
    // bound to placeholders: columns a and b give ("a","b") VALUES (?,?). The only commit follows
    // the last row, so a row that raises an error ends the script with none of them stored.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, sqlite3, sys\n"
                                 "def value(v):\n"
                                 "    if 'hex' in v: return bytes.fromhex(v['hex'])\n"
                                 "    if 'int' in v: return v['int']\n"
                                 "    return v['text']\n"
                                 "c = sqlite3.connect(sys.argv[1])\n"
                                 "for row in json.loads(sys.argv[2]):\n"
                                 "    names = ','.join('\"%s\"' % n for n in row['columns'])\n"
                                 "    marks = ','.join('?' * len(row['columns']))\n"
                                 "    c.execute('INSERT INTO \"%s\" (%s) VALUES (%s)' % (row['table'], names, marks),\n"
                                 "              [value(v) for v in row['values']])\n"
                                 "c.commit()\n"),
                  storePath, QString::fromUtf8(QJsonDocument(described).toJson(QJsonDocument::Compact))});
    // These assertions return from this helper alone; the calling test carries on with its next
    // statement. They also need the function to return void. An uncaught Python exception ends
    // with exit code 1, and its traceback then becomes the failure message.
    ASSERT_TRUE(testsupport::waitUntil([&] { return python.state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
}

// Gives each test its own temporary folder and store file, with the three project tables already
// made. Tests add raw rows built by rawRow and look projects up again by path with
// reopenedProject.
class StoredProjectRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        storePath = dir.filePath(QStringLiteral("store.sqlite"));
        // Each table is made by its first use.
        auto container = makeModelContainerAt(storePath);
        // The saves are here for the tables they create, which the raw INSERT statements need.
        // They also leave a "/made" project in each table, so no test starts from an empty list,
        // and tests have to find their own rows by path or compare whole lists that include it.
        SqlAndroidProjectRepository(ModelContext(container)).save(ScannedAndroidProject{QStringLiteral("/made"), {}}, {});
        SqlMacProjectRepository(ModelContext(container)).save(ScannedXcodeProject{QStringLiteral("/made"), {}}, {}, {});
        SqlWebProjectRepository(ModelContext(container)).save(ScannedWebProject{QStringLiteral("/made"), {}, {}}, {});
    }

    // The project stored under `path` after reopening the store from its file.
    template <class Repository>
    auto reopenedProject(const QString& path)
    {
        // A new container is built on every call, so the answer comes from the file and not from
        // objects a test still holds.
        Repository repository(ModelContext(makeModelContainerAt(storePath)));
        for (const auto& project : repository.fetchProjects()) {
            if (project.projectPath == path)
                return std::optional(project);
        }
        // Both returns must have the same type for the deduced return type to compile. This spells
        // out the element type of fetchProjects() without calling it, and gives an empty optional
        // when no project has the path.
        return std::optional<std::decay_t<decltype(repository.fetchProjects().front())>>();
    }

    // Builds the columns the three tables share. The name column and the data column are
    // parameters because they differ by table, for example projectFileName and schemesData for Mac
    // projects but projectFolderName and modulesData for Android ones.
    RawProjectRow rawRow(const QString& table, const QString& path, const QString& dataColumn, const QByteArray& data,
                                               const QString& nameColumn)
    {
        // Each row gets a fresh id, so rows never clash on it. The time is in milliseconds since
        // the Unix epoch: 1767225600000 is 20454 whole days, which is midnight UTC on 1 January
        // 2026, the value the first test expects back.
        return {table,
                {{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                {QStringLiteral("codexProjectName"), QStringLiteral("Codex")},
                {nameColumn, QStringLiteral("name")},
                {QStringLiteral("projectPath"), path},
                {dataColumn, data},
                 {QStringLiteral("addedAt"), QVariant(qint64(1767225600000))}}};
    }

    // Removes the folder and the store in it when the fixture is destroyed at the end of each
    // test.
    QTemporaryDir dir;
    QString storePath;
};

TEST_F(StoredProjectRowsTest, RawRowsReadBackLeniently)
{
    // The same bytes go into the data column of all three tables, and each list holds what one
    // repository should make of them. An empty list means the project still loads, only without
    // its details.
    struct Case {
        const char* name;
        QByteArray data;
        QList<XcodeScheme> schemes;
        QList<AndroidBuildModule> modules;
        QList<WebProjectScript> scripts;
    };
    // Bare strings are accepted for schemes alone, so the legacy list yields two schemes but no
    // modules or scripts. The last case puts the members of all three types into one object: each
    // reader takes the ones it knows, in whatever order, and ignores the rest.
    const Case cases[] = {
        {"not JSON", "\x80not json", {}, {}, {}},
        {"an object where a list belongs", R"({"name":"App","destinations":[]})", {}, {}, {}},
        {"a legacy list of two scheme names", R"(["App","AppTests"])",
         {XcodeScheme{QStringLiteral("App"), {}}, XcodeScheme{QStringLiteral("AppTests"), {}}}, {}, {}},
        {"members in another order",
         R"([{"destinations":[],"buildTasks":["assembleDebug"],"command":"vite build","name":"App"}])",
         {XcodeScheme{QStringLiteral("App"), {}}},
         {AndroidBuildModule{QStringLiteral("App"), {QStringLiteral("assembleDebug")}}},
         {WebProjectScript{QStringLiteral("App"), QStringLiteral("vite build")}}},
    };
    const auto pathOf = [](qsizetype index) { return QStringLiteral("/raw/%1").arg(index); };
    QList<RawProjectRow> rows;
    // Three rows per case share one path, which makes twelve rows for the four cases, and a single
    // path finds the matching project in each repository.
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        rows.append(rawRow(QStringLiteral("MacProjectRecord"), pathOf(i), QStringLiteral("schemesData"), cases[i].data,
                           QStringLiteral("projectFileName")));
        rows.append(rawRow(QStringLiteral("AndroidProjectRecord"), pathOf(i), QStringLiteral("modulesData"),
                           cases[i].data, QStringLiteral("projectFolderName")));
        RawProjectRow web = rawRow(QStringLiteral("WebProjectRecord"), pathOf(i), QStringLiteral("scriptsData"),
                                   cases[i].data, QStringLiteral("projectFolderName"));
        // Only the web table has this column, so it is added to the shared ones here.
        web.values.append({QStringLiteral("packageManagerRawValue"), QStringLiteral("yarn")});
        rows.append(web);
    }
    insertRawProjectRows(storePath, rows);

    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString path = pathOf(i);
        const auto mac = reopenedProject<SqlMacProjectRepository>(path);
        // Data that cannot be decoded must cost only the list, never the whole project, so the row
        // has to be found even for the bytes that are not JSON.
        ASSERT_TRUE(mac);
        EXPECT_EQ(mac->schemes, c.schemes);
        // The raw row names no bookmark column, and the project then has to report no bookmark at
        // all, which is different from an empty one.
        EXPECT_EQ(mac->bookmarkData, std::nullopt);
        EXPECT_EQ(mac->addedAt, QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
        const auto android = reopenedProject<SqlAndroidProjectRepository>(path);
        ASSERT_TRUE(android);
        EXPECT_EQ(android->modules, c.modules);
        const auto web = reopenedProject<SqlWebProjectRepository>(path);
        ASSERT_TRUE(web);
        EXPECT_EQ(web->scripts, c.scripts);
        EXPECT_EQ(web->packageManager, WebPackageManager::yarn);

        // Reading never rewrites the row.
        auto container = makeModelContainerAt(storePath);
        ModelContext context(container);
        const StorePredicate atPath = StorePredicate::equal(QStringLiteral("projectPath"), path);
        // These fetch the records and not the decoded projects, after the three repositories have
        // read the rows. If a reader had saved its own view back, the undecodable bytes would have
        // been replaced here.
        EXPECT_EQ(context.fetchFirst(FetchDescriptor<MacProjectRecord>(atPath))->schemesData, c.data);
        EXPECT_EQ(context.fetchFirst(FetchDescriptor<AndroidProjectRecord>(atPath))->modulesData, c.data);
        EXPECT_EQ(context.fetchFirst(FetchDescriptor<WebProjectRecord>(atPath))->scriptsData, c.data);
    }
}

TEST_F(StoredProjectRowsTest, APackageManagerOutsideTheFiveExactNamesReadsAsUnknown)
{
    // Matching is exact, with no trimming and no case folding: "NPM" and " npm" both read as
    // unknown although "npm" is a known name. The word "unknown" is itself a valid stored value.
    const std::pair<const char*, WebPackageManager> cases[] = {
        {"npm", WebPackageManager::npm},         {"pnpm", WebPackageManager::pnpm},
        {"yarn", WebPackageManager::yarn},       {"bun", WebPackageManager::bun},
        {"unknown", WebPackageManager::unknown}, {"NPM", WebPackageManager::unknown},
        {" npm", WebPackageManager::unknown},    {"deno", WebPackageManager::unknown},
        {"", WebPackageManager::unknown},
    };
    const auto pathOf = [](qsizetype index) { return QStringLiteral("/pm/%1").arg(index); };
    QList<RawProjectRow> rows;
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        // An empty list is valid script data, so the package manager is the only thing that varies
        // between these rows.
        RawProjectRow web = rawRow(QStringLiteral("WebProjectRecord"), pathOf(i), QStringLiteral("scriptsData"), "[]",
                                   QStringLiteral("projectFolderName"));
        web.values.append({QStringLiteral("packageManagerRawValue"), QString::fromUtf8(cases[i].first)});
        rows.append(web);
    }
    insertRawProjectRows(storePath, rows);
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        const auto web = reopenedProject<SqlWebProjectRepository>(pathOf(i));
        ASSERT_TRUE(web) << cases[i].first;
        EXPECT_EQ(web->packageManager, cases[i].second) << cases[i].first;
    }
}

TEST_F(StoredProjectRowsTest, AReopenedStoreReturnsTheSameProjects)
{
    // Has to live until the end of the test, because the bookmark is resolved against this folder
    // in the last lines.
    QTemporaryDir bundleDir;
    const QString bundle = bundleDir.filePath(QStringLiteral("App.xcodeproj"));
    ASSERT_TRUE(QDir().mkpath(bundle));
    const QByteArray bookmark = SecurityScopedBookmark::create(bundle);
    ASSERT_FALSE(bookmark.isEmpty());

    QList<MacProject> mac;
    QList<AndroidProject> android;
    QList<WebProject> web;
    {
        auto container = makeModelContainerAt(storePath);
        // The braces matter: with parentheses around container, this line would declare a function
        // taking a ModelContext instead of creating a repository.
        SqlMacProjectRepository macRepository(ModelContext{container});
        SqlAndroidProjectRepository androidRepository(ModelContext{container});
        SqlWebProjectRepository webRepository(ModelContext{container});
        macRepository.save(
            ScannedXcodeProject{bundle, {XcodeScheme{QStringLiteral("App"),
                                                     {XcodeDestination{QStringLiteral("family-mac"), QStringLiteral("macOS"),
                                                                       QStringLiteral("Mac"), std::nullopt}}}}},
            QStringLiteral("Codex"), bookmark);
        androidRepository.save(
            ScannedAndroidProject{QStringLiteral("/work/android"),
                                  {AndroidBuildModule{QStringLiteral(":app"), {QStringLiteral("assembleDebug")}}}},
            QStringLiteral("Codex"));
        webRepository.save(ScannedWebProject{QStringLiteral("/work/web"), WebPackageManager::bun,
                                             {WebProjectScript{QStringLiteral("build"), QStringLiteral("bun run x/y")}}},
                           QStringLiteral("Codex"));
        // The lists are taken inside the block and outlive it, while the repositories and this
        // container handle are gone before the store is opened again. They include the fixture's
        // "/made" projects as well as the ones just saved.
        mac = macRepository.fetchProjects();
        android = androidRepository.fetchProjects();
        web = webRepository.fetchProjects();
    }
    auto reopened = makeModelContainerAt(storePath);
    EXPECT_EQ(SqlMacProjectRepository(ModelContext{reopened}).fetchProjects(), mac);
    EXPECT_EQ(SqlAndroidProjectRepository(ModelContext{reopened}).fetchProjects(), android);
    EXPECT_EQ(SqlWebProjectRepository(ModelContext{reopened}).fetchProjects(), web);
    // The project saved above is listed ahead of the fixture's one, so front() is the one with the
    // bookmark.
    EXPECT_EQ(mac.front().bookmarkData, bookmark);
    ASSERT_TRUE(SecurityScopedBookmark::resolve(*mac.front().bookmarkData));
    EXPECT_EQ(SecurityScopedBookmark::resolve(*mac.front().bookmarkData)->path, bundle);
}

TEST_F(StoredProjectRowsTest, AFailedSaveLeavesTheStoreAsItWas)
{
    // One container serves the whole test. The write fault is set on it, and a change left pending
    // after a failed write would still be visible through it.
    auto container = makeModelContainerAt(storePath);
    // Every save is a second later than the one before (and than the fixture's own), so the
    // newest is always first.
    const ProjectClock ticking = [now = QDateTime(QDate(2100, 1, 1), QTime(9, 0), Qt::UTC)]() mutable {
        return now = now.addSecs(1);
    };
    SqlMacProjectRepository macRepository(ModelContext{container}, ticking);
    SqlAndroidProjectRepository androidRepository(ModelContext{container}, ticking);
    SqlWebProjectRepository webRepository(ModelContext{container}, ticking);
    // Makes writes of one record type throw, while the hook lets other types through. The type
    // name is captured by value because the hook stays installed after this lambda has returned.
    const auto failing = [&](const QString& recordType) {
        container->setWriteFaultForTesting([recordType](const QString& type) {
            if (type == recordType)
                throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full"));
        });
    };
    // Reduces projects to "path=name" strings in listed order, such as "/kept=kept", so one
    // comparison notices an added project, a changed name or a different order.
    const auto paths = [](const auto& projects) {
        QStringList listed;
        for (const auto& project : projects)
            listed.append(project.projectPath + u'=' + project.codexProjectName);
        return listed;
    };

    // Wraps the three repositories, whose save calls take different arguments, behind the same
    // functions so that one loop can drive them. The functions hold references to the repositories
    // and must not outlive them.
    struct Case {
        const char* recordType;
        std::function<void(const QString& path, const QString& name)> save;
        std::function<QStringList()> listed;
        // Looks up the id of the newest project at the moment of the call, so under the fault the
        // lookup has to succeed and only the write may fail.
        std::function<void(const QString& name)> renameFirst;
    };
    const Case cases[] = {
        {"MacProjectRecord",
         [&](const QString& path, const QString& name) { macRepository.save(ScannedXcodeProject{path, {}}, name, {}); },
         [&] { return paths(macRepository.fetchProjects()); },
         [&](const QString& name) { macRepository.updateCodexProjectName(macRepository.fetchProjects().front().id, name); }},
        {"AndroidProjectRecord",
         [&](const QString& path, const QString& name) { androidRepository.save(ScannedAndroidProject{path, {}}, name); },
         [&] { return paths(androidRepository.fetchProjects()); },
         [&](const QString& name) {
             androidRepository.updateCodexProjectName(androidRepository.fetchProjects().front().id, name);
         }},
        {"WebProjectRecord",
         [&](const QString& path, const QString& name) { webRepository.save(ScannedWebProject{path, {}, {}}, name); },
         [&] { return paths(webRepository.fetchProjects()); },
         [&](const QString& name) { webRepository.updateCodexProjectName(webRepository.fetchProjects().front().id, name); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordType);
        // Saved before the fault is set, so there is an existing project for the failing overwrite
        // and the failing rename to act on.
        c.save(QStringLiteral("/kept"), QStringLiteral("kept"));
        const QStringList before = c.listed();

        failing(QString::fromLatin1(c.recordType));
        // Covers three kinds of write under the fault: a project with a new path, one whose path
        // is already stored, and a rename.
        EXPECT_THROW(c.save(QStringLiteral("/failed"), QStringLiteral("failed")), ModelStoreError);
        EXPECT_THROW(c.save(QStringLiteral("/kept"), QStringLiteral("changed")), ModelStoreError);
        EXPECT_THROW(c.renameFirst(QStringLiteral("renamed")), ModelStoreError);
        // Clears the hook so that the save below can succeed. The list is read from the same
        // container without reopening it, so a failed change that was kept in memory would show up
        // as a difference.
        container->setWriteFaultForTesting(nullptr);
        EXPECT_EQ(c.listed(), before);

        // The next save writes only its own change.
        c.save(QStringLiteral("/next"), QStringLiteral("next"));
        QStringList expected = before;
        // A leftover change would be written along with this save and appear here, for instance as
        // "/failed=failed". The new project comes first because its time is the latest.
        expected.prepend(QStringLiteral("/next=next"));
        EXPECT_EQ(c.listed(), expected);
    }
}

} // namespace
