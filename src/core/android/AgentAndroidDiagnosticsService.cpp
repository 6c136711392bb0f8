/*
 * Finds adb, runs it through the tool runner and turns its output into a status or a log text.
 * Both operations locate adb anew on each call and then suspend while it runs. They differ in how
 * they fail: adbStatus() puts the problem in the status message, while recentLogcat() throws.
 */
#include "core/android/AgentAndroidDiagnosticsService.h"

#include "core/text/SplitLines.h"

#include <QDir>
#include <QRegularExpression>

namespace {

DeveloperToolCommand adbCommand(const QString& adb, QStringList arguments, std::chrono::milliseconds timeout)
{
    DeveloperToolCommand command;
    command.executablePath = adb;
    command.arguments = std::move(arguments);
    command.timeout = timeout;
    return command;
}

// "adb devices" prints a header line, then one line per device: serial, state, and sometimes
// more fields, separated by spaces or tabs.
QList<AgentAndroidDevice> parseDevices(const QString& output)
{
    QList<AgentAndroidDevice> devices;
    const QStringList lines = splitLines(output);
    static const QRegularExpression separators(QStringLiteral("[ \\t]+"));
    // Starts at 1 to skip the header. "List of devices attached" followed by "emulator-5554", a
    // tab and "device" gives one entry with serial "emulator-5554" and status "device". Empty
    // output gives no lines and so no devices.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(separators, Qt::SkipEmptyParts);
        // A line with a single field has no state and is dropped; fields after the second are
        // ignored.
        if (fields.size() >= 2)
            devices.append({fields[0], fields[1]});
    }
    return devices;
}

} // namespace

ExecutableLocator AgentAndroidDiagnosticsService::defaultADBLocator()
{
    const QDir home = QDir::home();
    return {
        {
            QStringLiteral("/opt/homebrew/bin/adb"),
            QStringLiteral("/usr/local/bin/adb"),
            home.filePath(QStringLiteral("Library/Android/sdk/platform-tools/adb")),
            home.filePath(QStringLiteral("Android/Sdk/platform-tools/adb")),
            QStringLiteral("/usr/lib/android-sdk/platform-tools/adb"),
            QStringLiteral("/usr/bin/adb"),
        },
        QStringLiteral("adb"),
        ExecutableLocator::processSearchFolders(),
    };
}

// A null runner is replaced by a default one, which is why the operations use m_runner without
// checking it.
AgentAndroidDiagnosticsService::AgentAndroidDiagnosticsService(ExecutableLocator adbLocator,
                                                               std::unique_ptr<DeveloperToolRunner> runner,
                                                               Timeouts timeouts)
    : m_adbLocator(std::move(adbLocator)), m_runner(runner ? std::move(runner) : std::make_unique<DeveloperToolRunner>()),
      m_timeouts(timeouts)
{
}

std::optional<QString> AgentAndroidDiagnosticsService::locateADB() const
{
    return m_adbLocator.locate();
}

// m_runner is read again after the first suspension, so the service must stay alive until the
// returned task has finished.
QCoro::Task<AgentAndroidAdbStatus> AgentAndroidDiagnosticsService::adbStatus()
{
    AgentAndroidAdbStatus status;
    const std::optional<QString> adb = locateADB();
    if (!adb) {
        status.adbCommand = QStringLiteral("adb");
        status.message = QStringLiteral("ADB is unavailable.");
        co_return status;
    }
    // Set before anything runs, so a status that reports a failure still names the adb that was
    // tried.
    status.adbCommand = *adb;

    // Commands are built before the co_await: GCC 12 cannot compile a braced list inside one.
    const DeveloperToolCommand versionCommand = adbCommand(*adb, {QStringLiteral("version")}, m_timeouts.status);
    const DeveloperToolCommand devicesCommand = adbCommand(*adb, {QStringLiteral("devices")}, m_timeouts.status);
    DeveloperToolResult version;
    DeveloperToolResult devices;
    // The commands run one after the other, and their output is read only once both have returned.
    // If the second throws, the status therefore carries no version either, and ok keeps its
    // default of false.
    try {
        version = co_await m_runner->run(versionCommand);
        devices = co_await m_runner->run(devicesCommand);
    } catch (const AgentError& error) {
        status.message = error.message();
        co_return status;
    }

    status.devices = parseDevices(devices.output);
    const QStringList versionLines = splitLines(version.output);
    if (!versionLines.isEmpty())
        status.version = versionLines.first();
    // Depends on the version command alone, so ok can be true while no device is connected.
    status.ok = version.terminationStatus == 0;
    // Only the state "device" counts as ready. With one phone "unauthorized" and another
    // "offline", or with an empty list, the second message is chosen.
    const bool anyReady = std::any_of(status.devices.cbegin(), status.devices.cend(), [](const AgentAndroidDevice& d) {
        return d.status == QLatin1String("device");
    });
    status.message = anyReady ? QStringLiteral("ADB is available and a device is connected.")
                              : QStringLiteral("ADB is available but no authorized device is connected.");
    co_return status;
}

// Being a coroutine, it delivers its exceptions when the caller awaits the task, not from the call
// itself.
QCoro::Task<QString> AgentAndroidDiagnosticsService::recentLogcat()
{
    const std::optional<QString> adb = locateADB();
    if (!adb)
        throw AgentAndroidDiagnosticsError::unavailable();
    // "-d" prints what is buffered and exits, where a plain logcat would keep following the log
    // until the time-out; "-t 500" keeps the newest 500 lines.
    const DeveloperToolCommand logcat =
        adbCommand(*adb, {QStringLiteral("logcat"), QStringLiteral("-d"), QStringLiteral("-t"), QStringLiteral("500")},
                   m_timeouts.log);
    const DeveloperToolResult result = co_await m_runner->run(logcat);
    // Here the output of a failed run becomes the error text. Errors thrown by the runner itself
    // are not caught and pass through to the caller.
    if (result.terminationStatus != 0)
        throw AgentAndroidDiagnosticsError::commandFailed(result.output);
    co_return result.output;
}
