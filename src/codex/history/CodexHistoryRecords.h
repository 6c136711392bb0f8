#pragma once

#include "codex/history/ImportedHistoryMessage.h"
#include "core/sessions/AgentSessionChanges.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// Reading Codex's session files: the records of a file, the message a record carries and the
// file changes it reports. Codex owns the format and changes it between versions, so reading
// is lenient: a missing key, a value of an unexpected JSON type or an unreadable line is
// passed over, never reported. Pure functions; any thread.

// The records of a session file, in file order. A file is JSON Lines (each line that is a JSON
// object by itself is a record), or a single-line JSON document whose records sit in an array
// under "messages", "history", "items", "conversation" or "content" (without one, the
// document is its own one record).
QList<QJsonObject> historyRecords(const QString& text);

// The records of text known to be JSON Lines: each line that is a JSON object by itself, a line
// ending at a line feed only (nextJSONLine), so that text Codex writes raw inside a string
// (U+2028, U+2029, U+0085) never cuts a record.
QList<QJsonObject> historyLineRecords(QStringView text);

// The user or assistant message of a record: a "user_message" event, or a "response_item"
// message (of an assistant, only the final answer). Its content is the text trimmed, and its
// written content the text untrimmed; text that is empty after trimming gives none. The record's time may carry a fraction of a second; a record without a readable time
// is dated `now`.
std::optional<ImportedHistoryMessage> historyMessage(const QJsonObject& record, const QDateTime& now);

// The text of a JSON value: a string as it is; of an object, the first non-empty text under
// "text", "content", "message", "output", "value" or "part"; of an array, its elements' texts
// joined by line feeds. Anything else (or nothing) has no text.
std::optional<QString> historyText(const QJsonValue& value);

// The files that a record reports as changed by an applied patch: a "patch_apply_end" record,
// or a completed "FileChange" item (a declined change was never applied). Files are listed in
// ascending order of the path Codex wrote; paths use forward slashes.
std::optional<AgentSessionChanges> patchChanges(const QJsonObject& record);

// The Codex turn a record names ("turn_id" or "turnId" of its payload, else of the record):
// the turn's start and end, its context and its items carry one; its messages do not.
std::optional<QString> historyTurnID(const QJsonObject& record);

// The files that a completed "fileChange" item of Codex's live stream reports as changed, read
// by the same rules as patchChanges gives for the record Codex writes of it: each change's
// "path" (its "kind" "move_path" when moved), the kind's "type" as status, and the diff of an
// update. None for another item, one not completed, or one without changes.
std::optional<AgentSessionChanges> liveFileChanges(const QJsonObject& item);
