/*
 * Turns the text of a session file into JSON records, then answers separate questions about one
 * record: the message it carries, the files it changed and the turn it names. A record may wrap
 * its data in "payload", and that again in "item"; the readers unwrap step by step and fall back
 * to the outer object, so nested and flat shapes go through the same lookups. Live stream items
 * take the reverse path: they are rebuilt as a file record and handed to the patch reader, so one
 * set of rules serves both sources. No state is kept between calls, and a record that doesn't fit
 * gives an empty optional.
 */
#include "codex/history/CodexHistoryRecords.h"

#include "core/json/FirstString.h"
#include "core/json/JSONLines.h"
#include "core/json/JSONParsing.h"
#include "core/json/JSONWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace {

using namespace Qt::StringLiterals;

// Valid JSON that is not an object, such as [1], is refused just like a parse failure, so callers
// need no second check.
std::optional<QJsonObject> jsonObject(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = parseJSONDocument(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The record's "payload" object, or the record itself for the older flat records.
QJsonObject payloadOf(const QJsonObject& record)
{
    const QJsonValue payload = record.value("payload"_L1);
    return payload.isObject() ? payload.toObject() : record;
}

// The object's "item" object, or the object itself.
QJsonObject itemOf(const QJsonObject& object)
{
    const QJsonValue item = object.value("item"_L1);
    return item.isObject() ? item.toObject() : object;
}

// A missing key yields an undefined value, so absent, null and numeric values all end as nullopt.
// An empty string does count as present.
std::optional<QString> stringUnder(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// For comparing type, status and phase names without regard to case; text meant for display must
// not pass through here.
std::optional<QString> loweredStringUnder(const QJsonObject& object, QLatin1StringView key)
{
    std::optional<QString> text = stringUnder(object, key);
    if (text)
        *text = text->toLower();
    return text;
}

// The order of `keys` is their priority. The first string found wins even when it is empty, so a
// caller that needs text has to test for that itself.
std::optional<QString> firstStringUnder(const QJsonObject& object, std::initializer_list<QLatin1StringView> keys)
{
    for (QLatin1StringView key : keys)
        if (std::optional<QString> text = stringUnder(object, key))
            return text;
    return std::nullopt;
}

// The record's own time goes before the one inside its payload or item. One string is picked first
// and only that one is parsed; if it can't be read, the result is `now`, which may itself be
// invalid when the caller passes an invalid date.
QDateTime recordTime(const QJsonObject& record, const QJsonObject& payload, const QDateTime& now)
{
    const QJsonObject timeSource = itemOf(payload);
    std::optional<QString> text = firstStringUnder(record, {"createdAt"_L1, "timestamp"_L1});
    if (!text)
        text = firstStringUnder(timeSource, {"createdAt"_L1, "timestamp"_L1});
    if (!text)
        return now;
    // Codex writes milliseconds; the Agent's own dates stay whole seconds elsewhere.
    return parseISO8601(*text, ISO8601Fraction::accepted).value_or(now);
}

std::optional<QJsonObject> changedFilesOf(const QJsonObject& record)
{
    const QJsonObject payload = payloadOf(record);
    // The payload's type is asked first because the outer type is often just an envelope:
    // {"type":"event_msg","payload":{"type":"patch_apply_end"}} must count as "patch_apply_end".
    QString type = firstStringUnder(payload, {"type"_L1}).value_or(stringUnder(record, "type"_L1).value_or(QString()));
    type = type.toLower();
    if (type == "patch_apply_end"_L1) {
        for (const QJsonObject& holder : {payload, record}) {
            const QJsonValue changes = holder.value("changes"_L1);
            if (changes.isObject())
                return changes.toObject();
        }
        return std::nullopt;
    }
    // Newer Codex reports applied edits as a completed FileChange item.
    if (type == "item_completed"_L1) {
        const QJsonValue itemValue = payload.value("item"_L1);
        if (!itemValue.isObject())
            return std::nullopt;
        const QJsonObject item = itemValue.toObject();
        // An absent type or status compares unequal to the expected text, so an item lacking
        // either one is rejected here too.
        if (loweredStringUnder(item, "type"_L1) != u"filechange"_s
            || loweredStringUnder(item, "status"_L1) != u"completed"_s)
            return std::nullopt;
        const QJsonValue changes = item.value("changes"_L1);
        if (changes.isObject())
            return changes.toObject();
    }
    return std::nullopt;
}

} // namespace

QList<QJsonObject> historyRecords(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(u'{') && !trimmed.contains(u'\n')) {
        if (const std::optional<QJsonObject> document = jsonObject(trimmed.toUtf8())) {
            // The first of these keys that is present decides, and later ones are not looked at.
            for (QLatin1StringView key :
                 {"messages"_L1, "history"_L1, "items"_L1, "conversation"_L1, "content"_L1}) {
                if (!document->contains(key))
                    continue;
                const QJsonValue value = document->value(key);
                // A lone JSON Lines record can also have a key such as "content"; when its value
                // is no array, the whole object is that record.
                if (!value.isArray())
                    return {*document};
                const QJsonArray elements = value.toArray();
                QList<QJsonObject> records;
                records.reserve(elements.size());
                for (const QJsonValue& element : elements) {
                    // One element that is not an object discards the list gathered so far: the
                    // document then stands as a single record, never as a partial list.
                    if (!element.isObject())
                        return {*document};
                    records.append(element.toObject());
                }
                return records;
            }
            return {*document};
        }
    }
    return historyLineRecords(trimmed);
}

// Lines that fail to parse leave no gap: three lines with a broken middle one give two records.
// Positions counted from this list are therefore record numbers, not line numbers.
QList<QJsonObject> historyLineRecords(QStringView text)
{
    QList<QJsonObject> records;
    qsizetype position = 0;
    while (const std::optional<QStringView> line = nextJSONLine(text, position))
        if (std::optional<QJsonObject> record = jsonObject(line->toUtf8()))
            records.append(std::move(*record));
    return records;
}

// Each accepted record type fills in role, source kind, source id and a raw content value; the
// shared end turns that value into text and sets the time. The type must stand on the record
// itself, since it selects the branch.
std::optional<ImportedHistoryMessage> historyMessage(const QJsonObject& record, const QDateTime& now)
{
    const QJsonObject payload = payloadOf(record);
    const std::optional<QString> recordType = loweredStringUnder(record, "type"_L1);
    const std::optional<QString> payloadType = loweredStringUnder(payload, "type"_L1);
    if (!recordType)
        return std::nullopt;

    ImportedHistoryMessage message;
    QJsonValue contentValue;
    if (*recordType == "event_msg"_L1) {
        if (payloadType != u"user_message"_s)
            return std::nullopt;
        message.role = u"user"_s;
        message.sourceKind = HistorySourceKind::eventUserMessage;
        contentValue = payload.contains("message"_L1) ? payload.value("message"_L1) : payload.value("content"_L1);
        const std::initializer_list<QLatin1StringView> idKeys = {"id"_L1, "messageId"_L1, "message_id"_L1};
        message.sourceID = firstString(payload, idKeys);
        if (!message.sourceID)
            message.sourceID = firstString(record, idKeys);
    } else if (*recordType == "response_item"_L1) {
        // A payload without a type is let through, and the role check below then decides; only a
        // different type, such as a tool call, is turned away.
        if (payloadType && *payloadType != "message"_L1)
            return std::nullopt;
        const QJsonObject item = itemOf(payload);
        const QString role =
            stringUnder(item, "role"_L1).value_or(stringUnder(payload, "role"_L1).value_or(QString())).toLower();
        if (role != "user"_L1 && role != "assistant"_L1)
            return std::nullopt;
        // Commentary between tool calls is the assistant thinking aloud; only its final
        // answer belongs in the conversation.
        if (role == "assistant"_L1) {
            // An assistant message that names no phase is kept; only a phase other than the final
            // answer drops it.
            const std::optional<QString> phase = loweredStringUnder(payload, "phase"_L1);
            if (phase && *phase != "final_answer"_L1)
                return std::nullopt;
        }
        message.role = role;
        message.sourceKind = HistorySourceKind::responseMessage;
        // The payload's content is the fallback for an item that has none of the keys below. The
        // first key present ends the search, whatever its value holds.
        contentValue = payload.value("content"_L1);
        for (QLatin1StringView key : {"content"_L1, "message"_L1, "text"_L1, "output"_L1}) {
            if (item.contains(key)) {
                contentValue = item.value(key);
                break;
            }
        }
        const std::initializer_list<QLatin1StringView> idKeys = {"id"_L1, "messageId"_L1, "message_id"_L1,
                                                                 "itemId"_L1, "item_id"_L1};
        // Searched from the innermost object outwards, so the message's own id is preferred to one
        // on its envelope.
        for (const QJsonObject& holder : {item, payload, record}) {
            message.sourceID = firstString(holder, idKeys);
            if (message.sourceID)
                break;
        }
    } else {
        return std::nullopt;
    }

    const std::optional<QString> text = historyText(contentValue);
    if (!text)
        return std::nullopt;
    message.content = text->trimmed();
    if (message.content.isEmpty())
        return std::nullopt;
    message.writtenContent = *text;
    message.createdAt = recordTime(record, payload, now);
    return message;
}

// Calls itself through nested objects and arrays until it reaches strings:
// [{"text":"a"},{"content":["b","c"]}] becomes "a", "b" and "c" on three lines.
std::optional<QString> historyText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (QLatin1StringView key : {"text"_L1, "content"_L1, "message"_L1, "output"_L1, "value"_L1, "part"_L1}) {
            const std::optional<QString> text = historyText(object.value(key));
            if (text && !text->isEmpty())
                return text;
        }
        return std::nullopt;
    }
    if (value.isArray()) {
        QStringList texts;
        // Empty strings keep their place, so ["a","","b"] has a blank line in the middle, while
        // [""] joins to nothing and gives no text.
        for (const QJsonValue& element : value.toArray())
            if (std::optional<QString> text = historyText(element))
                texts.append(*text);
        QString joined = texts.join(u'\n');
        if (joined.isEmpty())
            return std::nullopt;
        return joined;
    }
    return std::nullopt;
}

