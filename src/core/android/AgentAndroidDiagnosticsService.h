#pragma once

#include "core/android/AgentAndroidAdbStatus.h"
#include "core/android/AgentAndroidDiagnosticsError.h"
#include "core/tools/DeveloperToolRunner.h"
#include "platform/process/ExecutableLocator.h"

#include <QCoroTask>

#include <memory>
#include <optional>

// Answers whether this machine is ready for Android work: which adb, which version, which
// devices in which state, and what the device log said lately. Runs adb through a runner of
// its own. Lives on the main thread; both operations suspend while adb runs.
class AgentAndroidDiagnosticsService {
public:
    // The usual install places (Homebrew, /usr/local, the Android SDK under the home folder on
    // macOS and on Linux, Debian's SDK), then PATH.
    static ExecutableLocator defaultADBLocator();

    explicit AgentAndroidDiagnosticsService(ExecutableLocator adbLocator = defaultADBLocator(),
                                            std::unique_ptr<DeveloperToolRunner> runner = nullptr);

    // Never throws: every failure is reported inside the status.
    QCoro::Task<AgentAndroidAdbStatus> adbStatus();
    // The newest 500 lines of the device log. Throws AgentAndroidDiagnosticsError, or the
    // runner's DeveloperToolRunnerError when adb cannot be run.
    QCoro::Task<QString> recentLogcat();

    std::optional<QString> locateADB() const;

private:
    ExecutableLocator m_adbLocator;
    std::unique_ptr<DeveloperToolRunner> m_runner;
};
