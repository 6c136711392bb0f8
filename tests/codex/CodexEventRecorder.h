/*
 * Turns the callbacks of a Codex turn into plain text lines that a test can compare in one go. The
 * callbacks made by events() append to the lists of the recorder that made them, so calls holds
 * the lines in the order the callbacks arrived. Approval requests are also kept whole, because
 * their line carries just the id.
 */
#pragma once

#include "codex/runtime/CodexTurnEvents.h"
#include "core/json/JSONWriter.h"

#include <QStringList>

// Records every callback of a turn as one line of text, so tests compare a turn's whole story
// with one list. "codex_notification" debug lines, which every message produces, are kept apart.
struct CodexEventRecorder {
    QStringList calls;
    QStringList notifications;
    QList<CodexApprovalRequest> approvals;

    // An absent value and a literal "-" read the same, while an empty string stays empty: a delta
    // "hi" without a turn gives "delta:hi@-", one of turn t1 gives "delta:hi@t1".
    static QString orDash(const std::optional<QString>& text) { return text.value_or(QStringLiteral("-")); }
    static QString itemText(const JSONValue::Object& item)
    {
        return QString::fromUtf8(writeJSON(JSONValue::object(item).toJSON()));
    }

    QStringList debugCalls() const { return calls.filter(QStringLiteral("debug:")); }
    QStringList callsWithoutDebug() const
    {
        QStringList kept;
        for (const QString& call : calls) {
            if (!call.startsWith(QLatin1StringView("debug:")))
                kept.append(call);
        }
        return kept;
    }

    // The callbacks hold a bare pointer to this recorder, so it must outlive the returned events
    // and stay at its address. A second call gives callbacks that write to the same lists.
    CodexTurnEvents events()
    {
        CodexTurnEvents events;
        // The two-argument arg() fills both places in one pass, so a delta that itself holds "%2"
        // is recorded as it came; chained calls would replace that text.
        events.onDelta = [this](const QString& delta, const auto& turn) {
            calls.append(QStringLiteral("delta:%1@%2").arg(delta, orDash(turn)));
        };
        events.onCompletedAssistantText = [this](const QString& text) { calls.append(QStringLiteral("completedText:") + text); };
        events.onLog = [this](const QString& stream, const QString& text) {
            calls.append(QStringLiteral("log:%1:%2").arg(stream, text));
        };
        events.onDebug = [this](const QString& event, const QString& detail) {
            if (event == QLatin1StringView("codex_notification"))
                notifications.append(detail);
            else
                calls.append(QStringLiteral("debug:%1:%2").arg(event, detail));
        };
        events.onApprovalRequest = [this](const CodexApprovalRequest& request) {
            approvals.append(request);
            calls.append(QStringLiteral("approval:") + request.approvalID);
        };
        events.onItemStarted = [this](const JSONValue::Object& item, const auto& turn) {
            calls.append(QStringLiteral("itemStarted:%1@%2").arg(itemText(item), orDash(turn)));
        };
        events.onItemCompleted = [this](const JSONValue::Object& item, const auto& turn) {
            calls.append(QStringLiteral("itemCompleted:%1@%2").arg(itemText(item), orDash(turn)));
        };
        events.onToolDelta = [this](const QString& kind, const auto& item, const QString& delta, const auto& turn) {
            calls.append(QStringLiteral("toolDelta:%1:%2:%3@%4").arg(kind, orDash(item), delta, orDash(turn)));
        };
        events.onPlanDelta = [this](const auto& item, const QString& delta, const auto& turn) {
            calls.append(QStringLiteral("planDelta:%1:%2@%3").arg(orDash(item), delta, orDash(turn)));
        };
        events.onMcpProgress = [this](const auto& item, const QString& message, const auto& turn) {
            calls.append(QStringLiteral("mcpProgress:%1:%2@%3").arg(orDash(item), message, orDash(turn)));
        };
        events.onThreadID = [this](const QString& thread) { calls.append(QStringLiteral("threadID:") + thread); };
        events.onTurnID = [this](const QString& turn) { calls.append(QStringLiteral("turnID:") + turn); };
        // Result and error are written independently of each other: a failure without an error
        // text gives "done:failed:-", and a success that carries one still shows it.
        events.onDone = [this](bool success, const std::optional<QString>& error) {
            calls.append(QStringLiteral("done:%1:%2").arg(success ? QStringLiteral("ok") : QStringLiteral("failed"),
                                                          orDash(error)));
        };
        return events;
    }
};
