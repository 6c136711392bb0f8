#include "support/FakeCodexAppServer.h"

#include "support/FakeExecutable.h"
#include "support/JSONLines.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace testsupport {

namespace {

// A file that can't be opened reads as empty, the same as one not written yet.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

FakeCodexAppServer::FakeCodexAppServer()
{
    // Without a folder the executable path stays empty, which is what isValid() reports.
    if (!m_folder.isValid())
        return;
    const QString script = QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/fake_codex_app_server.py");
    // With exec, Python takes over the shell's process, so signals sent to the started process
    // reach the fake itself. Both values go into one arg() call, so a "%2" inside the folder path
    // is not replaced in turn.
    const QString body = QStringLiteral("FAKE_CODEX_HOME=%1 exec python3 %2 \"$@\"")
                             .arg(shellQuoted(m_folder.path()), shellQuoted(script));
    m_executable = writeFakeExecutable(m_folder.path(), QStringLiteral("codex"), body.toUtf8());
}

void FakeCodexAppServer::setScript(const QJsonArray& steps) const
{
    QFile file(QDir(m_folder.path()).filePath(QStringLiteral("script.json")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("steps"), steps}}).toJson());
}

void FakeCodexAppServer::release(const QString& name) const
{
    // Opening for writing creates the file; its existence is the signal, so nothing is written.
    QFile file(QDir(m_folder.path()).filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.close();
}

QList<QJsonObject> FakeCodexAppServer::received() const
{
    return readJSONObjectLines(QDir(m_folder.path()).filePath(QStringLiteral("received.jsonl")));
}

QStringList FakeCodexAppServer::receivedMethods() const
{
    // Entries keep the order of received(), one for each message, so an index here fits there too.
    QStringList methods;
    for (const QJsonObject& message : received())
        methods.append(message.value(QStringLiteral("method")).toString());
    return methods;
}

QJsonObject FakeCodexAppServer::launch() const
{
    // Parsing empty bytes gives a null document, whose object() is empty.
    return QJsonDocument::fromJson(readFile(QDir(m_folder.path()).filePath(QStringLiteral("launch.json")))).object();
}

ExecutableLocator FakeCodexAppServer::locator() const
{
    return {{}, QStringLiteral("codex"), {m_folder.path()}};
}

namespace fakecodex {

QJsonObject await(const QString& method)
{
    return {{QStringLiteral("await"), method}};
}

QJsonObject awaitAndReply(const QString& method, const QJsonObject& reply)
{
    return {{QStringLiteral("await"), method}, {QStringLiteral("reply"), reply}};
}

QJsonObject awaitAndReplyResult(const QString& method, const QJsonObject& result)
{
    // For example, method "x" with an empty result becomes {"await": "x", "reply": {"result":
    // {}}}.
    return awaitAndReply(method, {{QStringLiteral("result"), result}});
}

// The id stays a JSON value, so the number 1 and the string "1" remain different.
QJsonObject awaitResponse(const QJsonValue& id)
{
    return {{QStringLiteral("awaitResponse"), id}};
}

QJsonObject send(const QJsonObject& message)
{
    return {{QStringLiteral("send"), message}};
}

QJsonObject raw(const QString& text)
{
    return {{QStringLiteral("raw"), text}};
}

QJsonObject stderrText(const QString& text)
{
    return {{QStringLiteral("stderr"), text}};
}

QJsonObject mark(const QString& name)
{
    return {{QStringLiteral("mark"), name}};
}

QJsonObject awaitFile(const QString& name)
{
    return {{QStringLiteral("awaitFile"), name}};
}

QJsonObject spawnChild(const QString& pidFile, bool deaf)
{
    return {{QStringLiteral("spawn"), pidFile}, {QStringLiteral("deaf"), deaf}};
}

QJsonObject closeStdin()
{
    return {{QStringLiteral("closeStdin"), true}};
}

QJsonObject ignoreTermination()
{
    return {{QStringLiteral("ignoreTerm"), true}};
}

QJsonObject exitWith(int status)
{
    return {{QStringLiteral("exit"), status}};
}

} // namespace fakecodex

} // namespace testsupport
