/*
 * Runs the Xcode project scanner against a shell script standing in for xcodebuild, so that scheme
 * listing, destination parsing and error handling can be checked without Xcode. The fixture lays
 * out a temporary tools folder and a project bundle; a test writes the script's answers there,
 * builds a scanner and awaits its scan. It then compares the result or the thrown error with the
 * recorded command lines and the captured log. The answer files must be in place before a scan
 * starts, because the script reads them on each call. A separate test covers project discovery,
 * which has to work with no xcodebuild at all.
 */
#include "environments/scanners/ScannerTestSupport.h"

#include "core/json/JSONDecodeError.h"
#include "core/tools/DeveloperToolRunnerError.h"
#include "environments/xcode/XcodeProjectScanner.h"
#include "environments/xcode/XcodeProjectScannerError.h"
#include "platform/files/FileSystemError.h"
#include "support/FakeExecutable.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using scannertest::writeTreeFile;

// An xcodebuild that records "<cwd>|<arguments>" in "calls.log" beside it and answers from files
// beside it: "list.txt" and "list.status" for "-list -json", "dest-<scheme>.txt" and
// "dest-<scheme>.status" for "-showdestinations".
const QByteArray fakeXcodebuild = R"sh(dir=$(dirname "$0")
echo "$PWD|$*" >> "$dir/calls.log"
if [ "$3" = -list ]; then
  cat "$dir/list.txt"
  exit "$(cat "$dir/list.status" 2>/dev/null || echo 0)"
fi
cat "$dir/dest-$4.txt" 2>/dev/null
exit "$(cat "$dir/dest-$4.status" 2>/dev/null || echo 0)"
)sh";

// A simulator and the device placeholder, both of which fold into the single iPhone family the
// first test expects.
const QByteArray xcodeIPhoneDestinations =
    "Available destinations for the \"App\" scheme:\n"
    "\t\t{ platform:iOS Simulator, id:S1, OS:17.2, name:iPhone 15 }\n"
    "\t\t{ platform:iOS, id:dvtdevice-DVTiPhonePlaceholder-iphoneos:placeholder, name:Any iOS Device }\n";
// One Mac listed once per architecture under the same id. The two lines must come out as one
// family, which the log reports as raw=2 summarized=1.
const QByteArray xcodeMacDestinations = "\t\t{ platform:macOS, arch:arm64, id:M1, name:My Mac }\n"
                                        "\t\t{ platform:macOS, arch:x86_64, id:M1, name:My Mac }\n";

class XcodeScanFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        tools = dir.filePath(QStringLiteral("tools"));
        ASSERT_TRUE(QDir().mkpath(tools));
        ASSERT_FALSE(testsupport::writeFakeExecutable(tools, QStringLiteral("xcodebuild"), fakeXcodebuild).isEmpty());
        // The bundle sits in its own "work" folder, apart from the tools, so the working directory
        // in the call log shows that commands run in the bundle's parent.
        bundle = dir.filePath(QStringLiteral("work/App.xcodeproj"));
        ASSERT_TRUE(QDir().mkpath(bundle));
        writeTreeFile(tools + QStringLiteral("/dest-App.txt"), xcodeIPhoneDestinations);
        writeTreeFile(tools + QStringLiteral("/dest-Tool.txt"), xcodeMacDestinations);
        // Neither line names a platform, so this scheme is expected to stay in the result with an
        // empty family list instead of failing the scan.
        writeTreeFile(tools + QStringLiteral("/dest-Empty.txt"), "no destinations here\n{ id:x }\n");
    }

    // Rewrites the status file on every call, so a nonzero status from an earlier case never leaks
    // into the next one.
    void listing(const QByteArray& output, int status = 0)
    {
        writeTreeFile(tools + QStringLiteral("/list.txt"), output);
        writeTreeFile(tools + QStringLiteral("/list.status"), QByteArray::number(status));
    }

    // One entry per run of the script, in order, as "<cwd>|<arguments>". A log that cannot be
    // opened, as when nothing has run yet, reads as no calls.
    QStringList calls() const
    {
        QFile file(tools + QStringLiteral("/calls.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Points the tool search at the fake's folder and uses plain /bin/sh as the login shell, so
    // the user's own shell is not the one configured.
    std::unique_ptr<XcodeProjectScanner> makeScanner()
    {
        XcodeProjectScanner::Options options;
        options.runner.loginShell = QStringLiteral("/bin/sh");
        options.searchFolders = {tools};
        return std::make_unique<XcodeProjectScanner>(AppLogger(QStringLiteral("XcodeProjectScanner")), options);
    }

    QTemporaryDir dir;
    QString tools;
    QString bundle;
    scannertest::ScannerLogCapture log;
};

TEST_F(XcodeScanFixture, ListsSchemesWithTheirFamilies)
{
    // "App" appears twice on purpose: the scanner must keep both entries and not merge them by
    // name.
    listing("{\"project\":{\"name\":\"App\",\"schemes\":[\"App\",\"Tool\",\"Empty\",\"App\"]}}\n");
    auto scanner = makeScanner();
    const ScannedXcodeProject scanned = testsupport::await(scanner->scan(bundle));
    EXPECT_EQ(scanned.projectPath, bundle);
    const XcodeDestination iPhone{QStringLiteral("family-iphone"), QStringLiteral("iOS"), QStringLiteral("iPhone"), std::nullopt};
    const XcodeDestination mac{QStringLiteral("family-mac"), QStringLiteral("macOS"), QStringLiteral("Mac"), std::nullopt};
    // The tool's order, duplicates included; a scheme without usable lines has no families.
    EXPECT_EQ(scanned.schemes, (QList<XcodeScheme>{{QStringLiteral("App"), {iPhone}},
                                                   {QStringLiteral("Tool"), {mac}},
                                                   {QStringLiteral("Empty"), {}},
                                                   {QStringLiteral("App"), {iPhone}}}));
    const QString work = dir.filePath(QStringLiteral("work"));
    // Call 0 is the listing and the destination queries follow in scheme order, so App is call 1
    // and Tool is call 2.
    EXPECT_EQ(calls().value(0), work + QStringLiteral("|-project ") + bundle + QStringLiteral(" -list -json"));
    EXPECT_EQ(calls().value(2), work + QStringLiteral("|-project ") + bundle + QStringLiteral(" -scheme Tool -showdestinations"));
    // These exact-list log checks have to come before the second scan below, which would add
    // further lines with the same prefixes.
    EXPECT_EQ(log.startingWith(QStringLiteral("destination.parse scheme=Tool")),
              QStringList{QStringLiteral("destination.parse scheme=Tool raw=2 summarized=1 values=Mac")});
    EXPECT_EQ(log.startingWith(QStringLiteral("scheme-list.result")),
              QStringList{QStringLiteral("scheme-list.result source=xcodebuild count=4 names=App | Tool | Empty | App")});
    EXPECT_EQ(log.startingWith(QStringLiteral("scanner.xcodebuild-path")),
              QStringList{QStringLiteral("scanner.xcodebuild-path path=") + tools + QStringLiteral("/xcodebuild exists=true")});

    // The extension counts in any case; another extension starts nothing.
    const QString upper = dir.filePath(QStringLiteral("work/Big.XCODEPROJ"));
    EXPECT_EQ(testsupport::await(scanner->scan(upper)).projectPath, upper);
    const qsizetype before = calls().size();
    try {
        testsupport::await(scanner->scan(dir.filePath(QStringLiteral("work/App.xcworkspace"))));
        ADD_FAILURE() << "a workspace was scanned";
    } catch (const XcodeProjectScannerError& error) {
        EXPECT_EQ(error.kind(), XcodeProjectScannerError::Kind::invalidProject);
    }
    EXPECT_EQ(calls().size(), before);
    EXPECT_EQ(log.startingWith(QStringLiteral("scan.invalid-project")),
              QStringList{QStringLiteral("scan.invalid-project extension=xcworkspace")});
}

TEST_F(XcodeScanFixture, FallsBackToSharedSchemesOnlyAfterAnEmptyListing)
{
    const QString shared = bundle + QStringLiteral("/xcshareddata/xcschemes/");
    struct Case {
        const char* name;
        QByteArray listing;
        bool sharedFolder;
        QStringList expectedNames;
    };
    const Case cases[] = {
        {"empty schemes", R"({"project":{"schemes":[]}})", true,
         {QStringLiteral("a"), QStringLiteral("A9"), QStringLiteral("A10"), QStringLiteral("B")}},
        {"no project member", R"({"workspace":{}})", true,
         {QStringLiteral("a"), QStringLiteral("A9"), QStringLiteral("A10"), QStringLiteral("B")}},
        {"no shared folder", R"({"project":{"schemes":[]}})", false, {}},
    };
    auto scanner = makeScanner();
    // One scanner serves all the cases, so its log grows from case to case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the files of the previous case; otherwise the case without a shared folder would
        // still find schemes there.
        QDir(bundle + QStringLiteral("/xcshareddata")).removeRecursively();
        if (c.sharedFolder) {
            // Seven files give four schemes: the hidden one, the text file and the upper-case
            // extension are left out. The rest sort without regard to case and with digits as
            // numbers, so A9 comes before A10 and "a" before both.
            for (const char* file : {"B.xcscheme", "a.xcscheme", "A10.xcscheme", "A9.xcscheme", ".x.xcscheme", "notes.txt",
                                     "C.XCSCHEME"})
                writeTreeFile(shared + QString::fromLatin1(file));
        }
        listing(c.listing);
        if (c.sharedFolder) {
            // These schemes have no destination files, so the script prints nothing and exits 0.
            // Each scan therefore succeeds, and only the names are compared.
            const ScannedXcodeProject scanned = testsupport::await(scanner->scan(bundle));
            QStringList names;
            for (const XcodeScheme& scheme : scanned.schemes)
                names.append(scheme.name);
            EXPECT_EQ(names, c.expectedNames);
            // Takes the last line because earlier cases have logged their own results under the
            // same prefix.
            EXPECT_EQ(log.startingWith(QStringLiteral("scheme-list.result")).back(),
                      QStringLiteral("scheme-list.result source=shared count=4 names=a | A9 | A10 | B"));
        } else {
            // A missing shared folder surfaces as the file system's error, unlike an existing but
            // empty one, which the next test expects to end in noSchemes.
            EXPECT_THROW(testsupport::await(scanner->scan(bundle)), FileSystemError);
        }
    }
}

TEST_F(XcodeScanFixture, FailuresEndTheScan)
{
    // The arrange step runs inside the loop, just before its scan, not when the table is built, so
    // the cases do not overwrite each other's answer files.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void(std::exception_ptr)> check;
    };
    const auto commandFailed = [](const QString& detail) {
        // Captures the detail by copy, since the returned check runs long after the argument it
        // was made from is gone.
        return [detail](std::exception_ptr thrown) {
            try {
                std::rethrow_exception(thrown);
            } catch (const XcodeProjectScannerError& error) {
                EXPECT_EQ(error.kind(), XcodeProjectScannerError::Kind::commandFailed);
                EXPECT_EQ(error.detail(), detail);
            } catch (...) {
                ADD_FAILURE() << "another error";
            }
        };
    };
    const Case cases[] = {
        {"status 65, names in the output or not",
         [&] { listing(R"({"project":{"schemes":["App"]}})", 65); }, commandFailed(QStringLiteral("scheme-list status=65"))},
        {"a warning before the JSON",
         [&] { listing("warning: stale cache\n{\"project\":{\"schemes\":[\"App\"]}}"); },
         [](std::exception_ptr thrown) { EXPECT_THROW(std::rethrow_exception(thrown), JSONDecodeError); }},
        {"the second of three schemes fails",
         [&] {
             // App answers normally, Tool exits with 70, and the scan must stop there: no partial
             // result and no query for Empty.
             listing(R"({"project":{"schemes":["App","Tool","Empty"]}})");
             writeTreeFile(tools + QStringLiteral("/dest-Tool.status"), "70");
         },
         commandFailed(QStringLiteral("destination scheme=Tool status=70"))},
        {"no scheme anywhere",
         [&] {
             listing(R"({"project":{"schemes":[]}})");
             // The folder exists but holds nothing, so the fallback can read it and still finds no
             // scheme.
             QDir().mkpath(bundle + QStringLiteral("/xcshareddata/xcschemes"));
         },
         [](std::exception_ptr thrown) {
             try {
                 std::rethrow_exception(thrown);
             } catch (const XcodeProjectScannerError& error) {
                 EXPECT_EQ(error.kind(), XcodeProjectScannerError::Kind::noSchemes);
             } catch (...) {
                 ADD_FAILURE() << "another error";
             }
         }},
    };
    auto scanner = makeScanner();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with an empty call log, so the check for "-scheme Empty" sees this
        // case's commands alone.
        QFile::remove(tools + QStringLiteral("/calls.log"));
        c.arrange();
        std::exception_ptr thrown;
        try {
            testsupport::await(scanner->scan(bundle));
        } catch (...) {
            thrown = std::current_exception();
        }
        // Has to stop the test here when nothing was thrown, because rethrowing a null exception
        // pointer is undefined behaviour.
        ASSERT_TRUE(thrown);
        c.check(thrown);
        EXPECT_FALSE(calls().join(u'\n').contains(QLatin1String("-scheme Empty")));
    }
    // Exactly one line over all four cases: the other three failures must not be logged as a
    // project without schemes.
    EXPECT_EQ(log.startingWith(QStringLiteral("scan.no-schemes")),
              QStringList{QStringLiteral("scan.no-schemes project=App.xcodeproj")});
}

