#pragma once

#include "core/tools/DeveloperToolRunner.h"
#include "environments/xcode/ScannedXcodeProject.h"
#include "environments/xcode/XcodeProjectScanning.h"
#include "platform/logging/AppLogger.h"
#include "platform/process/ExecutableLocator.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <memory>

// Reads an Xcode project bundle's schemes through xcodebuild ("-list -json", then
// "-showdestinations" per scheme, reduced to device families), falling back to the bundle's
// shared schemes only after a listing that succeeded with no names; and finds bundles below a
// folder. Without xcodebuild (any Linux machine) bundles are still found, but every scan fails
// with the runner's own error.
//
// An actor: file work, output reading and logging run on its own one-thread executor; every
// xcodebuild run goes through a DeveloperToolRunner of its own. Keeps no state besides what the
// constructor chose. Call the coroutines from the main thread; the scanner must outlive the
// calls it is awaiting. Throws XcodeProjectScannerError, DeveloperToolRunnerError,
// JSONDecodeError (a listing that is not one JSON document) and FileSystemError (no readable
// shared-scheme folder).
struct XcodeProjectScannerOptions {
    // An xcodebuild run that takes longer is ended: a tool that hangs must not hold the tab's
    // busy state for good.
    static constexpr std::chrono::minutes defaultToolTimeout{10};

    DeveloperToolRunner::Options runner = withToolTimeout(defaultToolTimeout);

    static DeveloperToolRunner::Options withToolTimeout(std::chrono::milliseconds timeout)
    {
        DeveloperToolRunner::Options options;
        options.toolTimeout = timeout;
        return options;
    }
    // Where xcodebuild is looked for after the fixed candidates: our PATH by default.
    QStringList searchFolders = ExecutableLocator::processSearchFolders();
};

class XcodeProjectScanner final : public XcodeProjectScanning {
public:
    using Options = XcodeProjectScannerOptions;

    explicit XcodeProjectScanner(AppLogger logger = AppLogger(QStringLiteral("XcodeProjectScanner")),
                                 Options options = Options());
    ~XcodeProjectScanner() override;
    XcodeProjectScanner(const XcodeProjectScanner&) = delete;
    XcodeProjectScanner& operator=(const XcodeProjectScanner&) = delete;

    // Schemes with their families; the path is kept as given. Its extension must be
    // "xcodeproj" in any case.
    QCoro::Task<ScannedXcodeProject> scan(QString projectPath) override;
    // Every "*.xcodeproj" (any case, folder or file) below the folder, sorted by name; found
    // bundles and hidden folders are not entered. Never throws.
    QCoro::Task<QStringList> discoverProjects(QString folder) override;
    void stopTools() override { m_runner->stop(); }

    // The steps of a scan.
    QCoro::Task<QList<XcodeScheme>> listSchemes(QString projectPath);
    QCoro::Task<QStringList> listSchemeNames(QString projectPath);
    QCoro::Task<QList<XcodeDestination>> listDestinations(QString scheme, QString projectPath);
    // The "*.xcscheme" names in the bundle's "xcshareddata/xcschemes", sorted. Blocking; throws
    // FileSystemError when the folder cannot be listed.
    static QStringList sharedSchemeNames(const QString& projectPath);

    // The first executable of the fixed macOS paths, "/usr/local/bin" and "/usr/bin", then of
    // the search folders; else "/usr/bin/xcodebuild", untested.
    static QString resolveXcodebuildPath(const QStringList& searchFolders);
    const QString& xcodebuildPath() const { return m_xcodebuildPath; }

private:
    DeveloperToolCommand command(const QString& projectPath, QStringList arguments) const;
    QCoro::Task<DeveloperToolResult> run(AppLogText event, DeveloperToolCommand command);

    AppLogger m_logger;
    QString m_xcodebuildPath;
    std::unique_ptr<DeveloperToolRunner> m_runner;
    // Last, so that it is stopped first: its tasks use the members above.
    QThreadPool m_executor;
};
