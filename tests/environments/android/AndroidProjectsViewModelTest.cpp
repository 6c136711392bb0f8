/*
 * Drives the view model of the Android tab through adding, discovering, importing and loading
 * projects, with an in-memory repository behind it. Most tests use the real scanner and a shell
 * script as Gradle wrapper, so an import passes from the chosen candidates through a child process
 * to the repository and back into the project list. Two tests use a wrapper that does not end by
 * itself, to show that a time-out or the destruction of the view model clears away its processes
 * and output files. The flows are coroutines, so a test has to run them to their end before it
 * looks at the state.
 */
#include "environments/projects/ProjectsViewModelTestSupport.h"
#include "environments/scanners/ScannerTestSupport.h"
#include "support/FakeExecutable.h"

#include "environments/android/AndroidProjectScanner.h"
#include "environments/android/AndroidProjectsViewModel.h"
#include "environments/android/InMemoryAndroidProjectRepository.h"
#include "platform/process/ProcessGroup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The Android tab over the real scanner: Gradle roots found on disk and scanned through a
// wrapper script that answers as Gradle would.
namespace android_projects_view_model_test {

using pvmtest::codexProjectNamed;
using pvmtest::runToEnd;
using scannertest::writeTreeFile;

// Answers any call other than the listing with the same two tasks, whatever module is named.
// "lint" is there to be filtered out, which leaves "assembleDebug" for ":app".
const QByteArray androidViewModelWrapper = R"sh(if [ "$1" = projects ]; then
  echo "Root project 'demo'"
  echo "+--- Project ':app'"
  exit 0
fi
echo "assembleDebug - Assembles the debug build"
echo "lint - Runs lint"
)sh";

// Shared by the import test and the hanging fixture, which adds its own time limits to the result.
DeveloperToolRunner::Options androidViewModelShell()
{
    DeveloperToolRunner::Options options;
    options.loginShell = QStringLiteral("/bin/sh");
    return options;
}

// Follows one view model through a whole import. "p2" is a Gradle root without a wrapper, "p10"
// has one, and "plain" is no root at all, so they part ways at different steps.
TEST(AndroidProjectsViewModel, AddsOnlyGradleRootsAndDiscoversAndImportsThemThroughTheWrapper)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("plain"));
    const QString p2 = dir.filePath(QStringLiteral("p2"));
    const QString p10 = dir.filePath(QStringLiteral("p10"));
    writeTreeFile(plain + QStringLiteral("/README"));
    writeTreeFile(p2 + QStringLiteral("/settings.gradle"));
    writeTreeFile(p10 + QStringLiteral("/settings.gradle.kts"));
    ASSERT_FALSE(testsupport::writeFakeExecutable(p10, QStringLiteral("gradlew"), androidViewModelWrapper).isEmpty());

    auto repository = std::make_shared<InMemoryAndroidProjectRepository>();
    auto scanner = std::make_shared<AndroidProjectScanner>(AppLogger(QStringLiteral("AndroidProjectScanner")),
                                                           androidViewModelShell());
    scannertest::ScannerLogCapture log;
    AndroidProjectsViewModel viewModel(repository, scanner, AppLogger(QStringLiteral("AndroidProjectsViewModelTest")));

    // A folder without a settings file is turned down before any candidate is offered: the error
    // flag goes up and the selection stays closed.
    runToEnd(viewModel.addProject(plain));
    EXPECT_TRUE(viewModel.isShowingImportError());
    EXPECT_FALSE(viewModel.isPresentingBatchSelection());
    EXPECT_EQ(log.startingWith(QStringLiteral("android.import.invalid-root")),
              QStringList{QStringLiteral("android.import.invalid-root path=") + plain});

    // Adding a valid root does not store it yet. It opens the selection with this one candidate,
    // which still has to be associated and imported.
    runToEnd(viewModel.addProject(p2));
    EXPECT_TRUE(viewModel.isPresentingBatchSelection());
    ASSERT_EQ(viewModel.batchCandidates().size(), 1);
    EXPECT_EQ(viewModel.batchCandidates().front().projectURL, p2);

    // "p2" is already a candidate and is found again here, yet the list must hold two entries and
    // not three.
    runToEnd(viewModel.discoverProjects(dir.path()));
    // This is a copy, so the edit below has no effect on the view model until setBatchCandidates
    // hands it back.
    auto candidates = viewModel.batchCandidates();
    ASSERT_EQ(candidates.size(), 2);
    EXPECT_EQ(candidates[0].projectURL, p2) << "digits compare by value";
    EXPECT_EQ(candidates[1].projectURL, p10);
    const CodexProject codex = codexProjectNamed(QStringLiteral("demo"));
    // Only "p10" gets an association. "p2" stays without one and is not imported, which is why a
    // single project is expected below.
    candidates[1].codexProjectID = codex.id;
    viewModel.setBatchCandidates(candidates);
    // The Codex projects are passed along so that the candidate's identifier can be matched to a
    // name: the stored project ends up with "demo".
    runToEnd(viewModel.importBatchCandidates({codex}));

    ASSERT_EQ(viewModel.projects().size(), 1);
    const AndroidProject& project = viewModel.projects().front();
    EXPECT_EQ(project.projectPath, p10);
    EXPECT_EQ(project.projectFolderName, QStringLiteral("p10"));
    EXPECT_EQ(project.codexProjectName, QStringLiteral("demo"));
    EXPECT_EQ(project.modules, (QList<AndroidBuildModule>{{QStringLiteral(":app"), {QStringLiteral("assembleDebug")}}}));
    EXPECT_TRUE(viewModel.activity().isIdle());
    EXPECT_TRUE(log.startingWith(QStringLiteral("android.database.load")).isEmpty())
        << "the import re-reads without the load line";
}

