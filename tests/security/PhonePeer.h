#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

// Runs phone_peer.py, the phone's side written with Python's cryptography package, and returns
// what it printed (trimmed). A failing run fails the calling test.
inline QByteArray runPhonePeer(const QString& mode, const QByteArray& request)
{
    QProcess process;
    process.setProgram(QStringLiteral("python3"));
    process.setArguments({QStringLiteral(OSTREL_TEST_SOURCE_DIR "/security/phone_peer.py"), mode});
    process.start();
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "python3 did not start";
        return {};
    }
    process.write(request);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "phone_peer.py " << mode.toStdString() << " failed: "
                      << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput().trimmed();
}

inline QByteArray runPhonePeer(const QString& mode, const QJsonObject& request)
{
    return runPhonePeer(mode, QJsonDocument(request).toJson(QJsonDocument::Compact));
}
