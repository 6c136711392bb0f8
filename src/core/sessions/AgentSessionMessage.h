#pragma once

#include "core/sessions/AgentSessionApproval.h"
#include "core/sessions/AgentSessionChanges.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// One message of a Codex session, as the session store keeps it and the phone receives it.
// role, kind and status are the session side's open vocabularies and are not checked here.
// Dates are written as whole-second ISO 8601 UTC.
struct AgentSessionMessage {
    QString id;
    QString sessionID;
    qint64 sequence = 0;
    QString role;
    QString kind;
    QString content;
    QString status;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<AgentSessionApproval> approval;
    std::optional<AgentSessionChanges> changes;

    // A reply still being written; every other status is a final state.
    bool isStreaming() const { return status == QLatin1StringView("streaming"); }

    QJsonObject toJSON() const;
    // The bytes writeJSON(toJSON()) writes, with where the content's text lies in them (between
    // its quotes, escaped as written), for the realtime log, which keeps a streamed text once.
    // Throws JSONWriteError.
    struct WrittenJSON {
        QByteArray json;
        qsizetype contentBegin = 0;
        qsizetype contentEnd = 0;
    };
    WrittenJSON writtenJSON() const;
    // Throws JSONDecodeError.
    static AgentSessionMessage fromJSON(const QJsonValue& value);

    friend bool operator==(const AgentSessionMessage&, const AgentSessionMessage&) = default;
};
