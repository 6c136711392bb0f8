/*
 * Checks how Android modules and build tasks are read from Gradle output, how a whole scan runs,
 * and how project roots are found on disk. The first tests feed text straight to the static
 * parsers. The fixture tests run a shell script in place of Gradle: a scan lists the modules, then
 * asks for the tasks of one module after another, while the script notes its calls in a file and
 * takes its answers and exit codes from other files. A test therefore steers a scan by writing
 * files before it starts, and judges it by the result, the call file and the captured log. The
 * discovery tests need no script, as they look for settings files alone.
 */
#include "environments/scanners/ScannerTestSupport.h"

#include "core/text/GraphemeText.h"
#include "environments/android/AndroidProjectScanner.h"
#include "environments/android/AndroidProjectScannerError.h"
#include "support/FakeExecutable.h"

#include <QTemporaryDir>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

namespace {

using scannertest::writeTreeFile;

// A module counts when its line holds "Project ':" with a capital P and a closing quote after the
// path; tree marks before it and text after it are ignored. The order disregards case and compares
// digits by value, so ":P2" comes before ":p10" although a plain text comparison would put "10"
// before "2".
TEST(AndroidProjectScannerTest, ReadsModuleLines)
{
    struct Case {
        const char* name;
        const char* output;
        QStringList expected;
    };
    const Case cases[] = {
        {"plain and tree forms of one module count once",
         "Root project 'demo'\n+--- Project ':app'\n\\--- Project ':feature:login'\nProject ':app' - the app\n",
         {QStringLiteral(":app"), QStringLiteral(":feature:login")}},
        {"no closing quote", "+--- Project ':app\n", {}},
        {"no colon after the opening quote", "+--- Project 'app'\n", {}},
        {"lower-case project", "project ':app'\n", {}},
        {"sorted by number and case", "Project ':p10'\nProject ':P2'\nProject ':a'\n",
         {QStringLiteral(":a"), QStringLiteral(":P2"), QStringLiteral(":p10")}},
        {"tabs and CR LF", "\t\tProject ':lib'\t\r\n", {QStringLiteral(":lib")}},
    };
    // The case name is streamed into the failure message, because all rows share this one
    // expectation.
    for (const Case& c : cases)
        EXPECT_EQ(AndroidProjectScanner::parseModules(QString::fromUtf8(c.output)), c.expected) << c.name;
}

// A task line needs a name, a dash and a description, and the name must begin with one of the
// build prefixes. "assembleY -" has the dash but nothing after it, so it is dropped like a bare
// name. Blanks around the line do not matter: "  assembleA - z  " still gives "assembleA".
TEST(AndroidProjectScannerTest, ReadsBuildTaskLines)
{
    struct Case {
        const char* name;
        const char* output;
        QStringList expected;
    };
    const Case cases[] = {
        {"assemble, Assemble and bundle are taken with their case",
         "assembleDebug - Assembles debug\nAssembleRelease - Assembles\nbundleRelease - Bundles\n",
         {QStringLiteral("assembleDebug"), QStringLiteral("AssembleRelease"), QStringLiteral("bundleRelease")}},
        {"other tasks are not", "lint - Runs lint\ncheck - Checks\n", {}},
        {"a task without a description is not", "assembleX\nassembleY -\n", {}},
        {"duplicates once, sorted", "bundleB2 - x\nbundleB10 - x\nbundleB2 - y\n  assembleA - z  \n",
         {QStringLiteral("assembleA"), QStringLiteral("bundleB2"), QStringLiteral("bundleB10")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AndroidProjectScanner::parseBuildTasks(QString::fromUtf8(c.output)), c.expected) << c.name;
}

// A Gradle wrapper that records its working folder and arguments in "calls.log" beside it and
// answers from files beside it: "projects.txt" for the module listing, "tasks<module>.txt" and
// "status<module>" (colons as "_") for a module's tasks.
const QByteArray fakeGradleWrapper = R"sh(dir=$(dirname "$0")
echo "$PWD|$*" >> "$dir/calls.log"
if [ "$1" = projects ]; then
  cat "$dir/projects.txt"
  exit "$(cat "$dir/projects.status" 2>/dev/null || echo 0)"
fi
key=$(printf %s "${1%:tasks}" | tr ':' '_')
cat "$dir/tasks$key.txt" 2>/dev/null || echo "assembleDebug - Assembles"
exit "$(cat "$dir/status$key" 2>/dev/null || echo 0)"
)sh";

// Gives each test a project of three modules, ":app", ":b" and ":c", under a fresh temporary
// folder. Without further files the wrapper answers "assembleDebug" with status 0 for a module, so
// a test writes files just for the answers that should differ.
class AndroidScanFixture : public ::testing::Test {
protected:
    // Also called by hand from the failure test, so it must be able to run again over an existing
    // project. It rewrites the settings file, the listing and the wrapper, but does not remove
    // status files, task files or the call file left by an earlier run.
    void SetUp() override
    {
        root = dir.filePath(QStringLiteral("demo"));
        writeTreeFile(root + QStringLiteral("/settings.gradle.kts"));
        writeTreeFile(root + QStringLiteral("/projects.txt"),
                      "Root project 'demo'\n+--- Project ':app'\n+--- Project ':b'\n\\--- Project ':c'\n");
        ASSERT_FALSE(testsupport::writeFakeExecutable(root, QStringLiteral("gradlew"), fakeGradleWrapper).isEmpty());
    }

    // One entry per wrapper run, oldest first, in the form "folder|arguments". A missing file
    // means that the wrapper did not run and gives an empty list.
    QStringList calls() const
    {
        QFile file(root + QStringLiteral("/calls.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Sets the shell and leaves the other options at their defaults, so the tests do not depend on
    // the shell of the account that runs them.
    static DeveloperToolRunner::Options plainShell()
    {
        DeveloperToolRunner::Options options;
        options.loginShell = QStringLiteral("/bin/sh");
        return options;
    }

    QTemporaryDir dir;
    QString root;
    scannertest::ScannerLogCapture log;
    AndroidProjectScanner scanner{AppLogger(QStringLiteral("AndroidProjectScanner")), plainShell()};
};

// Both rows must give the same modules and the same recorded calls. The script's "$*" leaves out
// its own path, so a run through /bin/sh records the same line as a direct one; what tells them
// apart is the logged command, where the wrapper's path moves from the executable to the first
// argument.
TEST_F(AndroidScanFixture, ScansThroughTheWrapperDirectlyOrThroughBinSh)
{
    struct Case {
        const char* name;
        bool executable;
        QString expectedExecutable;
        QString expectedArguments;
    };
    const Case cases[] = {
        {"executable wrapper", true, root + QStringLiteral("/gradlew"), QStringLiteral(":c:tasks --all --console=plain")},
        {"wrapper without its executable bit", false, QStringLiteral("/bin/sh"),
         root + QStringLiteral("/gradlew :c:tasks --all --console=plain")},
    };
    // The script turns the argument ":b:tasks" into ":b" and then "_b", which leads it to
    // "tasks_b.txt". ":app" has no such file and falls back to "assembleDebug".
    writeTreeFile(root + QStringLiteral("/tasks_b.txt"), "bundleRelease - Bundles\nlint - Lints\n");
    // This file has to exist for ":c" to come out without tasks: if it were missing, the script
    // would answer with its default build task.
    writeTreeFile(root + QStringLiteral("/tasks_c.txt"), "lint - Lints\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script appends to this file, so without the removal the second row would find the
        // first row's four calls in front of its own.
        QFile::remove(root + QStringLiteral("/calls.log"));
        // The owner may read the script in both rows, since /bin/sh has to open it even when it
        // cannot be executed directly.
        QFile::setPermissions(root + QStringLiteral("/gradlew"),
                              c.executable ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           : QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        const ScannedAndroidProject scanned = testsupport::await(scanner.scan(root));
        EXPECT_EQ(scanned.projectPath, root);
        const QList<AndroidBuildModule> expected{
            {QStringLiteral(":app"), {QStringLiteral("assembleDebug")}},
            {QStringLiteral(":b"), {QStringLiteral("bundleRelease")}},
            // A module without build tasks stays.
            {QStringLiteral(":c"), {}},
        };
        EXPECT_EQ(scanned.modules, expected);
        // The listing comes first, then one call per module in listing order. The part before the
        // bar shows that Gradle runs inside the project folder.
        EXPECT_EQ(calls(), (QStringList{root + QStringLiteral("|projects --console=plain"),
                                        root + QStringLiteral("|:app:tasks --all --console=plain"),
                                        root + QStringLiteral("|:b:tasks --all --console=plain"),
                                        root + QStringLiteral("|:c:tasks --all --console=plain")}));
        // The capture lives as long as the fixture and gathers the lines of both rows. The last
        // command line therefore belongs to the current row, and is the one for ":c", the last
        // module asked.
        const QStringList commands = log.startingWith(QStringLiteral("android.gradle.command executable="));
        ASSERT_FALSE(commands.isEmpty());
        EXPECT_EQ(commands.back(), QStringLiteral("android.gradle.command executable=") + c.expectedExecutable
                                       + QStringLiteral(" args=") + c.expectedArguments + QStringLiteral(" root=") + root);
        // value(0) yields an empty string when no line matches, so a missing line fails the
        // comparison instead of reading past the list. The count is 1 because "lint" was filtered
        // out.
        EXPECT_EQ(log.startingWith(QStringLiteral("android.tasks.result module=:b")).value(0),
                  QStringLiteral("android.tasks.result module=:b count=1 tasks=bundleRelease"));
        // This line names the root by its folder, not its full path, and its count includes ":c",
        // which has no tasks.
        EXPECT_EQ(log.startingWith(QStringLiteral("android.scan.complete")).back(),
                  QStringLiteral("android.scan.complete root=demo modules=3"));
    }
}

// A failure at any of these stages must surface as a scanner error of the right kind, with a
// detail that names the step and status where a command failed. The scan must also stop there, so
// modules after the failing one are not asked.
TEST_F(AndroidScanFixture, FailuresEndTheScanWithoutAPartialResult)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        AndroidProjectScannerError::Kind kind;
        QString detail;
        QStringList lastCalls;
    };
    // The lambdas only prepare the disk and run later, inside the loop, once the project has been
    // restored. They capture the fixture, so they work on the same root as the scan.
    const Case cases[] = {
        {"the second of three modules fails",
         [&] { writeTreeFile(root + QStringLiteral("/status_b"), "3"); },
         AndroidProjectScannerError::Kind::commandFailed, QStringLiteral("tasks module=:b status=3"),
         {root + QStringLiteral("|:app:tasks --all --console=plain"), root + QStringLiteral("|:b:tasks --all --console=plain")}},
        {"the module listing fails",
         [&] { writeTreeFile(root + QStringLiteral("/projects.status"), "1"); },
         AndroidProjectScannerError::Kind::commandFailed, QStringLiteral("projects status=1"),
         {root + QStringLiteral("|projects --console=plain")}},
        {"no module lines",
         [&] { writeTreeFile(root + QStringLiteral("/projects.txt"), "Root project 'demo'\n"); },
         AndroidProjectScannerError::Kind::noModules, QString(), {root + QStringLiteral("|projects --console=plain")}},
        {"no wrapper", [&] { QFile::remove(root + QStringLiteral("/gradlew")); },
         AndroidProjectScannerError::Kind::missingGradleWrapper, QString(), {}},
        {"no settings file", [&] { QFile::remove(root + QStringLiteral("/settings.gradle.kts")); },
         AndroidProjectScannerError::Kind::invalidProjectRoot, QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework has already called this once, but rows break the project in turn: one
        // overwrites the listing, one removes the wrapper, one removes the settings file. Building
        // it again keeps the rows independent.
        SetUp();
        QFile::remove(root + QStringLiteral("/calls.log"));
        // The status files are outside what SetUp rewrites. If "status_b" stayed, ":b" would still
        // exit with 3 in later rows.
        QFile::remove(root + QStringLiteral("/status_b"));
        QFile::remove(root + QStringLiteral("/projects.status"));
        // Has to follow the restoring steps, which would otherwise undo the damage this row makes.
        c.arrange();
        // A plain try block is used because the kind and detail of the error are examined too. A
        // scan that ends normally is recorded as a failure, and the checks below still run.
        try {
            testsupport::await(scanner.scan(root));
            ADD_FAILURE() << "the scan succeeded";
        } catch (const AndroidProjectScannerError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.detail(), c.detail);
        }
        const QStringList made = calls();
        // Compares the tail of the recorded calls. In the first row three calls were made and two
        // are expected, so the comparison starts at index 1 and skips the listing. The maximum
        // with 0 covers a run with fewer calls than expected: the whole list is then compared and
        // differs.
        EXPECT_EQ(made.mid(std::max<qsizetype>(0, made.size() - c.lastCalls.size())), c.lastCalls);
        // ":c" follows ":b" in the listing, so a call for it would mean that the scan went on
        // after the failure.
        EXPECT_FALSE(made.join(u'\n').contains(QLatin1String(":c:tasks")));
    }
}

// A log entry has to stay on one line, so line breaks are written as escapes. The backslash is
// doubled as well, which keeps a backslash in the output distinct from one that begins an escape.
TEST_F(AndroidScanFixture, FailureOutputIsLoggedAsAnExcerptOnOneLine)
{
    // Stays in place for both rows, so the listing step fails with status 2 whatever text it
    // prints.
    writeTreeFile(root + QStringLiteral("/projects.status"), "2");
    struct Case {
        const char* name;
        QString output;
        QString expected;
    };
    // A letter with two combining marks is one user-perceived character of three code points.
    const QString cluster = QStringLiteral("e\u0301\u0323");
    // The second row shows that the limit counts user-perceived characters. 3500 clusters are
    // 10500 code points; 3000 clusters, or 9000 code points, must remain. A limit of 3000 code
    // points would keep just 1000 clusters. The comparison is exact, so the combining marks must
    // also keep their order.
    const Case cases[] = {
        {"backslash, CR and LF", QStringLiteral("C:\\tmp\r\nfailed\n"), QStringLiteral("C:\\\\tmp\\r\\nfailed\\n")},
        {"a long output keeps its first 3000 characters", cluster.repeated(3500), cluster.repeated(3000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script prints this file unchanged before it exits with the status, so the text
        // reaches the scanner as the failed command's output.
        writeTreeFile(root + QStringLiteral("/projects.txt"), c.output.toUtf8());
        EXPECT_THROW(testsupport::await(scanner.scan(root)), AndroidProjectScannerError);
        const QStringList failed = log.startingWith(QStringLiteral("android.modules.failed"));
        ASSERT_FALSE(failed.isEmpty());
        EXPECT_EQ(failed.back(), QStringLiteral("android.modules.failed status=2 output=") + c.expected);
    }
}

// Finding a root does not end the descent, so "p2/nested/deep" is listed beside "p2". A folder
// with both settings files counts once, hidden folders and "Tool.app" are left out, while "build"
// is searched like any other folder.
TEST(AndroidProjectDiscoveryTest, FindsRootsOnceSortedWithoutHiddenOrPackageFolders)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    for (const char* file : {"settings.gradle", "both/settings.gradle", "both/settings.gradle.kts", "p10/settings.gradle",
                             "p2/settings.gradle.kts", "p2/nested/deep/settings.gradle", ".hidden/settings.gradle",
                             "Tool.app/settings.gradle", "build/out/settings.gradle", "plain/readme.txt"})
        writeTreeFile(base + u'/' + QString::fromLatin1(file));
    // A link back up the tree is never followed.
    ASSERT_TRUE(QFile::link(base, base + QStringLiteral("/p2/loop")));

    scannertest::ScannerLogCapture log;
    AndroidProjectScanner scanner;
    // The start folder is given with a trailing slash, yet the paths found must not carry a
    // doubled or trailing one. The start folder itself counts as a root too.
    const QStringList found = testsupport::await(scanner.discoverProjects(base + u'/'));
    EXPECT_EQ(found, (QStringList{base, base + QStringLiteral("/both"), base + QStringLiteral("/build/out"),
                                  base + QStringLiteral("/p2"), base + QStringLiteral("/p2/nested/deep"),
                                  base + QStringLiteral("/p10")}));
    EXPECT_EQ(log.startingWith(QStringLiteral("android.directory-scan.result")),
              QStringList{QStringLiteral("android.directory-scan.result directory=") + QFileInfo(base).fileName()
                          + QStringLiteral(" count=6")});
    // The single-folder check must agree with the search: two settings files make a root, a readme
    // does not.
    EXPECT_TRUE(testsupport::await(scanner.isProjectRoot(base + QStringLiteral("/both"))));
    EXPECT_FALSE(testsupport::await(scanner.isProjectRoot(base + QStringLiteral("/plain"))));

    // A folder that cannot be walked gives nothing, without a result line.
    EXPECT_TRUE(testsupport::await(scanner.discoverProjects(base + QStringLiteral("/missing"))).isEmpty());
    EXPECT_EQ(log.startingWith(QStringLiteral("android.directory-scan.result")).size(), 1);
}

// A settings file must be there: a link to one counts, a link to nothing makes no root.
TEST(AndroidProjectDiscoveryTest, ADanglingSettingsLinkMakesNoRoot)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    writeTreeFile(base + QStringLiteral("/shared/settings.gradle"));
    writeTreeFile(base + QStringLiteral("/linked/readme.txt"));
    // The first argument is the target and the second the link. "linked" has no settings file of
    // its own, so it can count only through this link.
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/shared/settings.gradle"), base + QStringLiteral("/linked/settings.gradle")));
    writeTreeFile(base + QStringLiteral("/dangling/readme.txt"));
    // A symbolic link can be made although its target does not exist. Both settings names dangle
    // here, so neither can make the folder a root.
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/dangling/gone.gradle"), base + QStringLiteral("/dangling/settings.gradle")));
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/dangling/gone.kts"), base + QStringLiteral("/dangling/settings.gradle.kts")));

    AndroidProjectScanner scanner;
    EXPECT_EQ(testsupport::await(scanner.discoverProjects(base)),
              (QStringList{base + QStringLiteral("/linked"), base + QStringLiteral("/shared")}));
    EXPECT_TRUE(testsupport::await(scanner.isProjectRoot(base + QStringLiteral("/linked"))));
    EXPECT_FALSE(testsupport::await(scanner.isProjectRoot(base + QStringLiteral("/dangling"))));
}

// One folder that cannot be opened must not spoil the search: the readable root beside it is still
// returned, and the root inside the closed one is simply absent.
TEST(AndroidProjectDiscoveryTest, AnUnreadableFolderIsPassedOver)
{
    if (scannertest::runsAsRoot())
        GTEST_SKIP() << "root reads every folder whatever its permissions";
    QTemporaryDir dir;
    writeTreeFile(dir.filePath(QStringLiteral("open/settings.gradle")));
    writeTreeFile(dir.filePath(QStringLiteral("closed/inner/settings.gradle")));
    // An empty set takes away all permissions, so the folder can be neither listed nor entered.
    QFile::setPermissions(dir.filePath(QStringLiteral("closed")), QFileDevice::Permissions());
    AndroidProjectScanner scanner;
    const QStringList found = testsupport::await(scanner.discoverProjects(dir.path()));
    // Given back before the result is checked, because the temporary folder could not be emptied
    // on destruction while this one stays closed.
    QFile::setPermissions(dir.filePath(QStringLiteral("closed")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(found, QStringList{dir.filePath(QStringLiteral("open"))});
}

} // namespace
