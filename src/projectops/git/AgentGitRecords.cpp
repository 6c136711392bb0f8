/*
 * Encodes and decodes the answers of the git routes. Each view nests its rows by calling the row
 * type's own conversion: jsonArrayOf() on the way out, requiredList() on the way in. The decoders
 * fill their structs by position, so the order of the reads must follow the order in which the
 * header declares the fields, whatever order the encoder uses.
 */
#include "projectops/git/AgentGitRecords.h"

#include "core/json/AgentJSONEncoder.h"
#include "core/json/JSONObjectReader.h"

#include <QJsonArray>

namespace {

// Only an absent value is dropped. A present but empty string is still written, so "output":"" and
// no "output" key stay distinct.
void insertOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value)
{
    if (value)
        object.insert(key, *value);
}

} // namespace

QJsonObject AgentGitFileChange::toJSON() const
{
    return {{QStringLiteral("path"), path}, {QStringLiteral("status"), status}};
}

AgentGitFileChange AgentGitFileChange::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    // Items in a braced list are evaluated left to right, so when both keys are missing the error
    // concerns "path".
    return {reader.requiredString(QStringLiteral("path")), reader.requiredString(QStringLiteral("status"))};
}

QJsonObject AgentGitDiffView::toJSON() const
{
    return {{QStringLiteral("projectId"), projectId},
            {QStringLiteral("changes"), jsonArrayOf(changes)},
            {QStringLiteral("diff"), diff}};
}

AgentGitDiffView AgentGitDiffView::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    // One malformed change makes the whole view fail to decode; no partial list is returned.
    return {reader.requiredString(QStringLiteral("projectId")),
            reader.requiredList<AgentGitFileChange>(QStringLiteral("changes")),
            reader.requiredString(QStringLiteral("diff"))};
}

QJsonObject AgentGitRemote::toJSON() const
{
    QJsonObject object{{QStringLiteral("name"), name}};
    // The two URLs are independent: a remote with only a fetch URL encodes as "name" and
    // "fetchUrl".
    insertOptional(object, QStringLiteral("fetchUrl"), fetchUrl);
    insertOptional(object, QStringLiteral("pushUrl"), pushUrl);
    return object;
}

AgentGitRemote AgentGitRemote::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    // Both URLs have the same type, so exchanging these two reads would compile and silently swap
    // them.
    return {reader.requiredString(QStringLiteral("name")), reader.optionalString(QStringLiteral("fetchUrl")),
            reader.optionalString(QStringLiteral("pushUrl"))};
}

QJsonObject AgentGitRemotesView::toJSON() const
{
    return {{QStringLiteral("projectId"), projectId}, {QStringLiteral("remotes"), jsonArrayOf(remotes)}};
}

AgentGitRemotesView AgentGitRemotesView::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    return {reader.requiredString(QStringLiteral("projectId")),
            reader.requiredList<AgentGitRemote>(QStringLiteral("remotes"))};
}

QJsonObject AgentGitBranch::toJSON() const
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("current"), current}};
}

AgentGitBranch AgentGitBranch::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    return {reader.requiredString(QStringLiteral("name")), reader.requiredBool(QStringLiteral("current"))};
}

QJsonObject AgentGitBranchesView::toJSON() const
{
    // "currentBranch" is written even when empty, as on a detached HEAD, because fromJSON()
    // requires the key. It is also sent separately from the "current" flags of the branches, and
    // nothing here checks that the two agree.
    return {{QStringLiteral("projectId"), projectId},
            {QStringLiteral("currentBranch"), currentBranch},
            {QStringLiteral("branches"), jsonArrayOf(branches)}};
}

AgentGitBranchesView AgentGitBranchesView::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    return {reader.requiredString(QStringLiteral("projectId")), reader.requiredString(QStringLiteral("currentBranch")),
            reader.requiredList<AgentGitBranch>(QStringLiteral("branches"))};
}

QJsonObject AgentGitPushStatusView::toJSON() const
{
    QJsonObject object{{QStringLiteral("projectId"), projectId},
                       {QStringLiteral("remote"), remote},
                       {QStringLiteral("branch"), branch},
                       {QStringLiteral("ahead"), ahead},
                       {QStringLiteral("hasPendingPush"), hasPendingPush}};
    // Adding "upstream" last does not affect the output, since QJsonObject keeps its keys sorted.
    insertOptional(object, QStringLiteral("upstream"), upstream);
    return object;
}

AgentGitPushStatusView AgentGitPushStatusView::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    // "upstream" is read fourth, between "branch" and "ahead", to match the struct rather than
    // toJSON(). "hasPendingPush" is taken from the input and not derived from "ahead", so whoever
    // fills the view must keep the two consistent.
    return {reader.requiredString(QStringLiteral("projectId")),
            reader.requiredString(QStringLiteral("remote")),
            reader.requiredString(QStringLiteral("branch")),
            reader.optionalString(QStringLiteral("upstream")),
            reader.requiredInteger(QStringLiteral("ahead")),
            reader.requiredBool(QStringLiteral("hasPendingPush"))};
}

QJsonObject AgentGitOperationResult::toJSON() const
{
    QJsonObject object{{QStringLiteral("projectId"), projectId}, {QStringLiteral("action"), action}};
    insertOptional(object, QStringLiteral("path"), path);
    insertOptional(object, QStringLiteral("output"), output);
    return object;
}

AgentGitOperationResult AgentGitOperationResult::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    // "path" comes before "action" here because the struct declares it second, although toJSON()
    // writes "action" first.
    return {reader.requiredString(QStringLiteral("projectId")), reader.optionalString(QStringLiteral("path")),
            reader.requiredString(QStringLiteral("action")), reader.optionalString(QStringLiteral("output"))};
}
