#pragma once

#include "platform/process/ExecutableLocator.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class QProcess;

namespace testsupport {

// The real Codex CLI that scripts/setup installs into tools/codex/, set up to run against the
// stand-in model server (tests/support/fake_model_server.py) in a temporary project folder.
//
// The peer writes a temporary CODEX_HOME whose config.toml names the stand-in as Codex's only
// model provider, and puts CODEX_HOME into this process's environment (restored when the peer
// goes), because the Codex client hands its own environment on to the child. It also writes a
// launcher script that a Codex client starts in place of "codex" (see `locator()`): where this
// process may make a network namespace, each launch gets one with only loopback, holding Codex
// and a stand-in of its own; otherwise one stand-in listens on this machine's loopback for all.
//
// `missing()` names what keeps the peer from running (no installed Codex, no node on the PATH
// the child gets, no python3); tests fail with it, never skip.
class RealCodexPeer {
public:
    // The version scripts/setup installs.
    static QString expectedVersion();
    // Where scripts/setup installs the Codex launcher.
    static QString installedLauncherPath();
    // The PATH the Codex client gives the child whose executable lies in `folder`.
    static QString childPath(const QString& folder);

    RealCodexPeer();
    ~RealCodexPeer();
    RealCodexPeer(const RealCodexPeer&) = delete;
    RealCodexPeer& operator=(const RealCodexPeer&) = delete;

    // Empty when the peer can run; else what is missing and how to get it.
    const QString& missing() const { return m_missing; }
    // Codex runs in its own network namespace with only loopback.
    bool isolated() const { return m_isolated; }

    QString codexHome() const;
    QString projectPath() const;
    // The script a Codex client starts as its Codex executable.
    QString launcherPath() const;
    // A locator that finds only the launcher.
    ExecutableLocator locator() const;

    // Every request the stand-in received so far, oldest first: {"method", "path", "body",
    // "script", "headers"}.
    QList<QJsonObject> modelRequests() const;
    // The session files Codex wrote under CODEX_HOME/sessions.
    QStringList rolloutFiles() const;
    // The processes (Codex, its helpers, a launcher) that run with this peer's CODEX_HOME. Codex
    // lets one process at a time write a thread, so a test that resumes a thread in a new
    // process waits for the old one to be gone.
    QList<qint64> runningCodexProcesses() const;
    // Each process's id and command line, one a line, for a failure message.
    static QString commandLines(const QList<qint64>& processes);
    // What the stand-in wrote about its own troubles, if anything.
    QString standInErrors() const;

private:
    QString prepare();
    // The command that makes a network namespace for the stand-in and Codex; empty when this
    // process may not make one.
    QStringList isolationCommand(const QString& python, const QString& server) const;
    QString startSharedStandIn(const QString& python, const QString& server, quint16* port);

    QTemporaryDir m_root;
    QString m_missing;
    bool m_isolated = false;
    std::unique_ptr<QProcess> m_sharedStandIn;
    std::optional<QByteArray> m_previousCodexHome;
};

} // namespace testsupport
