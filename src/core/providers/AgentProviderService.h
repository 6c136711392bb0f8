#pragma once

#include "core/providers/AgentCodexProviderStatus.h"
#include "platform/process/ExecutableLocator.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <optional>

// Tells the phone and the diagnostics whether Codex is installed, which version it is, where its
// data folder is and which models a session may use, without ever waiting for Codex: the
// version comes from one background run of "codex --version" (at most 2 seconds), kept for as
// long as the same executable is found, a failed run included. Lives on the main thread.
class AgentProviderService : public QObject {
    Q_OBJECT

public:
    // The usual install places (Homebrew, /usr/local, the ChatGPT app on macOS; npm's and the
    // user's own folders on Linux), then PATH.
    static ExecutableLocator defaultCodexLocator();

    explicit AgentProviderService(ExecutableLocator codexLocator = defaultCodexLocator(),
                                  QString homeDirectory = {}, QObject* parent = nullptr);

    // Answers at once; may start the background version probe, whose answer shows up in a
    // later status, never in this one.
    AgentCodexProviderStatus codexStatus();

    bool isProbingVersion() const { return m_probe != nullptr; }

private:
    struct VersionProbe {
        QString executablePath;
        std::optional<QString> version;
    };

    void probeVersionIfNeeded(const QString& executablePath);
    // Blocks its thread for at most 2 seconds.
    static std::optional<QString> readCodexVersion(const QString& executablePath);

    ExecutableLocator m_codexLocator;
    QString m_homeDirectory;
    std::optional<VersionProbe> m_versionProbe;
    // Present exactly while a probe runs; a child of the service, so a probe that ends after
    // the service is gone reports to nobody.
    QFutureWatcher<std::optional<QString>>* m_probe = nullptr;
};
