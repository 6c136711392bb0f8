#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

// Runs tests/support/phone_client.py, the phone's side written with Python's cryptography
// package, with one subcommand and its JSON request; returns what it printed (trimmed). A
// failing run fails the calling test. The event loop keeps running while it waits, so the
// client may talk to a server of the calling test.
inline QByteArray runPhoneClient(const QString& command, const QByteArray& request)
{
    QProcess process;
    process.setProgram(QStringLiteral("python3"));
    process.setArguments({QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/phone_client.py"), command});
    process.start();
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "python3 did not start";
        return {};
    }
    process.write(request);
    process.closeWriteChannel();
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

inline QByteArray runPhoneClient(const QString& command, const QJsonObject& request)
{
    return runPhoneClient(command, QJsonDocument(request).toJson(QJsonDocument::Compact));
}
