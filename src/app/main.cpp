#include "agent/AppEnvironment.h"
#include "core/store/ModelContainerError.h"
#include "platform/files/UserDefaults.h"
#include "platform/logging/AppLogOutput.h"
#include "platform/logging/AppLogger.h"
#include "platform/process/DescriptorLimit.h"
#include "platform/process/HeapTuning.h"
#include "platform/process/TerminationSignals.h"
#include "ui/ApplicationSetup.h"
#include "ui/MainWindow.h"
#include "ui/look/AppLook.h"

#include <QApplication>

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

    // A termination signal ends the event loop like quitting does, so the runtime's stop below
    // cancels the runs, ends their process groups and closes the Codex children before the
    // process goes; a second signal during that stop ends the process at once.
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &application,
                     [](int signalNumber) {
                         AppLogger(QStringLiteral("Application"))
                             .info("agent.stopping", {{"signal", signalNumber}});
                         QApplication::quit();
                     });

    MainWindow window(*environment);
    window.show();
    const int status = QApplication::exec();
    environment->agentRuntime->stop();
    // How often this run waited on the disk for its store: a figure for measuring the cost of
    // a load (the responsiveness benchmark reads it), not a fault.
    AppLogger(QStringLiteral("Storage"))
        .info("store.disk-syncs", {{"count", environment->modelContainer->diskSyncCount()}});
    return status;
}
