#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Codex asks the user to allow a command or a file change; the phone answers under approvalID.
struct CodexApprovalRequest {
    QString approvalID;
    // The id of Codex's request, as text.
    QString rpcRequestID;
    // "exec", "apply_patch" or "unknown".
    QString kind;
    std::optional<QString> command;
    std::optional<QString> cwd;
    std::optional<QString> title;
    std::optional<QString> message;
    QStringList availableDecisions;
    std::optional<QString> turnID;
    std::optional<QStringList> proposedExecpolicyAmendment;

    friend bool operator==(const CodexApprovalRequest&, const CodexApprovalRequest&) = default;
};
