#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

// The JSON the "request" subcommand takes: the device's request to the Agent on `port`, sealed
// with its envelope key as number `sequence`, or, `plain`, sent as it is with its bearer token.
// `Device` has the device's `id`, `accessToken` and envelope `key` (APITestAgent::Device).
template <class Device>
QJsonObject phoneRequest(quint16 port, const Device& device, const QString& method, const QString& path,
                         qint64 sequence, const QString& requestID, const QByteArray& body = {},
                         const QJsonObject& query = {}, bool plain = false)
{
    return QJsonObject{{QStringLiteral("port"), port},
                       {QStringLiteral("method"), method},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("query"), query},
                       {QStringLiteral("deviceId"), device.id},
                       {QStringLiteral("accessToken"), device.accessToken},
                       {QStringLiteral("key"), QString::fromLatin1(device.key.toHex())},
                       {QStringLiteral("sequence"), sequence},
                       {QStringLiteral("requestId"), requestID},
                       {QStringLiteral("body"), QString::fromUtf8(body)},
                       {QStringLiteral("plain"), plain}};
}

// Starts tests/support/phone_client.py, the phone's side written with Python's cryptography
// package (and Python's websockets for "websocket"), with one subcommand and its JSON request,
// or, for the subcommands that keep a state file ("pair", "refresh", "request --state"), with
// their arguments and nothing on stdin.
inline std::unique_ptr<QProcess> startPhoneClient(const QString& command, const QByteArray& request,
                                                  const QStringList& arguments = {})
{
    auto process = std::make_unique<QProcess>();
    // Debian's interpreter carries the websockets package; another python3 first on PATH may not.
    const bool needsWebsockets = command == QStringLiteral("websocket") && QFile::exists(QStringLiteral("/usr/bin/python3"));
    process->setProgram(needsWebsockets ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3"));
    process->setArguments(QStringList{QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/phone_client.py"), command}
                          + arguments);
    process->start();
    if (!process->waitForStarted(10000)) {
        ADD_FAILURE() << "python3 did not start";
        return process;
    }
    process->write(request);
    process->closeWriteChannel();
    return process;
}

// Waits for a started client, the event loop running meanwhile so that it may talk to a server
// of the calling test; returns what it printed (trimmed). A failing run fails the calling test.
inline QByteArray finishPhoneClient(QProcess& process, const QString& command)
{
    QDeadlineTimer deadline(60000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "phone_client.py " << command.toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput().trimmed();
}

// Runs the client to its end (see startPhoneClient and finishPhoneClient).
inline QByteArray runPhoneClient(const QString& command, const QByteArray& request)
{
    const std::unique_ptr<QProcess> process = startPhoneClient(command, request);
    if (process->error() == QProcess::FailedToStart)
        return {};
    return finishPhoneClient(*process, command);
}

inline QByteArray runPhoneClient(const QString& command, const QJsonObject& request)
{
    return runPhoneClient(command, QJsonDocument(request).toJson(QJsonDocument::Compact));
}

// Runs a state-file subcommand with its arguments (see startPhoneClient).
inline QByteArray runPhoneClient(const QString& command, const QStringList& arguments)
{
    const std::unique_ptr<QProcess> process = startPhoneClient(command, {}, arguments);
    if (process->error() == QProcess::FailedToStart)
        return {};
    return finishPhoneClient(*process, command);
}
