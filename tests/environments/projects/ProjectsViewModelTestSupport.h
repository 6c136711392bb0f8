#pragma once

#include "support/AwaitTask.h"
#include "support/TestSupport.h"

#include "environments/android/AndroidProjectScanning.h"
#include "environments/web/WebProjectScanning.h"
#include "environments/xcode/XcodeProjectScanning.h"
#include "platform/AgentError.h"
#include "workspace/catalogue/CodexProject.h"

#include <QCoroFuture>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

// Scripted scanners and small helpers for the project view model tests.
namespace pvmtest {

// Answers scans from a script: a result per path, a failure, or a call held open until the
// test releases it. A path without a script fails. Records every path it was asked for.
template <class Scanned>
class ScriptedScans {
public:
    void succeed(const QString& path, Scanned scanned) { m_results.insert(path, std::move(scanned)); }
    void fail(const QString& path) { m_results.remove(path); }
    // The next scans of the path wait until release(path).
    void hold(const QString& path)
    {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        m_held.insert(path, promise);
    }
    void release(const QString& path)
    {
        if (const auto promise = m_held.take(path))
            promise->finish();
    }
    // Whether a scan of the path is waiting for its release.
    bool isWaiting(const QString& path) const { return m_waiting.contains(path); }

    QStringList scannedPaths;

    QCoro::Task<Scanned> scan(QString path)
    {
        scannedPaths.append(path);
        if (const auto promise = m_held.value(path)) {
            m_waiting.insert(path);
            QFuture<void> released = promise->future();
            co_await released;
            m_waiting.remove(path);
        }
        const auto result = m_results.constFind(path);
        if (result == m_results.cend())
            throw AgentError(QStringLiteral("scripted scan failure"));
        co_return *result;
    }

private:
    QHash<QString, Scanned> m_results;
    QHash<QString, std::shared_ptr<QPromise<void>>> m_held;
    QSet<QString> m_waiting;
};

// What a search of a folder finds; a folder without a script finds nothing.
class ScriptedDiscovery {
public:
    QHash<QString, QStringList> found;

    QStringList discover(const QString& folder) const { return found.value(folder); }
};

class ScriptedAndroidScanner final : public AndroidProjectScanning {
public:
    ScriptedScans<ScannedAndroidProject> scans;
    ScriptedDiscovery discovery;
    QSet<QString> roots;

    QCoro::Task<bool> isProjectRoot(QString folder) override { co_return roots.contains(folder); }
    QCoro::Task<QStringList> discoverProjects(QString folder) override { co_return discovery.discover(folder); }
    QCoro::Task<ScannedAndroidProject> scan(QString projectPath) override { return scans.scan(std::move(projectPath)); }
};

class ScriptedXcodeScanner final : public XcodeProjectScanning {
public:
    ScriptedScans<ScannedXcodeProject> scans;
    ScriptedDiscovery discovery;

    QCoro::Task<QStringList> discoverProjects(QString folder) override { co_return discovery.discover(folder); }
    QCoro::Task<ScannedXcodeProject> scan(QString projectPath) override { return scans.scan(std::move(projectPath)); }
};

class ScriptedWebScanner final : public WebProjectScanning {
public:
    ScriptedScans<ScannedWebProject> scans;
    ScriptedDiscovery discovery;
    // Folders whose "package.json" reads; those in `unreadable` throw as an undecodable one.
    QSet<QString> manifests;
    QSet<QString> unreadable;

    QCoro::Task<std::optional<WebPackageManifest>> readManifest(QString folder) override
    {
        if (unreadable.contains(folder))
            throw AgentError(QStringLiteral("scripted unreadable manifest"));
        if (!manifests.contains(folder))
            co_return std::nullopt;
        co_return WebPackageManifest{};
    }
    QCoro::Task<QStringList> discoverProjects(QString folder) override { co_return discovery.discover(folder); }
    QCoro::Task<ScannedWebProject> scan(QString root, QString) override { return scans.scan(std::move(root)); }
};

inline CodexProject codexProjectNamed(const QString& name)
{
    CodexProject project;
    project.id = QUuid::createUuid();
    project.name = name;
    project.canonicalPath = QStringLiteral("/codex/") + name;
    return project;
}

struct Finished {};

inline QCoro::Task<Finished> finishing(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return Finished{};
}

// Runs an operation that yields nothing to its end.
inline void runToEnd(QCoro::Task<> task)
{
    testsupport::await(finishing(std::move(task)));
}

} // namespace pvmtest
