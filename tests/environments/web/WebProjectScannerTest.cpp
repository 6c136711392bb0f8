/*
 * Runs WebProjectScanner on small temporary trees and checks its results, its errors and the lines
 * it logs. The tests move from choosing a package manager, through scanning one manifest, to
 * discovering projects in a folder with skipped directories, links and a pipe, and end with the
 * size limit shared with PackageManifest. Scans are asynchronous, so each goes through
 * testsupport::await, which hands back the value or lets the scanner's exception through. A log
 * capture has to exist before the scan it observes, and only one at a time, since its destructor
 * clears the logger's sink.
 */
#include "environments/scanners/ScannerTestSupport.h"

#include "environments/web/WebProjectScanner.h"
#include "environments/web/WebProjectScannerError.h"
#include "projectops/PackageManifest.h"
#include "projectops/ProjectFileReader.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using scannertest::writeTreeFile;

// The cases fix an order of precedence: a usable declaration first, then marker files such as
// pnpm-workspace.yaml, then lock files, and unknown when the lock files disagree.
TEST(WebProjectScannerTest, DecidesThePackageManager)
{
    struct Case {
        const char* name;
        // Stands for the packageManager text of a manifest; nullopt means that nothing was
        // declared.
        std::optional<QString> declared;
        QStringList files;
        WebPackageManager expected;
    };
    const Case cases[] = {
        {"declared pnpm in capitals wins over a lock file", QStringLiteral("PNPM@9.1.0"), {QStringLiteral("package-lock.json")},
         WebPackageManager::pnpm},
        {"declared yarn", QStringLiteral("yarn@4"), {}, WebPackageManager::yarn},
        {"declared bun", QStringLiteral("bun@1"), {}, WebPackageManager::bun},
        {"declared npm", QStringLiteral("npm@10"), {QStringLiteral("yarn.lock")}, WebPackageManager::npm},
        {"a declaration without an at sign falls through", QStringLiteral("pnpm"), {QStringLiteral("yarn.lock")},
         WebPackageManager::yarn},
        {"an unknown declaration falls through", QStringLiteral("deno@1"), {}, WebPackageManager::unknown},
        {"workspace marker over yarn.lock", std::nullopt, {QStringLiteral("pnpm-workspace.yaml"), QStringLiteral("yarn.lock")},
         WebPackageManager::pnpm},
        {"yarnrc over package-lock", std::nullopt, {QStringLiteral(".yarnrc.yml"), QStringLiteral("package-lock.json")},
         WebPackageManager::yarn},
        {"two npm lock files", std::nullopt, {QStringLiteral("package-lock.json"), QStringLiteral("npm-shrinkwrap.json")},
         WebPackageManager::npm},
        {"two bun lock files", std::nullopt, {QStringLiteral("bun.lock"), QStringLiteral("bun.lockb")}, WebPackageManager::bun},
        {"pnpm lock", std::nullopt, {QStringLiteral("pnpm-lock.yaml")}, WebPackageManager::pnpm},
        {"mixed lock files", std::nullopt, {QStringLiteral("yarn.lock"), QStringLiteral("package-lock.json")},
         WebPackageManager::unknown},
        {"nothing", std::nullopt, {}, WebPackageManager::unknown},
        {"a lock file in a subfolder does not count", std::nullopt, {QStringLiteral("sub/yarn.lock")},
         WebPackageManager::unknown},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        // The files are written empty, so the expected answers must follow from their names and
        // places alone.
        for (const QString& file : c.files)
            writeTreeFile(dir.filePath(file));
        EXPECT_EQ(WebProjectScanner::detectPackageManager(dir.path(), c.declared), c.expected) << c.name;
    }
}

