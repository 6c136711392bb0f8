#pragma once

#include "support/FakeCodexAppServer.h"

#include <QJsonArray>
#include <QJsonObject>

// Pieces of the fake Codex's scripts that the Codex tests share.

// The steps of one script followed by those of another.
inline QJsonArray operator+(QJsonArray steps, const QJsonArray& more)
{
    for (const QJsonValue step : more)
        steps.append(step);
    return steps;
}

// Codex's side of the handshake every child starts with.
inline QJsonArray handshake()
{
    using namespace testsupport::fakecodex;
    return {awaitAndReplyResult("initialize", {{"userAgent", "codex"}}), await("initialized")};
}

// A notification from Codex.
inline QJsonObject notification(const QString& method, const QJsonObject& params = {})
{
    return testsupport::fakecodex::send({{"method", method}, {"params", params}});
}