TEST(XcodeProjectDiscoveryTest, FindsBundlesWithoutEnteringThemOrHiddenFolders)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    // The hidden bundle and the one nested inside App.xcodeproj must not be found, while a
    // framework folder and Pods are entered like ordinary folders.
    for (const char* folder : {"App.xcodeproj", "sub/Pods/Pods.xcodeproj", ".hidden/X.xcodeproj",
                               "App.xcodeproj/inner/Y.xcodeproj", "Kit.framework/Kit.xcodeproj", "lib10/B.xcodeproj",
                               "lib2/b.xcodeproj"})
        QDir().mkpath(base + u'/' + QString::fromLatin1(folder));
    // A plain file with an upper-case extension, which discovery is still expected to list.
    writeTreeFile(base + QStringLiteral("/files/Flat.XCODEPROJ"));
    // A link back to the root: following it would list the same bundles again under sub/loop.
    ASSERT_TRUE(QFile::link(base, base + QStringLiteral("/sub/loop")));

    // No xcodebuild anywhere: bundles are still found, and every scan fails with the runner's
    // own error.
    QTemporaryDir noTools;
    XcodeProjectScanner::Options options;
    options.runner.loginShell = QStringLiteral("/bin/sh");
    options.searchFolders = {noTools.path()};
    scannertest::ScannerLogCapture log;
    XcodeProjectScanner scanner(AppLogger(QStringLiteral("XcodeProjectScanner")), options);
    // With nothing found in the search folders, the path falls back to this fixed location. A
    // different path means the machine supplied its own tool, and the failure expected below could
    // not be relied on.
    if (scanner.xcodebuildPath() != QStringLiteral("/usr/bin/xcodebuild"))
        GTEST_SKIP() << "this machine has an xcodebuild";
    EXPECT_EQ(log.startingWith(QStringLiteral("scanner.xcodebuild-path")),
              QStringList{QStringLiteral("scanner.xcodebuild-path path=/usr/bin/xcodebuild exists=false")});

    // The order goes by bundle name without regard to case, not by path, so files/Flat comes after
    // lib10/B. The equal names b and B are settled by their folders, with lib2 before lib10
    // because the digits count as numbers.
    EXPECT_EQ(testsupport::await(scanner.discoverProjects(base)),
              (QStringList{base + QStringLiteral("/App.xcodeproj"), base + QStringLiteral("/lib2/b.xcodeproj"),
                           base + QStringLiteral("/lib10/B.xcodeproj"), base + QStringLiteral("/files/Flat.XCODEPROJ"),
                           base + QStringLiteral("/Kit.framework/Kit.xcodeproj"),
                           base + QStringLiteral("/sub/Pods/Pods.xcodeproj")}));
    try {
        testsupport::await(scanner.scan(base + QStringLiteral("/App.xcodeproj")));
        ADD_FAILURE() << "a scan succeeded without xcodebuild";
    } catch (const DeveloperToolRunnerError& error) {
        EXPECT_EQ(error.kind(), DeveloperToolRunnerError::Kind::ExecutableUnavailable);
    }
}

} // namespace