std::optional<AgentSessionChanges> patchChanges(const QJsonObject& record)
{
    const std::optional<QJsonObject> changes = changedFilesOf(record);
    if (!changes || changes->isEmpty())
        return std::nullopt;

    QStringList paths = changes->keys();
    // Sorted by the key as written, before a move or the slash replacement alters the path, so the
    // resulting `path` values need not be in ascending order.
    std::sort(paths.begin(), paths.end());
    AgentSessionChanges result;
    QStringList diffs;
    for (const QString& key : paths) {
        const QJsonValue entryValue = changes->value(key);
        // An entry that is not an object still lists its file, just without status or diff.
        const QJsonObject entry = entryValue.isObject() ? entryValue.toObject() : QJsonObject();
        AgentSessionChangedFile file;
        // A moved file is listed under its destination, which can equal another entry's path; both
        // entries then stay in the list.
        file.path = firstStringUnder(entry, {"movePath"_L1, "move_path"_L1}).value_or(key);
        file.path.replace(u'\\', u'/');
        const QString diff =
            firstStringUnder(entry, {"unifiedDiff"_L1, "unified_diff"_L1, "diff"_L1, "patch"_L1}).value_or(QString()).trimmed();
        file.status = firstStringUnder(entry, {"type"_L1, "status"_L1});
        if (!diff.isEmpty()) {
            qint64 additions = 0;
            qint64 deletions = 0;
            for (QStringView line : QStringView(diff).split(u'\n', Qt::SkipEmptyParts)) {
                // The "+++" and "---" header lines are left out of the counts: "--- a", "+++ b",
                // "-x", "+y", "+z" gives 2 additions and 1 deletion.
                if (line.startsWith(u'+') && !line.startsWith(u"+++"))
                    ++additions;
                else if (line.startsWith(u'-') && !line.startsWith(u"---"))
                    ++deletions;
            }
            file.additions = additions;
            file.deletions = deletions;
            file.diff = diff;
            diffs.append(diff);
        }
        result.files.append(std::move(file));
    }
    result.diff = diffs.join(u'\n');
    return result;
}

