// Text a client sends reaches the log only as escaped, cut values: over the real server, a
// forged line and a flood go through every place where a request's text is logged, and the log
// keeps one line per entry, none of them longer than the cut allows.

#include "platform/logging/AppLogger.h"
#include "projectops/tasks/AgentTaskService.h"

#include "support/ArtifactDownloadFixture.h"
#include "support/PhoneClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>

namespace {

// What a hostile client sends in place of a name, path or id.
struct LogInjectionValue {
    const char* name;
    QString text;
    // What the log shows of it, inside a longer value or alone.
    QString logged;
    // Whether a name or path made of it can exist, so that the file and task places log it too.
    bool fitsAFileName;
};

const QString logInjectionForged = QStringLiteral("a\n[ERROR] forged");

const QList<LogInjectionValue>& logInjectionValues()
{
    static const QList<LogInjectionValue> values{
        {"forged line", logInjectionForged, QStringLiteral("a\\n[ERROR] forged"), true},
        // Cut where the value reaches the limit, wherever in it the flood began.
        {"40 KB value (a request head holds at most 64 KiB)", QString(40 * 1024, QLatin1Char('a')), QStringLiteral("aaaa...["), false},
    };
    return values;
}

struct LogInjection : ArtifactDownloadFixture {
    QMutex mutex;
    QStringList lines;

    void SetUp() override
    {
        ArtifactDownloadFixture::SetUp();
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            const QMutexLocker locker(&mutex);
            lines.append(entry.message);
        });
    }

    void TearDown() override
    {
        AppLogger::setSink(nullptr);
        agent.services.taskService->cancelAllRuns();
        ArtifactDownloadFixture::TearDown();
    }

    QStringList logged()
    {
        const QMutexLocker locker(&mutex);
        return lines;
    }

    QString project() const { return projectID.toString(QUuid::WithoutBraces); }
    static QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

    // One plain request through curl with a JSON body; the reply's "data".
    QJsonValue call(const QString& method, const QString& target, const QJsonObject& body = {},
                    const QString& token = {})
    {
        QStringList arguments{QStringLiteral("-sS"), QStringLiteral("--path-as-is"), QStringLiteral("-X"), method,
                              QStringLiteral("-H"),
                              QStringLiteral("Authorization: Bearer ") + (token.isEmpty() ? phone.accessToken : token)};
        if (method != QStringLiteral("GET") && method != QStringLiteral("DELETE"))
            arguments << QStringLiteral("--data-binary") << QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
        arguments << QStringLiteral("http://127.0.0.1:%1%2").arg(server->boundPort()).arg(target);
        QProcess curl;
        curl.start(QStringLiteral("curl"), arguments);
        EXPECT_TRUE(curl.waitForStarted());
        QByteArray output;
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                output += curl.readAllStandardOutput();
                return curl.state() == QProcess::NotRunning;
            },
            60000));
        output += curl.readAllStandardOutput();
        return QJsonDocument::fromJson(output).object().value(QStringLiteral("data"));
    }

    // The phone client run to its end whatever it answers: a refusal may end it with an error.
    void phoneClient(const QString& command, const QJsonObject& request, const QStringList& arguments = {})
    {
        const std::unique_ptr<QProcess> process =
            startPhoneClient(command, request.isEmpty() ? QByteArray() : QJsonDocument(request).toJson(), arguments);
        EXPECT_TRUE(testsupport::waitUntil([&] { return process->state() == QProcess::NotRunning; }, 60000));
    }

    QJsonObject webSocket(const QString& path, const QString& token)
    {
        return QJsonObject{{"port", server->boundPort()},
                           {"path", path},
                           {"query", QJsonObject{{"replay", "0"}}},
                           {"headers", QJsonObject{{"Authorization", "Bearer " + token}}},
                           {"count", 1}};
    }
};

struct LogInjectionPlace {
    const char* name;
    // The entry that carries the text when it fits a file name; with the text in the request's
    // path, the server's request line carries it in any case.
    const char* entry;
    bool inPath;
    std::function<void(LogInjection&, const QString&)> send;
};

