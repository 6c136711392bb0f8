/*
 * Runs one route handler inside a coroutine and turns whatever it throws into a reply, so the
 * awaiting caller gets a response either way.
 */
#include "api/routes/AgentRouteExceptionPolicy.h"

#include "api/front/AgentPoolWorkQueue.h"
#include "api/replies/AgentAPIError.h"
#include "api/replies/AgentJSONReply.h"
#include "platform/logging/AppLogger.h"

#include <exception>

QCoro::Task<AgentHTTPResponse> callRouteHandler(AgentRouteHandler handler, AgentRouteCall call, const AppLogger& logger)
{
    // Copied before the call is moved into the handler, since the catch blocks still need both.
    const QString requestID = call.requestID;
    const QString path = call.request.path;
    try {
        // Awaited inside the try, because an exception thrown after the handler suspends surfaces
        // only here.
        co_return co_await handler(std::move(call));
    } catch (const AgentAPIError& error) {
        co_return errorReply(error.code(), error.message(), requestID);
    } catch (const WorkAbandoned&) {
        // Its client has left; nothing failed.
        co_return AgentPoolWorkQueue::abandonedReply();
    } catch (const PoolWorkRefused&) {
        co_return AgentPoolWorkQueue::refusedReply(requestID);
    } catch (const std::exception& error) {
        // The exception's text goes to the log only; control then falls through to the generic
        // reply at the end.
        logger.error("route.failed", {{"path", path}, {"error", QString::fromUtf8(error.what())}});
    } catch (...) {
        logger.error("route.failed", {{"path", path}, {"error", QStringLiteral("unknown")}});
    }
    co_return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
}
