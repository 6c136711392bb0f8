#pragma once

#include "core/android/AgentAndroidAdbStatus.h"
#include "core/android/AgentAndroidDiagnosticsError.h"
#include "core/tools/DeveloperToolRunner.h"
#include "platform/process/ExecutableLocator.h"

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

// Answers whether this machine is ready for Android work: which adb, which version, which
// devices in which state, and what the device log said lately. Runs adb through a runner of
// its own. Lives on the main thread; both operations suspend while adb runs.
//
// Each adb run has a time-out (a phone waits for the answer; an adb that hangs on a device or its
// server must not hold the route): past it adb's process group is ended, the status says the tool
// did not finish in time, and the device log fails with the runner's timedOut.
struct AgentAndroidDiagnosticsTimeouts {
    // "adb version" and "adb devices", which may start adb's server first.
    std::chrono::milliseconds status = std::chrono::seconds(20);
    // "adb logcat -d", which reads what the device has buffered.
    std::chrono::milliseconds log = std::chrono::seconds(30);
};

class AgentAndroidDiagnosticsService {
public:
    using Timeouts = AgentAndroidDiagnosticsTimeouts;

    // The usual install places (Homebrew, /usr/local, the Android SDK under the home folder on
    // macOS and on Linux, Debian's SDK), then PATH.
    static ExecutableLocator defaultADBLocator();

    explicit AgentAndroidDiagnosticsService(ExecutableLocator adbLocator = defaultADBLocator(),
                                            std::unique_ptr<DeveloperToolRunner> runner = nullptr,
                                            Timeouts timeouts = {});

    // Never throws: every failure is reported inside the status.
    QCoro::Task<AgentAndroidAdbStatus> adbStatus();
    // The newest 500 lines of the device log. Throws AgentAndroidDiagnosticsError, or the
    // runner's DeveloperToolRunnerError when adb cannot be run.
    QCoro::Task<QString> recentLogcat();

    std::optional<QString> locateADB() const;

private:
    ExecutableLocator m_adbLocator;
    std::unique_ptr<DeveloperToolRunner> m_runner;
    Timeouts m_timeouts;
};
