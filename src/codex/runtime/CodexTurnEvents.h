#pragma once

#include "codex/runtime/CodexApprovalRequest.h"
#include "core/json/JSONValue.h"

#include <QString>

#include <functional>
#include <optional>

// The callbacks through which one turn reports. Each is optional: an empty one is skipped. All
// are called on the main thread, synchronously, while a message from Codex is being handled.
struct CodexTurnEvents {
    using TurnID = std::optional<QString>;
    using ItemID = std::optional<QString>;

    // A piece of assistant text.
    std::function<void(const QString& delta, const TurnID& turnID)> onDelta;
    // The text streamed so far for an assistant message that Codex abandoned: after a cut model
    // stream it streams the whole answer again under a new item id, so this text is void.
    std::function<void(const QString& discardedText, const TurnID& turnID)> onAssistantTextDiscarded;
    // A completed assistant message with text.
    std::function<void(const QString& text)> onCompletedAssistantText;
    // "stderr": the child's standard error, output that is not JSON, the child's exit and failed
    // turn steps; "stdout": reasoning text.
    std::function<void(const QString& stream, const QString& text)> onLog;
    std::function<void(const QString& event, const QString& detail)> onDebug;
    std::function<void(const CodexApprovalRequest& request)> onApprovalRequest;
    std::function<void(const JSONValue::Object& item, const TurnID& turnID)> onItemStarted;
    std::function<void(const JSONValue::Object& item, const TurnID& turnID)> onItemCompleted;
    // kind is "command" or "file_change".
    std::function<void(const QString& kind, const ItemID& itemID, const QString& delta, const TurnID& turnID)>
        onToolDelta;
    std::function<void(const ItemID& itemID, const QString& delta, const TurnID& turnID)> onPlanDelta;
    // Progress of a tool call of an outside tool server.
    std::function<void(const ItemID& itemID, const QString& message, const TurnID& turnID)> onMcpProgress;
    std::function<void(const QString& threadID)> onThreadID;
    // Where Codex keeps the thread's session file, as its answer to the thread request names it.
    std::function<void(const QString& path)> onThreadFile;
    std::function<void(const QString& turnID)> onTurnID;
    // The turn is over, whichever way.
    std::function<void(bool success, const std::optional<QString>& error)> onDone;
};