TEST(WebProjectScannerTest, ScansTheManifestOrRefusesIt)
{
    struct Case {
        const char* name;
        // With nullopt no package.json is written, which is a different case from one that cannot
        // be read.
        std::optional<QByteArray> manifest;
        // With nullopt the scan has to succeed and return the scripts listed below.
        std::optional<WebProjectScannerError::Kind> error;
        QList<WebProjectScript> scripts;
    };
    // The first case shows the sort order: p2 comes before p10 because 2 is less than 10, although
    // as plain text "p10" would come first. A null for scripts or packageManager counts as absent,
    // whereas a value of the wrong type makes the whole manifest unreadable.
    const Case cases[] = {
        {"scripts sorted by name, numbers by value",
         R"({"name":"x","scripts":{"p10":"b","p2":"a","Build":"vite build","lint":"eslint"},"packageManager":null})",
         std::nullopt,
         {{QStringLiteral("Build"), QStringLiteral("vite build")}, {QStringLiteral("lint"), QStringLiteral("eslint")},
          {QStringLiteral("p2"), QStringLiteral("a")}, {QStringLiteral("p10"), QStringLiteral("b")}}},
        {"no scripts and no package manager", R"({"name":"x"})", std::nullopt, {}},
        {"null scripts", R"({"scripts":null})", std::nullopt, {}},
        {"no package.json", std::nullopt, WebProjectScannerError::Kind::invalidProjectRoot, {}},
        {"not JSON", "{name", WebProjectScannerError::Kind::unreadablePackageManifest, {}},
        {"an array", "[]", WebProjectScannerError::Kind::unreadablePackageManifest, {}},
        {"a script that is not a string", R"({"scripts":{"build":1}})",
         WebProjectScannerError::Kind::unreadablePackageManifest, {}},
        {"scripts that are no object", R"({"scripts":["build"]})", WebProjectScannerError::Kind::unreadablePackageManifest, {}},
        {"a package manager that is not a string", R"({"packageManager":7})",
         WebProjectScannerError::Kind::unreadablePackageManifest, {}},
    };
    WebProjectScanner scanner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        if (c.manifest)
            writeTreeFile(dir.filePath(QStringLiteral("package.json")), *c.manifest);
        // Created anew for each case, so the count of logged lines below covers this case alone.
        scannertest::ScannerLogCapture log;
        try {
            const ScannedWebProject scanned = testsupport::await(scanner.scan(dir.path(), dir.path()));
            // Reaching this line means that the scan returned, so a case that expects an error
            // fails here instead of passing unnoticed.
            EXPECT_FALSE(c.error);
            EXPECT_EQ(scanned.scripts, c.scripts);
            EXPECT_EQ(scanned.projectPath, dir.path());
            // None of the cases that succeed declares a manager or has a lock file, so this holds
            // for all of them.
            EXPECT_EQ(scanned.packageManager, WebPackageManager::unknown);
        } catch (const WebProjectScannerError& error) {
            // Must come before the dereference below, since an unexpected error leaves the
            // optional empty. An exception of another type is not caught here and fails the test.
            ASSERT_TRUE(c.error);
            EXPECT_EQ(error.kind(), *c.error);
        }
        if (c.error == WebProjectScannerError::Kind::unreadablePackageManifest) {
            // Counted before readManifest runs on the same file, so the single line belongs to the
            // scan.
            EXPECT_EQ(log.startingWith(QStringLiteral("web.manifest.invalid path=") + dir.filePath(QStringLiteral("package.json"))
                                       + QStringLiteral(" error="))
                          .size(),
                      1);
            EXPECT_THROW(testsupport::await(scanner.readManifest(dir.path())), WebProjectScannerError);
        }
        if (!c.manifest) {
            // A missing manifest is an ordinary empty answer from readManifest, although scan
            // refuses the same folder with invalidProjectRoot.
            EXPECT_FALSE(testsupport::await(scanner.readManifest(dir.path())));
        }
    }
}

TEST(WebProjectScannerTest, TheCompleteLineNamesTheBuildScripts)
{
    QTemporaryDir dir;
    // The named subfolder gives the log line a fixed root, because the temporary folder's own name
    // changes from run to run.
    writeTreeFile(dir.filePath(QStringLiteral("site/package.json")),
                  R"({"scripts":{"build:prod":"x","dev":"y","build":"z"},"packageManager":"pnpm@9"})");
    scannertest::ScannerLogCapture log;
    WebProjectScanner scanner;
    testsupport::await(scanner.scan(dir.filePath(QStringLiteral("site")), dir.filePath(QStringLiteral("site"))));
    // Comparing against a list of one also proves that the line is logged once. All three scripts
    // are counted, but only build and build:prod are named, in sorted order and not in the order
    // of the manifest.
    EXPECT_EQ(log.startingWith(QStringLiteral("web.scan.complete")),
              QStringList{QStringLiteral("web.scan.complete root=site package-manager=pnpm scripts=3 "
                                         "build-scripts=build | build:prod")});
}