// Each folder appears by its last path component with the number of its modules, joined by " | ".
// "/work/Older" has ":app" and ":lib" and is shown as "Older:2".
TEST(AndroidProjectsViewModel, TheLoadLineListsEachFolderWithItsModuleCount)
{
    auto repository = std::make_shared<InMemoryAndroidProjectRepository>();
    repository->save(ScannedAndroidProject{QStringLiteral("/work/Older"),
                                           {AndroidBuildModule{QStringLiteral(":app"), {}}, AndroidBuildModule{QStringLiteral(":lib"), {}}}},
                     QStringLiteral("older"));
    repository->save(ScannedAndroidProject{QStringLiteral("/work/Newer"), {AndroidBuildModule{QStringLiteral(":app"), {}}}},
                     QStringLiteral("newer"));
    scannertest::ScannerLogCapture log;
    // A scripted scanner is enough, since loading reads the repository alone. The two paths do not
    // have to exist on disk.
    AndroidProjectsViewModel viewModel(repository, std::make_shared<pvmtest::ScriptedAndroidScanner>(),
                                       AppLogger(QStringLiteral("AndroidProjectsViewModelTest")));
    viewModel.loadProjects();
    EXPECT_EQ(log.startingWith(QStringLiteral("android.database.load")),
              QStringList{QStringLiteral("android.database.load count=2 projects=Newer:1 | Older:2")});
}

// A wrapper that never ends, with a helper of its own, both deaf to the termination signal; it
// writes its process id (its group's number) once both run.
struct HangingWrapperFixture {
    // Declared first because the paths below are built from it. It is also destroyed last, after
    // the destructor body has put TMPDIR back.
    QTemporaryDir dir;
    // Read before the constructor body changes the variable. An unset variable reads as empty,
    // which the destructor takes as the sign to unset it again.
    QString previousTemp = qEnvironmentVariable("TMPDIR");
    QString tempFolder = dir.filePath(QStringLiteral("tmp"));
    QString root = dir.filePath(QStringLiteral("hanging"));
    QString pidFile = dir.filePath(QStringLiteral("gradlew.pid"));

    HangingWrapperFixture()
    {
        // The runner's output files land here, apart from other tests' files.
        QDir().mkpath(tempFolder);
        // The variable belongs to the whole process, so it must be restored before other tests
        // run.
        qputenv("TMPDIR", tempFolder.toUtf8());
        writeTreeFile(root + QStringLiteral("/settings.gradle"));
        // An ignored signal stays ignored in a child process, so "sleep" needs no trap of its own.
        // The id is written after "sleep" has been started, and "wait" keeps the shell alive
        // beside it for up to 300 seconds.
        testsupport::writeFakeExecutable(root, QStringLiteral("gradlew"),
                                         "trap '' TERM\nsleep 300 &\necho $$ > '" + pidFile.toUtf8() + "'\nwait");
    }
    ~HangingWrapperFixture()
    {
        if (previousTemp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previousTemp.toUtf8());
    }

