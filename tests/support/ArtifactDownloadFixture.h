#pragma once

#include "core/json/JSONObjectReader.h"
#include "support/APITestAgent.h"
#include "support/RunningServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

// The test agent behind the real HTTP server on a loopback port, with one project folder in its
// catalogue in which files are written and recorded as a run's artifacts through the task
// service's artifact collection, and a paired phone. Requests go out through curl, so replies
// are read off the wire as a phone receives them.
struct ArtifactDownloadFixture : ::testing::Test {
    struct Exchange {
        int status = 0;
        // The status line and the header lines, without the empty line that ends them.
        QList<QByteArray> headLines;
        // Lower-case names.
        QMap<QString, QString> headers;
        QByteArray body;

        // The "error" object of a refusal.
        QJsonObject error() const { return parseJSON(body).toObject()["error"].toObject(); }
    };

    APITestAgent agent;
    APITestAgent::Device phone = agent.seedDevice(QStringLiteral("dev_phone"));
    QUuid projectID = QUuid::createUuid();
    QString projectPath;
    std::unique_ptr<AgentHTTPServer> server;

    void SetUp() override
    {
        projectPath = agent.folder.filePath(QStringLiteral("project"));
        ASSERT_TRUE(QDir().mkpath(projectPath));
        CodexProject project;
        project.id = projectID;
        project.workspaceRootID = QUuid::createUuid();
        project.canonicalPath = projectPath;
        project.name = QStringLiteral("app");
        project.lastActivityAt = project.createdAt = QDateTime::currentDateTimeUtc();
        agent.workspaceRepository->saveProject(project);

        server = std::make_unique<AgentHTTPServer>(0, agent.application);
        ASSERT_TRUE(startAndWaitUntilRunning(*server));
    }

    void TearDown() override { server->stop(); }

    // Writes the file (folders made as needed) inside the project; returns its path.
    QString write(const QString& relative, const QByteArray& content)
    {
        const QString path = projectPath + u'/' + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << relative.toStdString();
        EXPECT_EQ(file.write(content), content.size());
        return path;
    }

    // `size` bytes that differ from one position to the next, so a range from the wrong place
    // never looks right.
    static QByteArray patterned(qint64 size)
    {
        QByteArray bytes(qsizetype(size), Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[qsizetype(i)] = char((i * 131 + i / 251) & 0xff);
        return bytes;
    }

    // Collects the files the patterns select as one new run's artifacts, the way a successful
    // run records them, and keeps the run; the artifacts in collection order.
    QList<AgentArtifact> record(const QStringList& patterns)
    {
        AgentTaskDefinition task;
        task.taskId = QStringLiteral("task_build");
        task.projectId = projectID.toString(QUuid::WithoutBraces);
        task.cwd = QStringLiteral(".");
        task.artifactGlobs = patterns;
        AgentTaskRun run;
        run.taskRunId = QStringLiteral("run_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        run.taskId = task.taskId;
        run.projectId = task.projectId;
        run.status = QStringLiteral("succeeded");
        run.exitCode = 0;
        run.startedAt = QDateTime::currentDateTimeUtc();
        run.finishedAt = run.startedAt;
        AgentTaskService& tasks = *agent.services.taskService;
        run.artifacts = tasks.collectArtifacts(task, task.projectId, run.taskRunId, projectPath);
        tasks.state().runs.prepend(run);
        tasks.save();
        return run.artifacts;
    }

    // One artifact: the file written and recorded alone.
    AgentArtifact artifact(const QString& relative, const QByteArray& content)
    {
        write(relative, content);
        const QList<AgentArtifact> recorded = record({relative});
        EXPECT_EQ(recorded.size(), 1);
        return recorded.value(0);
    }

    QString bearer(const APITestAgent::Device& device) const { return QStringLiteral("Bearer ") + device.accessToken; }

    // One request through curl; `headers` as "Name: value". The event loop runs meanwhile, so
    // the application on this thread answers it.
    Exchange exchange(const QString& method, const QString& target, const QStringList& headers = {})
    {
        // curl reads no body after the head of a HEAD only when asked with -I.
        QStringList arguments{QStringLiteral("-sS"), QStringLiteral("-i"), QStringLiteral("--path-as-is")};
        if (method == QStringLiteral("HEAD"))
            arguments << QStringLiteral("-I");
        else
            arguments << QStringLiteral("-X") << method;
        if (method == QStringLiteral("POST"))
            arguments << QStringLiteral("--data-binary") << QString();
        for (const QString& header : headers)
            arguments << QStringLiteral("-H") << header;
        arguments << QStringLiteral("http://127.0.0.1:%1%2").arg(server->boundPort()).arg(target);
        QProcess curl;
        curl.start(QStringLiteral("curl"), arguments);
        EXPECT_TRUE(curl.waitForStarted());
        QByteArray output;
        const bool ended = testsupport::waitUntil(
            [&] {
                output += curl.readAllStandardOutput();
                return curl.state() == QProcess::NotRunning;
            },
            60000);
        output += curl.readAllStandardOutput();
        if (!ended) {
            curl.kill();
            curl.waitForFinished();
        }
        EXPECT_TRUE(ended && curl.exitCode() == 0) << curl.readAllStandardError().toStdString();

        Exchange result;
        const qsizetype end = output.indexOf("\r\n\r\n");
        if (end < 0)
            return result;
        result.headLines = output.left(end).split('\n');
        for (QByteArray& line : result.headLines)
            line = line.trimmed();
        result.body = output.mid(end + 4);
        const QList<QByteArray> statusLine = result.headLines.value(0).split(' ');
        result.status = statusLine.value(1).toInt();
        for (qsizetype i = 1; i < result.headLines.size(); ++i) {
            const QByteArray& line = result.headLines.at(i);
            const qsizetype colon = line.indexOf(':');
            result.headers.insert(QString::fromUtf8(line.left(colon)).toLower(), QString::fromUtf8(line.mid(colon + 1)).trimmed());
        }
        return result;
    }

    QString artifactPath(const AgentArtifact& artifact, const QString& suffix) const
    {
        return QStringLiteral("/api/v2/artifacts/") + artifact.artifactId + suffix;
    }
};
