#pragma once

#include "platform/process/ExecutableLocator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// A fake Codex app-server for tests: a temporary folder holding an executable "codex" that runs
// tests/support/fake_codex_app_server.py, which plays the steps given to setScript() (the step
// format is documented at the top of that script). Put folder() first on the search path, or
// hand locator() to the code under test, and the Agent starts the fake as if it were Codex.
// Each instance is its own folder, so a test may run several fakes side by side.
class FakeCodexAppServer {
public:
    FakeCodexAppServer();

    bool isValid() const { return !m_executable.isEmpty(); }
    QString folder() const { return m_folder.path(); }
    QString executablePath() const { return m_executable; }

    // Replaces the script that the next start of the fake plays.
    void setScript(const QJsonArray& steps) const;
    // Leaves an empty file of that name in folder(): a fake waiting in awaitFile(name) goes on.
    void release(const QString& name) const;

    // The lines the fake has read so far, parsed (a line that is not a JSON object is skipped),
    // and the "method" of each of them ("" for an answer).
    QList<QJsonObject> received() const;
    QStringList receivedMethods() const;
    // What the fake saw when it started ({"argv", "cwd", "env"}); empty until it has started.
    QJsonObject launch() const;

    // Finds only this fake: no fixed candidates, this folder as the one search folder.
    ExecutableLocator locator() const;

private:
    QTemporaryDir m_folder;
    QString m_executable;
};

// Script steps, so that tests read as the exchange they play.
namespace fakecodex {
QJsonObject await(const QString& method);
QJsonObject awaitAndReply(const QString& method, const QJsonObject& reply);
QJsonObject awaitAndReplyResult(const QString& method, const QJsonObject& result = {});
QJsonObject awaitResponse(const QJsonValue& id);
QJsonObject send(const QJsonObject& message);
QJsonObject raw(const QString& text);
QJsonObject stderrText(const QString& text);
// Leaves an empty file of that name in folder() once every earlier step was written out.
QJsonObject mark(const QString& name);
// Waits until the test calls release(name).
QJsonObject awaitFile(const QString& name);
// Starts a sleeping child in the fake's own process group, its process id in the file `pidFile`
// of folder(); a deaf one ignores the termination signal.
QJsonObject spawnChild(const QString& pidFile, bool deaf);
QJsonObject closeStdin();
QJsonObject ignoreTermination();
QJsonObject exitWith(int status);
} // namespace fakecodex

} // namespace testsupport