    std::shared_ptr<AndroidProjectScanner> scanner(std::chrono::milliseconds timeout) const
    {
        DeveloperToolRunner::Options options = androidViewModelShell();
        options.toolTimeout = timeout;
        // The wrapper does not react to the termination signal, so a longer grace would not help
        // it to end; it would just lengthen the tests.
        options.terminationGrace = std::chrono::milliseconds(200);
        return std::make_shared<AndroidProjectScanner>(AppLogger(QStringLiteral("AndroidProjectScanner")), options);
    }
    // Gives 0 while the file is missing, and also while it is still empty, since the shell creates
    // it before "echo" has written the number. A value above 0 therefore means that the wrapper is
    // running or has run.
    qint64 group() const
    {
        QFile file(pidFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }
    // The process id file lies one level above this folder, so it is not counted among the output
    // files.
    QStringList outputFiles() const { return QDir(tempFolder).entryList(QDir::Files | QDir::Hidden); }
    // The one candidate, associated, ready to import.
    CodexProject offer(AndroidProjectsViewModel& viewModel) const
    {
        const CodexProject codex = codexProjectNamed(QStringLiteral("demo"));
        // Sets the candidate directly, without a discovery. The caller must import with the
        // returned Codex project, because the candidate refers to its identifier.
        viewModel.setBatchCandidates({BatchAndroidProjectCandidate{QUuid::createUuid(), root, codex.id, false}});
        return codex;
    }
};

TEST(AndroidProjectsViewModel, AWrapperThatNeverEndsFailsTheImportAtTheTimeOutAndLeavesNothing)
{
    HangingWrapperFixture fixture;
    ASSERT_TRUE(fixture.dir.isValid());
    auto repository = std::make_shared<InMemoryAndroidProjectRepository>();
    // 300 ms is far below the 300 seconds of the wrapper's "sleep", so the import can return this
    // early only by giving up on it.
    AndroidProjectsViewModel viewModel(repository, fixture.scanner(std::chrono::milliseconds(300)),
                                       AppLogger(QStringLiteral("AndroidProjectsViewModelTest")));
    const CodexProject codex = fixture.offer(viewModel);
    runToEnd(viewModel.importBatchCandidates({codex}));

    EXPECT_TRUE(viewModel.isShowingImportError());
    EXPECT_TRUE(viewModel.activity().isIdle()) << "the busy state would keep the window covered";
    EXPECT_TRUE(viewModel.projects().isEmpty());
    // Shows that the wrapper did start and wrote its id. Without this the next check would ask
    // about group 0 and say nothing about the wrapper.
    ASSERT_GT(fixture.group(), 0);
    // Asks about the whole group, so a surviving "sleep" would be noticed even if the shell itself
    // were gone.
    EXPECT_FALSE(ProcessGroup::hasLiveMembers(fixture.group()));
    EXPECT_TRUE(fixture.outputFiles().isEmpty()) << fixture.outputFiles().join(u',').toStdString();
}

TEST(AndroidProjectsViewModel, TheWrapperEndsWhenTheViewModelGoesAway)
{
    HangingWrapperFixture fixture;
    ASSERT_TRUE(fixture.dir.isValid());
    auto repository = std::make_shared<InMemoryAndroidProjectRepository>();
    // With ten minutes allowed, the time-out cannot be what ends the wrapper; that leaves the
    // destruction of the view model. It is held by a unique_ptr so that the test can choose that
    // moment.
    auto viewModel = std::make_unique<AndroidProjectsViewModel>(repository, fixture.scanner(std::chrono::minutes(10)),
                                                                AppLogger(QStringLiteral("AndroidProjectsViewModelTest")));
    const CodexProject codex = fixture.offer(*viewModel);
    // The task is kept, not run to its end, because the import has to be still under way when the
    // view model is destroyed.
    QCoro::Task<> importing = viewModel->importBatchCandidates({codex});
    // Destroying the view model earlier could miss the wrapper altogether. From here on both the
    // shell and its helper are running.
    ASSERT_TRUE(testsupport::waitUntil([&] { return fixture.group() > 0; }));
    // Confirms that a running command has an output file in this folder, which gives the later
    // check for an empty folder its meaning.
    ASSERT_EQ(fixture.outputFiles().size(), 1);

    viewModel.reset();
    // The flow still holds the scanner; it ends once its wrapper is gone.
    runToEnd(std::move(importing));
    EXPECT_FALSE(ProcessGroup::hasLiveMembers(fixture.group()));
    EXPECT_TRUE(fixture.outputFiles().isEmpty()) << fixture.outputFiles().join(u',').toStdString();
    // The test shares ownership of the repository, so it can still be read after the view model is
    // gone. An import cut short must not store anything.
    EXPECT_TRUE(repository->fetchProjects().isEmpty());
}

} // namespace android_projects_view_model_test
