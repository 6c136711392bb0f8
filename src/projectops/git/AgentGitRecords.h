#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The plain values the git routes answer with. JSON keys equal the field names; an absent
// optional field is left out when encoding and may be missing or null when decoding; every
// other key is required (JSONDecodeError otherwise); unknown keys are ignored. Project ids are
// the project's UUID in lower case.

// One line of git's short status.
struct AgentGitFileChange {
    // As git printed it: a rename keeps its "old -> new" form, a quoted name its quotes.
    QString path;
    // The two status letters with spaces and tabs trimmed ("M", "??", "MM").
    QString status;

    QJsonObject toJSON() const;
    static AgentGitFileChange fromJSON(const QJsonValue& value);
    friend bool operator==(const AgentGitFileChange&, const AgentGitFileChange&) = default;
};

struct AgentGitDiffView {
    QString projectId;
    QList<AgentGitFileChange> changes;
    QString diff;

    QJsonObject toJSON() const;
    static AgentGitDiffView fromJSON(const QJsonValue& value);
    friend bool operator==(const AgentGitDiffView&, const AgentGitDiffView&) = default;
};

struct AgentGitRemote {
    QString name;
    std::optional<QString> fetchUrl;
    std::optional<QString> pushUrl;

    QJsonObject toJSON() const;
    static AgentGitRemote fromJSON(const QJsonValue& value);
    friend bool operator==(const AgentGitRemote&, const AgentGitRemote&) = default;
};

struct AgentGitRemotesView {
    QString projectId;
    QList<AgentGitRemote> remotes;

    QJsonObject toJSON() const;
    static AgentGitRemotesView fromJSON(const QJsonValue& value);
    friend bool operator==(const AgentGitRemotesView&, const AgentGitRemotesView&) = default;
};

struct AgentGitBranch {
    QString name;
    bool current = false;

    QJsonObject toJSON() const;
    static AgentGitBranch fromJSON(const QJsonValue& value);
    friend bool operator==(const AgentGitBranch&, const AgentGitBranch&) = default;
};

struct AgentGitBranchesView {
    QString projectId;
    // Empty on a detached HEAD.
    QString currentBranch;
    // In git's order.
    QList<AgentGitBranch> branches;

    QJsonObject toJSON() const;
    static AgentGitBranchesView fromJSON(const QJsonValue& value);
    friend bool operator==(const AgentGitBranchesView&, const AgentGitBranchesView&) = default;
};

struct AgentGitPushStatusView {
    QString projectId;
    // As the caller gave it.
    QString remote;
    // The branch examined.
    QString branch;
    // The branch's configured upstream ("origin/main"); absent when it has none.
    std::optional<QString> upstream;
    // Commits on the branch that the comparison point lacks; never negative.
    qint64 ahead = 0;
    bool hasPendingPush = false;

    QJsonObject toJSON() const;
    static AgentGitPushStatusView fromJSON(const QJsonValue& value);
    friend bool operator==(const AgentGitPushStatusView&, const AgentGitPushStatusView&) = default;
};

struct AgentGitOperationResult {
    QString projectId;
    // Project-relative.
    std::optional<QString> path;
    // "restored" for a restore.
    QString action;
    std::optional<QString> output;

    QJsonObject toJSON() const;
    static AgentGitOperationResult fromJSON(const QJsonValue& value);
    friend bool operator==(const AgentGitOperationResult&, const AgentGitOperationResult&) = default;
};
