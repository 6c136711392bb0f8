#pragma once

#include "support/FakeCodexAppServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <utility>

namespace testsupport {

// The real executable in a home of its own and a network namespace of its own (so its fixed
// port never meets another test's), with the tests' fake Codex first on its PATH. The phone
// client reaches it from inside that namespace. Tearing down kills what is still alive: the
// Agent and any fake Codex it left behind.
class IsolatedAgentFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(fake.isValid());
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty());
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("nsenter")).isEmpty());
        projectPath = home.filePath(QStringLiteral("project"));
        ASSERT_TRUE(QDir().mkpath(projectPath));
        projectPath = QDir(projectPath).canonicalPath();
    }

    void TearDown() override
    {
        if (agent.state() != QProcess::NotRunning) {
            agent.kill();
            agent.waitForFinished();
        }
        for (const qint64 pid : fakeCodexProcesses())
            ::kill(pid_t(pid), SIGKILL);
    }

    QString storePath() const { return home.filePath(QStringLiteral("data/OstrelAgent/store.sqlite")); }

    // The live processes of this test's fake Codex, found by the folder in their environment.
    QList<qint64> fakeCodexProcesses() const
    {
        const QByteArray marker = "FAKE_CODEX_HOME=" + QFile::encodeName(fake.folder());
        QList<qint64> found;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric || pid == QCoreApplication::applicationPid())
                continue;
            QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environment.open(QIODevice::ReadOnly) && environment.readAll().split('\0').contains(marker)
                && processAlive(pid))
                found.append(pid);
        }
        return found;
    }

    static bool processAlive(qint64 pid)
    {
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        const QByteArray stat = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        // A zombie waits only for its parent to reap it.
        return !stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
    }

    // The environment every start of the Agent gets: the test's home, data, settings and runtime
    // folders, the fake Codex first on PATH, and the X display when one is set (offscreen
    // otherwise).
    QProcessEnvironment agentEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
        if (display.isEmpty()) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            environment.insert(QStringLiteral("DISPLAY"), display);
        }
        environment.insert(QStringLiteral("PATH"), fake.folder() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        // A session bus is reached through a socket of the test's own network namespace.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return environment;
    }

    // The user's runtime folder, which only its owner may enter.
    QString runtimeFolder() const
    {
        const QString folder = home.filePath(QStringLiteral("runtime"));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return folder;
    }

    // Starts the Agent and waits until it answers its health route.
    void launchAgent()
    {
        agent.setProcessEnvironment(agentEnvironment());
        agent.setStandardInputFile(QProcess::nullDevice());
        agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // unshare and the shell both exec, so the Agent keeps the started process's id.
        agent.start(QStringLiteral("unshare"),
                    {QStringLiteral("--net"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                     QStringLiteral("ip link set lo up && exec \"$0\""), agentExecutable()});
        ASSERT_TRUE(agent.waitForStarted(10000));
        // unshare makes the namespace only once it runs: until then the process is in this one,
        // and a health check through it would reach whatever else answers on this machine's port.
        const QByteArray ownNetwork = networkOf(QStringLiteral("self"));
        ASSERT_TRUE(waitUntil(
            [&] {
                const QByteArray network = networkOf(QString::number(agent.processId()));
                return (!network.isEmpty() && network != ownNetwork) || agent.state() == QProcess::NotRunning;
            },
            10000));
        ASSERT_TRUE(waitUntil([&] { return agentAnswersHealth() || agent.state() == QProcess::NotRunning; }, 60000));
        ASSERT_EQ(agent.state(), QProcess::Running);
    }

    // The executable built beside the tests; AGENT_UNDER_TEST names another build of it (an
    // optimised one, whose timing differs) for a manual run.
    static QString agentExecutable()
    {
        const QString chosen = qEnvironmentVariable("AGENT_UNDER_TEST");
        return chosen.isEmpty() ? QStringLiteral(OSTREL_AGENT_EXECUTABLE) : chosen;
    }

    // The network namespace a process is in, as the system names it; empty once it is gone.
    static QByteArray networkOf(const QString& process)
    {
        char name[128];
        const ssize_t length = ::readlink(QStringLiteral("/proc/%1/ns/net").arg(process).toLocal8Bit().constData(), name,
                                          sizeof name);
        return length > 0 ? QByteArray(name, length) : QByteArray();
    }

    // True when the Agent answers its health route.
    bool agentAnswersHealth()
    {
        return insideAgentNetwork({QStringLiteral("curl"), QStringLiteral("-sf"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                   QStringLiteral("http://127.0.0.1:17321/api/v2/agent/health")})
                   .first
               == 0;
    }

    // Pairs the phone at the first launch; at later ones it takes new tokens (they live only as
    // long as the process). True when the phone client succeeded.
    bool pairOrRefresh()
    {
        const QString state = home.filePath(QStringLiteral("phone.json"));
        const QStringList credentials = QFile::exists(state)
                                            ? phoneClient(QStringLiteral("refresh")) + QStringList{QStringLiteral("--state"), state}
                                            : phoneClient(QStringLiteral("pair"))
                                                  + QStringList{QStringLiteral("--base"), QStringLiteral("http://127.0.0.1:17321"),
                                                                QStringLiteral("--state"), state};
        return insideAgentNetwork(credentials + QStringList{QStringLiteral("--print"), QStringLiteral("deviceId")}).first == 0;
    }

    // Runs a program in the Agent's network namespace: its status and standard output.
    std::pair<int, QByteArray> insideAgentNetwork(const QStringList& command)
    {
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral("nsenter"), QStringList{QStringLiteral("--net=/proc/%1/ns/net").arg(agent.processId())} + command);
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return {-1, {}};
        }
        if (process.exitStatus() != QProcess::NormalExit)
            return {-1, {}};
        return {process.exitCode(), process.readAllStandardOutput().trimmed()};
    }

    static QStringList phoneClient(const QString& command)
    {
        return {QStringLiteral("python3"), QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/phone_client.py"), command};
    }

    // A sealed request of the paired phone: the status and the opened JSON reply.
    std::pair<int, QJsonObject> call(const QString& method, const QString& path, const QJsonObject& body = {})
    {
        const auto [status, output] = insideAgentNetwork(
            phoneClient(QStringLiteral("request"))
            + QStringList{QStringLiteral("--state"), home.filePath(QStringLiteral("phone.json")), method, path,
                          QStringLiteral("--body"), QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact))});
        EXPECT_EQ(status, 0) << path.toStdString();
        const QJsonObject reply = QJsonDocument::fromJson(output).object();
        return {reply[QStringLiteral("status")].toInt(),
                QJsonDocument::fromJson(reply[QStringLiteral("body")].toString().toUtf8()).object()};
    }

    QTemporaryDir home;
    FakeCodexAppServer fake;
    // The X display the Agent draws on; empty for offscreen.
    QString display;
    QString projectPath;
    QProcess agent;
};

} // namespace testsupport
