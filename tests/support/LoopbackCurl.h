#pragma once

#include "support/TestSupport.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

// One plain HTTP exchange with curl against a server of the calling test on loopback, the event
// loop serving meanwhile. The target goes out exactly as written (path and query, no dot or
// slash folding, no globbing of braces and brackets); each header is "Name: value"; a body, when given, is sent as it is.
struct LoopbackReply {
    int status = 0;
    QByteArray body;

    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QJsonValue data() const { return json().value(QStringLiteral("data")); }
    QString errorCode() const { return json().value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(); }
    QString errorMessage() const
    {
        return json().value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    }
};

inline LoopbackReply curlExchange(quint16 port, const QString& method, const QString& target,
                                  const QStringList& headers = {}, const std::optional<QByteArray>& body = std::nullopt)
{
    QStringList arguments{QStringLiteral("-sS"), QStringLiteral("--path-as-is"), QStringLiteral("--globoff"), QStringLiteral("--max-time"),
                          QStringLiteral("20"), QStringLiteral("-X"), method, QStringLiteral("-w"),
                          QStringLiteral("\n%{http_code}")};
    for (const QString& header : headers)
        arguments << QStringLiteral("-H") << header;
    if (body)
        arguments << QStringLiteral("--data-binary") << QStringLiteral("@-");
    arguments << QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(target);

    QProcess process;
    process.start(QStringLiteral("curl"), arguments);
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "curl did not start";
        return {};
    }
    if (body)
        process.write(*body);
    process.closeWriteChannel();
    if (!testsupport::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "curl did not finish: " << target.toStdString();
        return {};
    }
    const QByteArray output = process.readAllStandardOutput();
    const qsizetype split = output.lastIndexOf('\n');
    if (process.exitCode() != 0 || split < 0) {
        ADD_FAILURE() << "curl failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return {output.mid(split + 1).toInt(), output.left(split)};
}