TEST(WebProjectScannerTest, FindsProjectsOutsideSkippedHiddenAndPackageFolders)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    // Of these eleven manifests four should be found. The other seven sit below node_modules,
    // dist, build or coverage, in a hidden folder, or in folders with a bundle extension such as
    // Tool.framework.
    const char* manifests[] = {"package.json", "app10/package.json", "app2/package.json",
                               "app2/packages/ui/package.json", "app2/node_modules/dep/package.json",
                               "dist/package.json", "build/package.json", "coverage/package.json",
                               ".cache/package.json", "Tool.framework/package.json", "web.xcodeproj/package.json"};
    for (const char* file : manifests)
        writeTreeFile(base + u'/' + QString::fromLatin1(file), "{}");
    // This folder is visited, so its manifest is logged as invalid, but it is neither returned nor
    // included in the count of 4.
    writeTreeFile(base + QStringLiteral("/broken/package.json"), "not json");
    // Links back to the top of the tree. A walk that followed it would meet the same projects
    // again under app2/loop, and the exact list below rules that out.
    ASSERT_TRUE(QFile::link(base, base + QStringLiteral("/app2/loop")));

    scannertest::ScannerLogCapture log;
    WebProjectScanner scanner;
    // The folder is passed with a trailing slash, yet the results must come without one. A folder
    // precedes the projects inside it, and app2 precedes app10 because numbers compare by value.
    EXPECT_EQ(testsupport::await(scanner.discoverProjects(base + u'/')),
              (QStringList{base, base + QStringLiteral("/app2"), base + QStringLiteral("/app2/packages/ui"),
                           base + QStringLiteral("/app10")}));
    EXPECT_EQ(log.startingWith(QStringLiteral("web.manifest.invalid path=") + base + QStringLiteral("/broken/package.json")).size(),
              1);
    EXPECT_EQ(log.startingWith(QStringLiteral("web.directory-scan.result")),
              QStringList{QStringLiteral("web.directory-scan.result directory=") + QFileInfo(base).fileName()
                          + QStringLiteral(" count=4")});

    // Finding nothing is a normal result with its own log line. The same capture is still active
    // and already holds the line with count=4, so back() picks the newer one.
    QTemporaryDir empty;
    EXPECT_TRUE(testsupport::await(scanner.discoverProjects(empty.path())).isEmpty());
    EXPECT_EQ(log.startingWith(QStringLiteral("web.directory-scan.result")).back(),
              QStringLiteral("web.directory-scan.result directory=") + QFileInfo(empty.path()).fileName()
                  + QStringLiteral(" count=0"));
}

