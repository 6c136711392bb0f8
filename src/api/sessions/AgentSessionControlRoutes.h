#pragma once

#include "api/front/AgentRouteTable.h"

#include <QJsonObject>

class AgentAPIApplication;

// A phone's control of a session without a message. Every route answers its guard (no
// workspace service, no device, an id that is not a UUID) with the one 401 "UNAUTHORIZED".
//
//   POST /api/v2/sessions/{id}/resume, /takeover  {"ttlSeconds"?}: the calling device holds the
//        session for ttlSeconds (takeoverSeconds) and the session is live; answers the session.
//   POST /api/v2/sessions/{id}/release  the hold is cleared and the session restorable.
//        These three refuse a session another device holds with 409 "CONFLICT".
//   POST /api/v2/sessions/{id}/stop  interrupts the running turn, whoever holds the session:
//        {"sessionId": the id as written, "stopped": whether an interrupt was sent}.
//   POST /api/v2/sessions/{id}/model  {"modelId"?, "modelLevelId"?}: a given (non-blank) one
//        replaces the stored one; state and hold are written back as they were.
//
// An unknown session is 404 "NOT_FOUND" "Session not found.", also when it is gone after the
// update; a thrown error is 500 "INTERNAL_ERROR", neither logged nor told. Holds are judged by
// the application's clock. Main thread; none suspends; never throws.
namespace AgentSessionControlRoutes {

// "ttlSeconds" as an integer (an integral JSON number, 60.0 included) clamped to 60...3600;
// 600 when it is missing or anything else (a fraction, a string of digits, a boolean).
qint64 takeoverSeconds(const QJsonObject& body);

// `call.pathWord` is "resume", "takeover" or "release".
AgentHTTPResponse changeSessionControl(AgentAPIApplication& application, const AgentRouteCall& call);
AgentHTTPResponse stopSession(AgentAPIApplication& application, const AgentRouteCall& call);
AgentHTTPResponse setSessionModel(AgentAPIApplication& application, const AgentRouteCall& call);

} // namespace AgentSessionControlRoutes
