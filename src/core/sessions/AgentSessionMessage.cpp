/*
 * Converts a session message to JSON and back, and writes it as bytes with the place of its
 * content marked. toJSON() names the members and writtenJSON() builds on it, so a member added
 * there reaches both forms, while fromJSON() has to be extended by hand.
 */
#include "core/sessions/AgentSessionMessage.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

QJsonObject AgentSessionMessage::toJSON() const
{
    // The dates lose their fraction of a second here, so a message read back with fromJSON() can
    // differ under operator== from the one written.
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("sessionId"), sessionID},
                       {QStringLiteral("sequence"), sequence},
                       {QStringLiteral("role"), role},
                       {QStringLiteral("kind"), kind},
                       {QStringLiteral("content"), content},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("createdAt"), iso8601(createdAt)},
                       {QStringLiteral("updatedAt"), iso8601(updatedAt)}};
    if (approval)
        object.insert(QStringLiteral("approval"), approval->toJSON());
    if (changes)
        object.insert(QStringLiteral("changes"), changes->toJSON());
    return object;
}

AgentSessionMessage::WrittenJSON AgentSessionMessage::writtenJSON() const
{
    // The members before and after "content" in the writer's order (sorted by their UTF-8
    // bytes), each group written by the writer itself, so the bytes are the same as writeJSON's.
    const QByteArray contentKey = QByteArrayLiteral("content");
    // Of the present members only "approval" and "changes" sort before "content"; "createdAt"
    // already follows it, since "cr" comes after "co". A message with neither therefore leaves
    // this group empty.
    QJsonObject before;
    QJsonObject after;
    // The copy goes without the text because the content member is skipped below and written
    // straight into the bytes.
    AgentSessionMessage shell = *this;
    shell.content.clear();
    const QJsonObject whole = shell.toJSON();
    for (auto member = whole.constBegin(); member != whole.constEnd(); ++member) {
        if (member.key() == QLatin1String(contentKey))
            continue;
        (member.key().toUtf8() < contentKey ? before : after).insert(member.key(), member.value());
    }
    const QByteArray written[2] = {writeJSON(before), writeJSON(after)};
    WrittenJSON result;
    QByteArray& json = result.json;
    json.reserve(written[0].size() + written[1].size() + content.size() + 16);
    json.append('{');
    // Each group was written as an object of its own, so the slice drops its outer braces. An
    // empty group is "{}", and without this check its comma would leave "{,".
    if (!before.isEmpty())
        json.append(QByteArrayView(written[0]).sliced(1, written[0].size() - 2)).append(',');
    json.append("\"content\":");
    const qsizetype quote = json.size();
    appendJSONString(content, json);
    // The range leaves out both quotes. With no group before it, the opening quote is at byte 11,
    // so the content "hi" begins at 12 and ends, exclusively, at 14.
    result.contentBegin = quote + 1;
    result.contentEnd = json.size() - 1;
    if (!after.isEmpty())
        json.append(',').append(QByteArrayView(written[1]).sliced(1, written[1].size() - 2));
    json.append('}');
    return result;
}

AgentSessionMessage AgentSessionMessage::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentSessionMessage message;
    message.id = reader.requiredString(QStringLiteral("id"));
    message.sessionID = reader.requiredString(QStringLiteral("sessionId"));
    message.sequence = reader.requiredInteger(QStringLiteral("sequence"));
    message.role = reader.requiredString(QStringLiteral("role"));
    message.kind = reader.requiredString(QStringLiteral("kind"));
    message.content = reader.requiredString(QStringLiteral("content"));
    message.status = reader.requiredString(QStringLiteral("status"));
    message.createdAt = reader.requiredDate(QStringLiteral("createdAt"));
    message.updatedAt = reader.requiredDate(QStringLiteral("updatedAt"));
    message.approval = reader.optional<AgentSessionApproval>(QStringLiteral("approval"));
    message.changes = reader.optional<AgentSessionChanges>(QStringLiteral("changes"));
    return message;
}