// An empty id in the payload doesn't end the search; the record itself is still asked.
std::optional<QString> historyTurnID(const QJsonObject& record)
{
    for (const QJsonObject& holder : {payloadOf(record), record}) {
        if (std::optional<QString> turnID = firstStringUnder(holder, {"turn_id"_L1, "turnId"_L1}); turnID && !turnID->isEmpty())
            return turnID;
    }
    return std::nullopt;
}

std::optional<AgentSessionChanges> liveFileChanges(const QJsonObject& item)
{
    if (loweredStringUnder(item, "type"_L1) != u"filechange"_s || loweredStringUnder(item, "status"_L1) != u"completed"_s)
        return std::nullopt;
    // Codex writes the same change to its session file keyed by path, with an added file's text
    // as content rather than a diff; the live item becomes that record, so that both readings
    // of one change are equal and an import merges them into one.
    QJsonObject changes;
    // A missing or non-array "changes" loops zero times, leaving `changes` empty, for which
    // patchChanges returns nullopt.
    for (const QJsonValue& value : item.value("changes"_L1).toArray()) {
        const QJsonObject change = value.toObject();
        const std::optional<QString> path = stringUnder(change, "path"_L1);
        if (!path || path->isEmpty())
            continue;
        const QJsonObject kind = change.value("kind"_L1).toObject();
        const QString type = stringUnder(kind, "type"_L1).value_or(QString());
        QJsonObject entry{{u"type"_s, type}};
        if (const std::optional<QString> movePath = stringUnder(kind, "move_path"_L1))
            entry.insert(u"move_path"_s, *movePath);
        // For other kinds the diff is left out, so patchChanges counts no lines for them.
        if (type == "update"_L1)
            entry.insert(u"unified_diff"_s, stringUnder(change, "diff"_L1).value_or(QString()));
        // Keyed by path, so a later change to the same path replaces the earlier one.
        changes.insert(*path, entry);
    }
    // The type names and nesting here must match what changedFilesOf accepts, or each live change
    // would be dropped silently.
    const QJsonObject record{
        {u"type"_s, u"event_msg"_s},
        {u"payload"_s, QJsonObject{{u"type"_s, u"item_completed"_s},
                                   {u"item"_s, QJsonObject{{u"type"_s, u"FileChange"_s},
                                                           {u"status"_s, u"completed"_s},
                                                           {u"changes"_s, changes}}}}}};
    return patchChanges(record);
}
