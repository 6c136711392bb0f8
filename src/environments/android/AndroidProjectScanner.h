#pragma once

#include "core/tools/DeveloperToolRunner.h"
#include "environments/android/AndroidProjectScanning.h"
#include "environments/android/ScannedAndroidProject.h"
#include "platform/logging/AppLogger.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <memory>

// Finds Gradle roots (folders holding "settings.gradle" or "settings.gradle.kts") and reads a
// root's modules and their assemble and bundle tasks from the project's own wrapper, "gradlew",
// which needs what Gradle needs (a Java runtime, found through the login-shell environment).
//
// An actor: file tests, walks, output reading and logging run on its own one-thread executor;
// the wrapper runs through a DeveloperToolRunner of its own. Keeps no state between calls. Call
// the coroutines from the main thread; the scanner must outlive the calls it is awaiting.
// Throws AndroidProjectScannerError and the runner's DeveloperToolRunnerError.
class AndroidProjectScanner final : public AndroidProjectScanning {
public:
    // A Gradle run that takes longer is ended (a first run downloads Gradle and the plugins, so
    // this is generous): a wrapper that hangs must not hold the tab's busy state for good.
    static constexpr std::chrono::minutes defaultToolTimeout{10};

    explicit AndroidProjectScanner(AppLogger logger = AppLogger(QStringLiteral("AndroidProjectScanner")),
                                   DeveloperToolRunner::Options runnerOptions = defaultRunnerOptions());
    // The user's login shell and defaultToolTimeout.
    static DeveloperToolRunner::Options defaultRunnerOptions();
    ~AndroidProjectScanner() override;
    AndroidProjectScanner(const AndroidProjectScanner&) = delete;
    AndroidProjectScanner& operator=(const AndroidProjectScanner&) = delete;

    // The root's modules, sorted, each with its build tasks; the path is kept as given. Runs the
    // wrapper once for the modules, then once per module, one after another; any failure ends
    // the scan without a partial result.
    QCoro::Task<ScannedAndroidProject> scan(QString projectPath) override;
    // Every root at or below the folder (nested roots too), sorted by path; hidden folders and
    // macOS package folders are not entered. Never throws; empty when the folder cannot be read.
    QCoro::Task<QStringList> discoverProjects(QString folder) override;
    QCoro::Task<bool> isProjectRoot(QString folder) override;
    void stopTools() override { m_runner->stop(); }

    // The steps of a scan.
    QCoro::Task<QStringList> listModules(QString root);
    QCoro::Task<QStringList> listBuildTasks(QString module, QString root);
    // The wrapper with these arguments in the root: run directly when executable, else through
    // "/bin/sh" with the wrapper's path first.
    QCoro::Task<DeveloperToolResult> runGradle(QStringList arguments, QString root);

    // The module paths named by "Project ':…'" lines of the "projects" output, once each, sorted.
    static QStringList parseModules(QStringView output);
    // The names before " - " of task lines starting with assemble or bundle (any case), sorted.
    static QStringList parseBuildTasks(QStringView output);

private:
    static bool hasSettingsFile(const QString& folder);

    AppLogger m_logger;
    std::unique_ptr<DeveloperToolRunner> m_runner;
    // Last, so that it is stopped first: its tasks use the members above.
    QThreadPool m_executor;
};