// A monorepo shares one manifest: a project's "package.json" that links to a file elsewhere in
// the chosen folder is read as the project's own; one that links out of the chosen folder is
// refused and the log names it; a link to nothing is no manifest at all, and a pipe is never
// waited on.
TEST(WebProjectScannerTest, ManifestLinksAreFollowedInsideTheChosenFolder)
{
    QTemporaryDir chosen;
    QTemporaryDir elsewhere;
    // Temporary folders can themselves be reached through a link, as on macOS, where /var points
    // to /private/var. Starting from the resolved path keeps the expected strings in the same form
    // as resolved link targets.
    const QString base = QFileInfo(chosen.path()).canonicalFilePath();
    writeTreeFile(base + QStringLiteral("/shared/package.json"), R"({"scripts":{"build":"vite build"}})");
    // The index.html files create the project folders, which must exist before a link or a pipe
    // can be placed in them.
    writeTreeFile(base + QStringLiteral("/apps/site/index.html"), "<html>");
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/shared/package.json"), base + QStringLiteral("/apps/site/package.json")));
    writeTreeFile(elsewhere.filePath(QStringLiteral("package.json")), R"({"scripts":{"dev":"x"}})");
    writeTreeFile(base + QStringLiteral("/apps/leak/index.html"), "<html>");
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("package.json")), base + QStringLiteral("/apps/leak/package.json")));
    writeTreeFile(base + QStringLiteral("/apps/gone/index.html"), "<html>");
    // The target is never created; making a symbolic link does not require it to exist.
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/apps/gone/missing.json"), base + QStringLiteral("/apps/gone/package.json")));
    writeTreeFile(base + QStringLiteral("/apps/pipe/index.html"), "<html>");
    // Opening a pipe for reading normally blocks until something opens it for writing. Nothing
    // does so here, so a scanner that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(base + QStringLiteral("/apps/pipe/package.json")).constData(), 0600), 0);

    scannertest::ScannerLogCapture log;
    WebProjectScanner scanner;
    // The linked project is reported under its own folder, not under the folder that holds the
    // shared manifest, which is listed as a project of its own.
    EXPECT_EQ(testsupport::await(scanner.discoverProjects(base)),
              (QStringList{base + QStringLiteral("/apps/site"), base + QStringLiteral("/shared")}));
    EXPECT_EQ(log.startingWith(QStringLiteral("web.manifest.invalid path=") + base + QStringLiteral("/apps/leak/package.json")),
              QStringList{QStringLiteral("web.manifest.invalid path=") + base
                          + QStringLiteral("/apps/leak/package.json error=The link leads outside the chosen folder.")});
    EXPECT_EQ(log.startingWith(QStringLiteral("web.manifest.invalid path=") + base + QStringLiteral("/apps/pipe/package.json")).size(),
              1);
    EXPECT_TRUE(log.startingWith(QStringLiteral("web.manifest.invalid path=") + base + QStringLiteral("/apps/gone")).isEmpty());
    // The leaking link and the pipe account for both lines. This total is checked before the scans
    // below, which could add more.
    EXPECT_EQ(log.startingWith(QStringLiteral("web.manifest.invalid")).size(), 2);

    // The linked project chosen on its own is read within itself; the dangling one has none.
    EXPECT_FALSE(testsupport::await(scanner.readManifest(base + QStringLiteral("/apps/gone"))));
    // Asking for the manifest of this folder quietly gives nothing, but scanning it as a project
    // is an error.
    EXPECT_THROW(testsupport::await(scanner.scan(base + QStringLiteral("/apps/gone"), base + QStringLiteral("/apps/gone"))), WebProjectScannerError);
    const ScannedWebProject shared = testsupport::await(scanner.scan(base + QStringLiteral("/shared"), base + QStringLiteral("/shared")));
    EXPECT_EQ(shared.scripts, (QList<WebProjectScript>{{QStringLiteral("build"), QStringLiteral("vite build")}}));
}

// One bound for a manifest: the tab imports exactly the manifests whose scripts the task list
// reads, at the bound and past it alike (a manifest of 5 MiB was once imported with no tasks).
TEST(WebProjectScannerTest, TheScannerAndTheTaskListReadAManifestUpToTheSameSize)
{
    // The padding goes inside a string member, so the manifest remains valid JSON at any length
    // and size is the only reason left to refuse it.
    const QByteArray head = R"({"scripts":{"build":"vite build"},"pad":")";
    const QByteArray tail = "\"}";
    struct Case {
        const char* name;
        qint64 size;
        bool read;
    };
    // The limit is inclusive: a file of exactly maximumBytes is read, and one byte more is
    // refused.
    const Case cases[] = {
        {"at the bound", ProjectFileReader::maximumBytes, true},
        {"a byte past it", ProjectFileReader::maximumBytes + 1, false},
        {"5 MiB", 5 * 1024 * 1024, false},
    };
    WebProjectScanner scanner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The wrapper text takes 41 bytes before the padding and 2 after it, so the 5 MiB case
        // gets 5242880 - 43 = 5242837 bytes of padding.
        writeTreeFile(dir.filePath(QStringLiteral("package.json")),
                      head + QByteArray(c.size - head.size() - tail.size(), 'x') + tail);
        // writeTreeFile does not report a failed write, so the size is confirmed before anything
        // is concluded from it.
        ASSERT_EQ(QFileInfo(dir.filePath(QStringLiteral("package.json"))).size(), c.size);
        // This reader and the scanner are given the same file and must agree on whether it can be
        // read.
        const std::optional<PackageManifest> listed = PackageManifest::read(dir.path(), dir.path());
        EXPECT_EQ(listed.has_value(), c.read);
        scannertest::ScannerLogCapture log;
        if (c.read) {
            EXPECT_EQ(testsupport::await(scanner.scan(dir.path(), dir.path())).scripts,
                      (QList<WebProjectScript>{{QStringLiteral("build"), QStringLiteral("vite build")}}));
        } else {
            // The two entry points refuse differently: a direct scan throws, while discovery just
            // leaves the folder out of its list.
            EXPECT_THROW(testsupport::await(scanner.scan(dir.path(), dir.path())), WebProjectScannerError);
            EXPECT_TRUE(testsupport::await(scanner.discoverProjects(dir.path())).isEmpty());
        }
    }
}

} // namespace
