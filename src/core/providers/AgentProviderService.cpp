/*
 * Builds the Codex status from a search for the executable, a look at the data folder and the last
 * finished version probe. codexStatus does the first two itself and hands the probe to a thread
 * pool thread; the watcher's finished signal brings the answer back, and a later call reports it.
 * The probe state is read and written without a lock, so calls belong on the service's own thread.
 */
#include "core/providers/AgentProviderService.h"

#include "platform/process/CapturedProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

ExecutableLocator AgentProviderService::defaultCodexLocator()
{
    const QDir home = QDir::home();
    return {
        {
            QStringLiteral("/opt/homebrew/bin/codex"),
            QStringLiteral("/usr/local/bin/codex"),
            QStringLiteral("/Applications/ChatGPT.app/Contents/Resources/codex"),
            home.filePath(QStringLiteral(".npm-global/bin/codex")),
            home.filePath(QStringLiteral(".local/bin/codex")),
            QStringLiteral("/usr/bin/codex"),
        },
        QStringLiteral("codex"),
        ExecutableLocator::processSearchFolders(),
    };
}

// An empty homeDirectory means the current user's home.
AgentProviderService::AgentProviderService(ExecutableLocator codexLocator, QString homeDirectory, QObject* parent)
    : QObject(parent),
      m_codexLocator(std::move(codexLocator)),
      m_homeDirectory(homeDirectory.isEmpty() ? QDir::homePath() : std::move(homeDirectory))
{
}

AgentCodexProviderStatus AgentProviderService::codexStatus()
{
    AgentCodexProviderStatus status;
    const std::optional<QString> executable = m_codexLocator.locate();
    if (executable) {
        probeVersionIfNeeded(*executable);
        // The kept answer may belong to an executable found earlier, so the paths must match:
        // after a move from /usr/local/bin/codex to /opt/homebrew/bin/codex the version stays
        // absent until the new one has been probed.
        if (m_versionProbe && m_versionProbe->executablePath == *executable)
            status.version = m_versionProbe->version;
    }

    const QString sessionStore = QDir(m_homeDirectory).filePath(QStringLiteral(".codex"));
    status.sessionStorePath = sessionStore;
    // False as well when the folder does not exist, though its path is still reported.
    status.sessionStoreReadable = QFileInfo(sessionStore).isReadable();

    status.installed = executable.has_value();
    status.canUseDefaultExec = status.installed;
    status.executablePath = executable;
    if (!executable) {
        status.executableError = QStringLiteral("Codex executable was not found.");
        status.guidance = QStringLiteral("Install Codex and make the codex command available to the login shell.");
    }
    status.supportedModels = AgentProviderModel::codexModels();
    return status;
}

void AgentProviderService::probeVersionIfNeeded(const QString& executablePath)
{
    // One probe runs at a time; if the path changed meanwhile, the first status after it ends
    // starts the next.
    if (m_probe)
        return;
    // A failed run counts too: it is kept with no version and not repeated for the same path.
    if (m_versionProbe && m_versionProbe->executablePath == executablePath)
        return;

    m_probe = new QFutureWatcher<std::optional<QString>>(this);
    // Connected before setFuture, so a run that ends at once cannot be missed.
    connect(m_probe, &QFutureWatcherBase::finished, this, [this, executablePath] {
        m_versionProbe = VersionProbe{executablePath, m_probe->result()};
        // The watcher is still emitting its signal here, so it must not be deleted directly.
        m_probe->deleteLater();
        m_probe = nullptr;
    });
    m_probe->setFuture(QtConcurrent::run([executablePath] { return readCodexVersion(executablePath); }));
}

std::optional<QString> AgentProviderService::readCodexVersion(const QString& executablePath)
{
    CapturedProcessRequest request;
    request.executable = executablePath;
    request.arguments = {QStringLiteral("--version")};
    request.outputFilePrefix = QStringLiteral("OstrelAgent-CodexVersion-");
    request.timeout = std::chrono::seconds(2);
    // A version probe that hangs is killed at once; it has nothing to finish.
    request.terminationGrace = std::chrono::milliseconds(0);
    const CapturedProcessResult captured = runCapturedProcess(request);
    if (captured.outcome != CapturedProcessResult::Outcome::Finished || captured.terminationStatus != 0)
        return std::nullopt;
    const QString version = QString::fromUtf8(captured.output).trimmed();
    if (version.isEmpty())
        return std::nullopt;
    return version;
}