TEST_F(LogInjection, RequestTextReachesTheLogOnlyAsOneEscapedCutValue)
{
    const QList<LogInjectionPlace> places{
        {"WebSocket refused without a credential", "[DEBUG] http.request.parsed", true,
         [](LogInjection& t, const QString& text) {
             t.phoneClient("websocket", t.webSocket("/api/v2/sessions/" + text + "/events", "wrong"));
         }},
        {"WebSocket route not found", "[DEBUG] http.request.parsed", true,
         [](LogInjection& t, const QString& text) {
             t.phoneClient("websocket", t.webSocket("/api/v2/" + text + "/events", t.phone.accessToken));
         }},
        {"WebSocket of no session", "[DEBUG] http.request.parsed", true,
         [](LogInjection& t, const QString& text) {
             t.phoneClient("websocket", t.webSocket("/api/v2/sessions/" + text + "/events", t.phone.accessToken));
         }},
        {"event stream refused", nullptr, false,
         [](LogInjection& t, const QString& text) { t.call("GET", "/api/v2/events?cursor=" + encoded(text), {}, "wrong"); }},
        {"file moved to the trash", "file.trashed", false,
         [](LogInjection& t, const QString& text) {
             if (text.size() < 200)
                 t.write(text, "x");
             t.call("DELETE", "/api/v2/projects/" + t.project() + "/files?path=" + encoded(text));
         }},
        {"task working folder", "task.started", false,
         [](LogInjection& t, const QString& text) {
             if (text.size() < 200)
                 QDir(t.projectPath).mkpath(text);
             const QJsonValue task = t.call("POST", "/api/v2/projects/" + t.project() + "/tasks",
                                            {{"name", "t"}, {"command", "true"}, {"cwd", text}, {"allowMobileRun", true},
                                             {"requiresConfirmation", false}});
             t.call("POST", "/api/v2/tasks/" + task["taskId"].toString() + "/runs");
         }},
        {"pairing device name", "[DEBUG] pairing.request.validated", false,
         [](LogInjection& t, const QString& text) {
             QTemporaryDir state;
             t.phoneClient("pair", {},
                           {"--base", QStringLiteral("http://127.0.0.1:%1").arg(t.server->boundPort()), "--state",
                            state.filePath("phone.json"), "--name", text});
         }},
        {"git names", nullptr, false,
         [](LogInjection& t, const QString& text) {
             // Names git would take; a flood is refused by the name rules alike.
             if (text.size() > 200)
                 return;
             t.call("GET", "/api/v2/projects/" + t.project() + "/git/push-status?remote=" + encoded(text) + "&branch="
                               + encoded(text));
             t.call("POST", "/api/v2/commands",
                    {{"command", "git-push"}, {"projectId", t.project()}, {"remote", text}, {"branch", text}});
         }},
        {"session ids", "[DEBUG] http.request.parsed", true,
         [](LogInjection& t, const QString& text) {
             t.call("POST", "/api/v2/sessions/" + encoded(text) + "/messages", {{"content", "hi"}});
             t.call("GET", "/api/v2/sessions?projectId=" + encoded(text));
         }},
        {"sealed request's path", "[DEBUG] http.envelope.metadata", true,
         [](LogInjection& t, const QString& text) {
             static qint64 sequence = 0;
             t.phoneClient("request", {{"port", t.server->boundPort()},
                                       {"method", "GET"},
                                       {"path", "/api/v2/sessions/" + text + "/messages"},
                                       {"deviceId", t.phone.id},
                                       {"accessToken", t.phone.accessToken},
                                       {"key", QString::fromLatin1(t.phone.key.toHex())},
                                       {"sequence", ++sequence},
                                       {"requestId", "r-log"}});
         }},
    };

    for (const LogInjectionValue& value : logInjectionValues()) {
        for (const LogInjectionPlace& place : places) {
            SCOPED_TRACE(std::string(value.name) + " through " + place.name);
            const qsizetype before = logged().size();
            place.send(*this, value.text);
            const QStringList written = logged().mid(before);
            // The text reached its entry, as the escaped, cut value.
            if (place.entry && (place.inPath || value.fitsAFileName)) {
                const QString entry = QString::fromUtf8(place.entry);
                EXPECT_TRUE(std::any_of(written.cbegin(), written.cend(), [&](const QString& line) {
                    return line.startsWith(entry) && line.contains(value.logged);
                })) << place.entry;
            }
            for (const QString& line : written) {
                EXPECT_FALSE(line.contains(u'\n') || line.contains(u'\r') || line.contains(QChar(0x2028)))
                    << line.left(200).toStdString();
                EXPECT_LT(line.size(), 8 * AppLogger::kValueLimit) << line.left(200).toStdString();
            }
        }
    }
}

} // namespace
