#include "support/RealCodexPeer.h"

#include "support/FakeExecutable.h"
#include "support/JSONLines.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

namespace testsupport {

namespace {

// Inside a network namespace of its own the stand-in may take any port.
constexpr quint16 isolatedStandInPort = 18080;
// Bounds each wait on its own, not their sum: isolationCommand() with two forms that both hang
// takes 60 seconds.
constexpr int toolTimeoutMs = 30000;

QString supportPath(const QString& name)
{
    return QDir::cleanPath(QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/") + name);
}

// Both questions follow links, so a link to an executable counts; a folder, which may carry
// execute bits too, does not.
bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QString findPython()
{
    // Debian's own interpreter first: a version manager's shim on PATH may be slow to start.
    if (isExecutableFile(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("/usr/bin/python3");
    // Empty when PATH has none, which prepare() reports.
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// Runs a tool to its end; its exit code, or -1 when it did not start or finish in time.
int runTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
            const std::optional<QString>& path = std::nullopt)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // A tool that reads its input meets the end at once instead of waiting for the timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Only the child's PATH is replaced; the rest of its environment stays that of the test
    // process.
    if (path) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), *path);
        process.setProcessEnvironment(environment);
    }
    process.start();
    // False also for a tool that never started. For one still running, the second wait lets it end
    // before the QProcess is destroyed.
    if (!process.waitForFinished(toolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAll();
    // After a crash the exit code means nothing, so it counts as -1 like a tool that did not run.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

QString RealCodexPeer::expectedVersion()
{
    // Compared whole with what the installed CLI prints, so 0.172.1 is refused just as 0.171.0 is.
    return QStringLiteral("0.172.0");
}

QString RealCodexPeer::installedLauncherPath()
{
    return QDir::cleanPath(QStringLiteral(OSTREL_TEST_SOURCE_DIR "/../tools/codex/node_modules/.bin/codex"));
}

QString RealCodexPeer::childPath(const QString& folder)
{
    // The given folder comes last, so a program of the same name in a system folder is found
    // first.
    return QStringLiteral("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:") + folder;
}

RealCodexPeer::RealCodexPeer()
{
    // Kept apart from a variable that is set but empty, so that the destructor can restore either
    // state. It must be read before prepare() overwrites it.
    if (qEnvironmentVariableIsSet("CODEX_HOME"))
        m_previousCodexHome = qgetenv("CODEX_HOME");
    m_missing = prepare();
}

RealCodexPeer::~RealCodexPeer()
{
    if (m_sharedStandIn) {
        m_sharedStandIn->terminate();
        if (!m_sharedStandIn->waitForFinished(toolTimeoutMs)) {
            m_sharedStandIn->kill();
            m_sharedStandIn->waitForFinished();
        }
    }
    if (m_previousCodexHome)
        qputenv("CODEX_HOME", *m_previousCodexHome);
    else
        qunsetenv("CODEX_HOME");
}

QString RealCodexPeer::codexHome() const
{
    return m_root.filePath(QStringLiteral("codex-home"));
}

QString RealCodexPeer::projectPath() const
{
    return m_root.filePath(QStringLiteral("project"));
}

QString RealCodexPeer::launcherPath() const
{
    return m_root.filePath(QStringLiteral("bin/codex"));
}

ExecutableLocator RealCodexPeer::locator() const
{
    return ExecutableLocator{{launcherPath()}, QString(), {}};
}

// Returns what is missing, or an empty text once all is in place. Each step relies on those before
// it: the port must be settled before the configuration names it.
QString RealCodexPeer::prepare()
{
    const QString setupHint = QStringLiteral(" Run scripts/setup, which installs it.");
    const QString installed = installedLauncherPath();
    if (!isExecutableFile(installed))
        return QStringLiteral("The Codex CLI %1 is not installed: %2 is missing.").arg(expectedVersion(), installed)
               + setupHint;

    if (!m_root.isValid())
        return QStringLiteral("No temporary folder for the Codex peer.");
    const QString binFolder = m_root.filePath(QStringLiteral("bin"));
    QDir().mkpath(binFolder);
    QDir().mkpath(codexHome());
    QDir().mkpath(projectPath());

    // The Codex launcher is a Node.js script; the child finds node only on the PATH it is given.
    const QString path = childPath(binFolder);
    // Looks in the folders of that PATH alone, so a node that only the test process's own PATH
    // reaches counts as missing.
    if (QStandardPaths::findExecutable(QStringLiteral("node"), path.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            .isEmpty())
        return QStringLiteral("node (Node.js, which runs the Codex launcher) is not on the PATH the Codex child "
                              "gets (%1).")
                   .arg(path)
               + setupHint;

    QByteArray versionOutput;
    // Given the child's PATH, so that the launcher finds the same node here as in the tests.
    const int versionExit = runTool(installed, {QStringLiteral("--version")}, &versionOutput, path);
    // Codex may print a warning before its version (a home folder under /tmp, as each test
    // process has, makes it skip its PATH helpers); the version is its last line.
    const QString version = QString::fromUtf8(versionOutput).trimmed().split(u'\n').constLast().trimmed();
    // A run that timed out or crashed gives -1 and ends here too. Empty output still splits into
    // one empty part, so constLast() has something to return and the comparison then fails.
    if (versionExit != 0 || version != QStringLiteral("codex-cli ") + expectedVersion())
        return QStringLiteral("%1 --version did not report Codex %2 (exit %3: \"%4\").")
                   .arg(installed, expectedVersion(), QString::number(versionExit), version)
               + setupHint;

    const QString python = findPython();
    if (python.isEmpty())
        return QStringLiteral("python3, which runs the stand-in model server, is missing.") + setupHint;
    const QString server = supportPath(QStringLiteral("fake_model_server.py"));
    // startSharedStandIn() and modelRequests() spell out the same name; the three must stay alike,
    // or the requests are logged where nobody reads them.
    const QString log = m_root.filePath(QStringLiteral("model-requests.jsonl"));

    quint16 port = isolatedStandInPort;
    QByteArray launcher;
    const QStringList isolation = isolationCommand(python, server);
    m_isolated = !isolation.isEmpty();
    if (m_isolated) {
        QStringList words;
        // The words become part of a shell line, so a path with a space must be quoted to stay one
        // word.
        for (const QString& word : isolation)
            words.append(shellQuoted(word));
        // With the first form this reads: exec unshare --net python3 fake_model_server.py
        // --loopback-up --port 18080, then the log and the CLI to run. exec leaves no shell
        // waiting in between, and "$@" passes the caller's arguments on unchanged. All values go
        // into one arg() call, so a "%1" inside a path is not replaced in turn.
        launcher = QStringLiteral("# Codex with a stand-in model of its own, in a network namespace with only loopback.\n"
                                  "exec %1 %2 %3 --loopback-up --port %4 --log %5 --exec %6 \"$@\"")
                       .arg(words.join(QLatin1Char(' ')), shellQuoted(python), shellQuoted(server),
                            QString::number(port), shellQuoted(log), shellQuoted(installed))
                       .toUtf8();
    } else {
        // Replaces the fixed port with the one the server reports, which the configuration below
        // then names.
        const QString failure = startSharedStandIn(python, server, &port);
        if (!failure.isEmpty())
            return failure;
        launcher = QStringLiteral("exec %1 \"$@\"").arg(shellQuoted(installed)).toUtf8();
    }
    if (writeFakeExecutable(binFolder, QStringLiteral("codex"), launcher).isEmpty())
        return QStringLiteral("Could not write the Codex launcher script in %1.").arg(binFolder);

    // The stand-in is Codex's only model provider. Requests are not retried, so that every
    // request the stand-in logs is one the test asked for; a cut stream is retried.
    QFile config(QDir(codexHome()).filePath(QStringLiteral("config.toml")));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("Could not write %1.").arg(config.fileName());
    config.write(QStringLiteral("model_provider = \"stand_in\"\n"
                                "model = \"stand-in-model\"\n"
                                "\n"
                                "[model_providers.stand_in]\n"
                                "name = \"Stand-in model\"\n"
                                "base_url = \"http://127.0.0.1:%1/v1\"\n"
                                "wire_api = \"responses\"\n"
                                "request_max_retries = 0\n"
                                "stream_max_retries = 2\n"
                                "supports_websockets = false\n"
                                "\n"
                                // Codex would otherwise sync its plugin catalogue from the internet
                                // at start, in a git child that outlives it where the network
                                // neither answers nor refuses; and it would snapshot the user's
                                // interactive shell, whose start-up files may start children that
                                // outlive it too (a version manager's rehash waiting on a stale lock).
                                "[features]\n"
                                "plugins = false\n"
                                "shell_snapshot = false\n")
                     .arg(port)
                     .toUtf8());
    // Writes out what is still buffered, so that a Codex started next finds the whole
    // configuration.
    config.close();
    qputenv("CODEX_HOME", QFile::encodeName(codexHome()));
    return {};
}

QStringList RealCodexPeer::isolationCommand(const QString& python, const QString& server) const
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        return {};
    // As root a network namespace is at hand; a user without that right may still make one
    // inside a user namespace of its own.
    const QList<QStringList> forms = {{unshare, QStringLiteral("--net")},
                                      {unshare, QStringLiteral("--map-root-user"), QStringLiteral("--net")}};
    // A log of its own keeps the trial runs out of what modelRequests() returns.
    const QString log = m_root.filePath(QStringLiteral("isolation-check.jsonl"));
    for (const QStringList& form : forms) {
        // The same start as the launcher's, with a program that ends at once.
        const QStringList arguments = form.mid(1) + QStringList{python, server, QStringLiteral("--loopback-up"),
                                                                QStringLiteral("--log"), log, QStringLiteral("--exec"),
                                                                QStringLiteral("true")};
        // For the second form the program is unshare and its arguments begin with --map-root-user
        // --net. Only an exit code of 0 accepts a form; a refusal or a timeout moves on to the
        // next.
        if (runTool(form.first(), arguments) == 0)
            return form;
    }
    return {};
}

QString RealCodexPeer::startSharedStandIn(const QString& python, const QString& server, quint16* port)
{
    // Held by the object, since the server must outlive this call and serve each Codex the test
    // starts.
    m_sharedStandIn = std::make_unique<QProcess>();
    m_sharedStandIn->setProgram(python);
    m_sharedStandIn->setArguments(
        {server, QStringLiteral("--log"), m_root.filePath(QStringLiteral("model-requests.jsonl"))});
    m_sharedStandIn->setStandardInputFile(QProcess::nullDevice());
    m_sharedStandIn->start();
    // Also ends when the process does, so a server that fails at once is reported without waiting
    // out the timeout.
    const bool listening = waitUntil([&] { return m_sharedStandIn->canReadLine()
                                                  || m_sharedStandIn->state() == QProcess::NotRunning; },
                                     toolTimeoutMs);
    const QByteArray line = listening ? m_sharedStandIn->readLine().trimmed() : QByteArray();
    bool ok = false;
    // The prefix is 10 characters long, so "listening 41873" gives port 41873. Any other line, or
    // one without a number, leaves ok false, and the caller then returns before it uses the port.
    if (line.startsWith("listening "))
        *port = static_cast<quint16>(line.mid(10).toUInt(&ok));
    if (!ok)
        return QStringLiteral("The stand-in model server did not start: %1")
            .arg(QString::fromUtf8(line + m_sharedStandIn->readAllStandardError()));
    return {};
}

QList<QJsonObject> RealCodexPeer::modelRequests() const
{
    // Gives none while there is no log yet. A line caught half written is not an object and is
    // passed over, so a later call may return it.
    return readJSONObjectLines(m_root.filePath(QStringLiteral("model-requests.jsonl")));
}

QStringList RealCodexPeer::rolloutFiles() const
{
    QStringList files;
    QDirIterator it(QDir(codexHome()).filePath(QStringLiteral("sessions")), {QStringLiteral("*.jsonl")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    // The iterator promises no order; sorting the full paths makes the result the same on each
    // call.
    files.sort();
    return files;
}

// Finds processes by the environment they were started with rather than by name, so children that
// inherited this peer's CODEX_HOME are found as well.
QList<qint64> RealCodexPeer::runningCodexProcesses() const
{
    const QByteArray marker = "CODEX_HOME=" + QFile::encodeName(codexHome());
    const QString self = QString::number(QCoreApplication::applicationPid());
    QList<qint64> running;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // /proc also holds folders that are not processes, such as "sys"; the test process itself
        // is left out.
        if (!numeric || entry == self)
            continue;
        QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
        // The process may have ended since the listing, or belong to another user.
        if (!environment.open(QIODevice::ReadOnly))
            continue;
        // Entries end in a zero byte and are compared whole, so a home whose path merely begins
        // with this one does not match.
        if (environment.readAll().split('\0').contains(marker))
            running.append(pid);
    }
    return running;
}

QString RealCodexPeer::commandLines(const QList<qint64>& processes)
{
    QStringList lines;
    for (const qint64 pid : processes) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A process that has ended meanwhile keeps its line, with the number alone.
        const QByteArray words = commandLine.open(QIODevice::ReadOnly) ? commandLine.readAll() : QByteArray();
        lines.append(QString::number(pid) + QLatin1Char(' ') + QString::fromUtf8(words).replace(QChar(0), QChar(' ')));
    }
    return lines.join(QLatin1Char('\n'));
}

QString RealCodexPeer::standInErrors() const
{
    QFile errors(m_root.filePath(QStringLiteral("model-requests.jsonl.err")));
    // Empty both when there is no such file and when nothing was written to it.
    return errors.open(QIODevice::ReadOnly) ? QString::fromUtf8(errors.readAll()) : QString();
}

} // namespace testsupport
