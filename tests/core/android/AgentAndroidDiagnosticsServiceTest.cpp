/*
 * Runs the Android diagnostics service against small fake adb programs, so that no device or real
 * adb is needed. A case writes the answers the fake will print, calls the service through a
 * locator that knows just that path, and checks the result. The contrast running through the tests
 * is how failures travel: adbStatus folds a missing, broken or hung adb into the status it
 * returns, while recentLogcat throws, with one error type for what adb reports or its absence and
 * another for a failed launch or a time-out.
 */
#include "core/android/AgentAndroidDiagnosticsService.h"
#include "core/json/JSONDecodeError.h"
#include "support/AwaitTask.h"
#include "support/FakeExecutable.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::await;
using testsupport::writeFakeExecutable;

namespace {

// A fake adb that answers from files in its folder and logs every call, so each case chooses
// what adb prints and how it exits.
struct AndroidFixture : ::testing::Test {
    QTemporaryDir dir;
    QString adbPath;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QByteArray folder = dir.path().toUtf8();
        // The script matches its whole argument line, so a changed logcat flag or line count falls
        // through to exit 64 instead of passing unnoticed. Version and logcat take their exit
        // codes from files; devices always exits with 0.
        adbPath = writeFakeExecutable(dir.path(), QStringLiteral("adb"),
                                      "d='" + folder + "'\n"
                                      "echo \"$*\" >> \"$d/calls\"\n"
                                      "case \"$*\" in\n"
                                      "  version) cat \"$d/version.out\"; exit $(cat \"$d/version.status\") ;;\n"
                                      "  devices) cat \"$d/devices.out\"; exit 0 ;;\n"
                                      "  'logcat -d -t 500') cat \"$d/logcat.out\"; exit $(cat \"$d/logcat.status\") ;;\n"
                                      "esac\n"
                                      "echo \"unexpected arguments: $*\"; exit 64");
        // The defaults describe a healthy adb with no device attached, and a test overrides just
        // what it is about.
        answer("version.out", "Android Debug Bridge version 1.0.41\nVersion 34.0.5\n");
        answer("version.status", "0");
        answer("devices.out", "List of devices attached\n\n");
        answer("logcat.out", "");
        answer("logcat.status", "0");
    }

