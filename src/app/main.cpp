#include "agent/AppEnvironment.h"
#include "core/settings/AgentConfiguration.h"
#include "core/store/ModelContainerError.h"
#include "platform/files/UserDefaults.h"
#include "platform/logging/AppLogOutput.h"
#include "platform/logging/AppLogger.h"
#include "platform/process/CapturedProcess.h"
#include "platform/process/DescriptorLimit.h"
#include "platform/process/HeapTuning.h"
#include "platform/files/AppDataLocation.h"
#include "platform/process/TerminationSignals.h"
#include "platform/session/SingleInstance.h"
#include "ui/ApplicationLifecycle.h"
#include "ui/ApplicationSetup.h"
#include "ui/MainWindow.h"
#include "ui/look/AppLook.h"

#include <QApplication>

#include <optional>

namespace {

// For a start that found an Agent already holding `instance`'s lock (`held` names which lock):
// asks it to show its window; the status to end with, or nothing when this start is to go on
// as the Agent.
std::optional<int> showRunningInstance(SingleInstance& instance, const QString& held)
{
    if (instance.role() != SingleInstance::Role::secondary)
        return std::nullopt;
    switch (instance.activateRunningInstance(std::chrono::seconds(10))) {
    case SingleInstance::Activation::shown:
        AppLogger(QStringLiteral("Application")).info("agent.already-running", {{"lock", held}});
        return 0;
    case SingleInstance::Activation::unanswered:
        AppLogger(QStringLiteral("Application")).error("agent.already-running-unanswered", {{"lock", held}});
        qCritical("Ostrel Agent is already running but did not answer.");
        return 1;
    case SingleInstance::Activation::tookOver:
        break;
    }
    return std::nullopt;
}

// Builds the Agent, runs it until it is asked to stop and stops it; the status to end with. The
// windows and services it built are gone when it returns: a tool runner that goes with them waits
// out its tools' grace first.
int runAgent(QApplication& application, SingleInstance& instance, SingleInstance& portInstance,
             TerminationSignals& terminationSignals)
{
    UserDefaults defaults = UserDefaults::standard();
    std::unique_ptr<AppEnvironment> environment;
    try {
        environment = AppEnvironment::forLaunch(QApplication::arguments(), defaults);
    } catch (const ModelContainerError& error) {
        // Without its store the Agent cannot work: say so and end before building anything else.
        AppLogger(QStringLiteral("Application")).error("", {{"", error.message()}, {"", error.detail()}});
        qCritical("%s", qUtf8Printable(error.message()));
        return 1;
    }

    ApplicationLifecycle lifecycle(*environment);
    // Leaving the loop with exit() is not a request any window could refuse.
    QObject::connect(&lifecycle, &ApplicationLifecycle::quitRequested, &application, [] { QApplication::exit(0); });
    QObject::connect(&instance, &SingleInstance::showRequested, &lifecycle, &ApplicationLifecycle::showMainWindow);
    QObject::connect(&portInstance, &SingleInstance::showRequested, &lifecycle, &ApplicationLifecycle::showMainWindow);

    // A termination signal ends the event loop like quitting does, whatever sheets are open, so
    // the runtime's stop below cancels the runs, ends their process groups and closes the Codex
    // children before the process goes.
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &lifecycle,
                     [&lifecycle](int signalNumber) {
                         AppLogger(QStringLiteral("Application"))
                             .info("agent.stopping", {{"signal", signalNumber}});
                         lifecycle.quit();
                     });

    lifecycle.showMainWindow();
    const int status = QApplication::exec();
    instance.stopListening();
    portInstance.stopListening();
    environment->agentRuntime->stop();
    // The preferences' writer has what the last moments changed: on disk before the process goes.
    defaults.written().waitForFinished();
    // How often this run waited on the disk for its store: a figure for measuring the cost of
    // a load (the responsiveness benchmark reads it), not a fault.
    AppLogger(QStringLiteral("Storage"))
        .info("store.disk-syncs", {{"count", environment->modelContainer->diskSyncCount()}});
    return status;
}

} // namespace

int main(int argc, char* argv[])
{
    // Log lines are written by a thread of their own, off the paths that log them.
    AppLogOutput::install();
    // Every connection takes a descriptor; the connection caps are set below whatever limit
    // this leaves in force.
    DescriptorLimit::raiseToHardLimit();
    // Request buffers of several MiB go back to the system once freed, so memory taken by a
    // burst of large requests returns to its earlier level.
    HeapTuning::returnLargeBlocksWhenFreed();
    QApplication application(argc, argv);
    setUpApplication();
    installAppLook();

    // One Agent per user and data folder, and per user and port: a second start shows the
    // running one's window and ends, before it opens the store, reads the keychain or binds the
    // port. The data folder's lock comes first, so a second start of the same Agent never takes
    // the port's; one with another data folder finds the Agent that serves the port.
    const bool uiTesting = AppEnvironment::isUITestingLaunch(QApplication::arguments());
    SingleInstance instance(
        SingleInstance::nameFor(AppDataLocation::folderPath().value_or(QString()), uiTesting));
    if (const std::optional<int> status = showRunningInstance(instance, QStringLiteral("data-folder")))
        return *status;
    const quint16 port = AgentConfiguration().port;
    SingleInstance portInstance(SingleInstance::nameForPort(port, uiTesting));
    if (const std::optional<int> status = showRunningInstance(portInstance, QStringLiteral("port")))
        return *status;

    // Installed for as long as anything the Agent started may still be running: a second
    // signal at any point of the stop (the runs' grace, the tool runners waiting out theirs as
    // the services go, the tools ended last) kills every recorded process group and ends the
    // process at once, rather than leaving a group behind.
    TerminationSignals terminationSignals;
    const int status = runAgent(application, instance, portInstance, terminationSignals);
    // A tool whose runner outlived the services (a request still awaiting it) is ended now,
    // while a second signal can still cut its grace short.
    endAllCapturedProcesses();
    return status;
}