    // Truncating replaces the earlier answer whole, and the fake reads the file on each run, so a
    // service already built sees the change at its next call.
    void answer(const char* name, const QByteArray& content)
    {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // Calls pile up over the whole test, one line each, because the script appends. Empty bytes
    // mean that the fake has not run yet.
    QByteArray calls()
    {
        QFile file(dir.filePath(QStringLiteral("calls")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // No login shell to probe, so nothing depends on this machine's shell profile.
    std::unique_ptr<DeveloperToolRunner> runner()
    {
        return std::make_unique<DeveloperToolRunner>(
            DeveloperToolRunner::Options{dir.filePath(QStringLiteral("no-shell")), std::chrono::seconds(5)});
    }

    // The given path is the locator's sole candidate, so it alone decides whether adb is found.
    // Each service gets a runner of its own, since it takes ownership.
    AgentAndroidDiagnosticsService serviceWith(const QString& adb)
    {
        return AgentAndroidDiagnosticsService(ExecutableLocator{{adb}, {}, {}}, runner());
    }
};

TEST_F(AndroidFixture, DeviceListIsParsedFromTheDevicesCommand)
{
    struct Case {
        const char* name;
        QByteArray output;
        QList<AgentAndroidDevice> devices;
        QString message;
    };
    // The connected message needs at least one device whose state is exactly "device"; other
    // entries are still listed but do not count towards it.
    const QString connected = QStringLiteral("ADB is available and a device is connected.");
    const QString none = QStringLiteral("ADB is available but no authorized device is connected.");
    // The first output line is dropped without being looked at, and the rest are split on
    // whitespace, keeping two fields. "R58M   offline usb:1-1 product:x" becomes R58M with state
    // offline, while "lonely" has no state and is left out. "Device" with a capital is listed as
    // it stands, yet leaves the message at no authorized device.
    const Case cases[] = {
        {"ready and unauthorized", "List of devices attached\nemulator-5554\tdevice\nR58M\tunauthorized\n\n",
         {{QStringLiteral("emulator-5554"), QStringLiteral("device")}, {QStringLiteral("R58M"), QStringLiteral("unauthorized")}},
         connected},
        {"header only", "List of devices attached\n\n", {}, none},
        {"nothing at all", "", {}, none},
        {"one-field line skipped, extra fields dropped",
         "List of devices attached\nlonely\nR58M   offline usb:1-1 product:x\r\n",
         {{QStringLiteral("R58M"), QStringLiteral("offline")}}, none},
        {"state words are exact", "List of devices attached\nabc\tDevice\n", {{QStringLiteral("abc"), QStringLiteral("Device")}}, none},
        {"first line is always the header", "emulator-5554\tdevice\n", {}, none},
    };
    AgentAndroidDiagnosticsService service = serviceWith(adbPath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer("devices.out", c.output);
        const AgentAndroidAdbStatus status = await(service.adbStatus());
        // Having no device is not a failure: ok stays true in all these cases because the version
        // command exits with 0.
        EXPECT_TRUE(status.ok);
        EXPECT_EQ(status.adbCommand, adbPath);
        EXPECT_EQ(status.version, QStringLiteral("Android Debug Bridge version 1.0.41"));
        EXPECT_EQ(status.devices, c.devices);
        EXPECT_EQ(status.message, c.message);
    }
}

TEST_F(AndroidFixture, StatusRunsVersionThenDevicesAndOkFollowsOnlyTheVersionCommand)
{
    // A failing version command neither stops the devices command nor discards the version text it
    // printed; it only turns ok to false.
    answer("version.status", "1");
    answer("devices.out", "List of devices attached\nemulator-5554\tdevice\n");
    AgentAndroidDiagnosticsService service = serviceWith(adbPath);
    const AgentAndroidAdbStatus status = await(service.adbStatus());
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.version, QStringLiteral("Android Debug Bridge version 1.0.41"));
    EXPECT_EQ(status.devices.size(), 1);
    EXPECT_EQ(status.message, QStringLiteral("ADB is available and a device is connected."));
    // Checked before the second status call, which would append two more lines to the log.
    EXPECT_EQ(calls(), QByteArray("version\ndevices\n"));

    // Output of nothing but line breaks gives no version at all, rather than an empty one.
    answer("version.out", "\n\n");
    answer("version.status", "0");
    const AgentAndroidAdbStatus blank = await(service.adbStatus());
    EXPECT_TRUE(blank.ok);
    EXPECT_EQ(blank.version, std::nullopt);
}

TEST_F(AndroidFixture, MissingOrBrokenAdbIsReportedInsideTheStatus)
{
    AgentAndroidDiagnosticsService missing = serviceWith(dir.filePath(QStringLiteral("nowhere/adb")));
    const AgentAndroidAdbStatus absent = await(missing.adbStatus());
    // With no adb found there is no path to report, so adbCommand holds the bare name.
    EXPECT_EQ(absent, (AgentAndroidAdbStatus{false, QStringLiteral("adb"), std::nullopt, {}, QStringLiteral("ADB is unavailable.")}));
    const QJsonObject json = absent.toJSON();
    // An absent version leaves its key out, but an empty device list is still written as an array.
    // Decoding relies on that difference: it accepts JSON without a version and throws when
    // devices is missing.
    EXPECT_FALSE(json.contains(QStringLiteral("version")));
    EXPECT_EQ(json.value(QStringLiteral("devices")), QJsonArray());
    EXPECT_EQ(AgentAndroidAdbStatus::fromJSON(json), absent);
    QJsonObject withoutDevices = json;
    withoutDevices.remove(QStringLiteral("devices"));
    EXPECT_THROW(AgentAndroidAdbStatus::fromJSON(withoutDevices), JSONDecodeError);

    // These bytes are no program format the system can start, but the file exists and is
    // executable, so the locator accepts it and the failure comes at launch instead.
    const QString garbage = dir.filePath(QStringLiteral("broken-adb"));
    {
        // The inner block closes the file, which puts its bytes on disk before anything tries to
        // run it.
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(32, '\x02'));
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    AgentAndroidDiagnosticsService broken = serviceWith(garbage);
    const AgentAndroidAdbStatus failed = await(broken.adbStatus());
    EXPECT_FALSE(failed.ok);
    // Unlike the missing case, adb was found here, so the status names its full path.
    EXPECT_EQ(failed.adbCommand, garbage);
    EXPECT_EQ(failed.version, std::nullopt);
    EXPECT_TRUE(failed.devices.isEmpty());
    // Just the prefix is compared, as the text after it varies with the launch error.
    EXPECT_TRUE(failed.message.startsWith(QStringLiteral("Developer tool could not be launched: "))) << failed.message.toStdString();

    // The same launch failure that the status turned into a message leaves recentLogcat as the
    // runner's own error, not wrapped in AgentAndroidDiagnosticsError.
    try {
        await(broken.recentLogcat());
        ADD_FAILURE() << "no error";
    } catch (const DeveloperToolRunnerError& error) {
        EXPECT_EQ(error.kind(), DeveloperToolRunnerError::Kind::LaunchFailed);
    }
}

TEST_F(AndroidFixture, RecentLogcatReturnsTheLogOrAdbsComplaint)
{
    struct Case {
        const char* name;
        QByteArray output;
        QByteArray status;
        std::optional<QString> log;
        QString error;
    };
    // The log and the complaint both come back untrimmed, final line break included. The fake
    // prints the complaint on standard output, so the error text must be taken from there; the
    // fixed text is used when adb fails without printing.
    const Case cases[] = {
        {"log", "12-14 09:00:00.000 I/Tag: hello\n", "0", QStringLiteral("12-14 09:00:00.000 I/Tag: hello\n"), {}},
        {"adb complains", "error: no devices/emulators found\n", "1", std::nullopt,
         QStringLiteral("error: no devices/emulators found\n")},
        {"silent failure", "", "1", std::nullopt, QStringLiteral("ADB command failed.")},
    };
    AgentAndroidDiagnosticsService service = serviceWith(adbPath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer("logcat.out", c.output);
        answer("logcat.status", c.status);
        try {
            // A case that expects an error holds no log, so a call that wrongly returns fails this
            // comparison.
            EXPECT_EQ(await(service.recentLogcat()), c.log);
            EXPECT_TRUE(c.log.has_value());
        } catch (const AgentAndroidDiagnosticsError& error) {
            EXPECT_FALSE(c.log.has_value());
            EXPECT_EQ(error.kind(), AgentAndroidDiagnosticsError::Kind::CommandFailed);
            EXPECT_EQ(error.message(), c.error);
        }
    }

    AgentAndroidDiagnosticsService missing = serviceWith(dir.filePath(QStringLiteral("nowhere/adb")));
    try {
        await(missing.recentLogcat());
        ADD_FAILURE() << "no error";
    } catch (const AgentAndroidDiagnosticsError& error) {
        // Absence has a kind of its own, so a caller can tell it from an adb that ran and failed;
        // the text equals the one in the status.
        EXPECT_EQ(error.kind(), AgentAndroidDiagnosticsError::Kind::Unavailable);
        EXPECT_EQ(error.message(), QStringLiteral("ADB is unavailable."));
    }
}

TEST(AgentAndroidDiagnosticsLocatorTest, MacOSPlacesComeFirstThenLinuxPlacesThenPath)
{
    const ExecutableLocator locator = AgentAndroidDiagnosticsService::defaultADBLocator();
    ASSERT_GE(locator.candidates.size(), 3);
    // Only the lists are compared, so none of these files need to exist. As the first three
    // entries are matched exactly, finding the Linux folder among the candidates also proves that
    // it comes after them.
    EXPECT_EQ(locator.candidates.mid(0, 3),
              (QStringList{QStringLiteral("/opt/homebrew/bin/adb"), QStringLiteral("/usr/local/bin/adb"),
                           QDir::home().filePath(QStringLiteral("Library/Android/sdk/platform-tools/adb"))}));
    EXPECT_TRUE(locator.candidates.contains(QDir::home().filePath(QStringLiteral("Android/Sdk/platform-tools/adb"))));
    EXPECT_EQ(locator.name, QStringLiteral("adb"));
    EXPECT_EQ(locator.searchFolders, ExecutableLocator::processSearchFolders());
}

} // namespace

namespace {

// An adb that hangs (on a device or its server) holds neither answer past its time-out: the status
// says the tool did not finish in time, and the device log fails with the runner's timedOut.
TEST(AndroidTimeOut, AHungADBEndsAtItsTimeOut)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // With exec the sleep takes the shell's place, so stopping the process stops the sleep itself
    // and leaves no child behind.
    const QString adb = writeFakeExecutable(dir.path(), QStringLiteral("adb"), "exec sleep 300");
    DeveloperToolRunner::Options options{dir.filePath(QStringLiteral("no-shell")), std::chrono::seconds(5)};
    // Grace and time-outs are fractions of a second against a sleep of 300 seconds, so the test
    // ends quickly and the fake cannot finish by itself first.
    options.terminationGrace = std::chrono::milliseconds(200);
    AgentAndroidDiagnosticsService::Timeouts timeouts;
    timeouts.status = std::chrono::milliseconds(300);
    timeouts.log = std::chrono::milliseconds(300);
    AgentAndroidDiagnosticsService service(ExecutableLocator{{adb}, {}, {}}, std::make_unique<DeveloperToolRunner>(options),
                                           timeouts);
    const QString timedOut = DeveloperToolRunnerError::timedOut().message();
    // The wording is pinned once here, and the status is then compared with the runner's own
    // message.
    EXPECT_EQ(timedOut, QStringLiteral("Developer tool did not finish in time and was stopped."));
    const AgentAndroidAdbStatus status = await(service.adbStatus());
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.message, timedOut);
    try {
        await(service.recentLogcat());
        FAIL() << "no error";
    } catch (const DeveloperToolRunnerError& error) {
        // The kind separates a hung adb from one that could not be launched, which arrives as the
        // same error type.
        EXPECT_EQ(error.kind(), DeveloperToolRunnerError::Kind::TimedOut);
    }
}

} // namespace
