#pragma once

#include "codex/history/ImportedHistoryMessage.h"
#include "core/sessions/AgentSessionChanges.h"
#include "platform/files/FileManager.h"

#include <QList>
#include <QString>

#include <optional>

// Reading a Codex session file for the history import, a piece at a time: what one read
// learned is kept (CodexHistoryFileState), so that the next read of the same file costs one
// stat when nothing changed and parses only the bytes added when Codex appended to it. A file
// that shrank, was replaced (another item on disk) or is a single JSON document is read whole.
// Either way the records come out as a whole read of the file gives them. Pure functions of
// their arguments and the file; any thread.

// What the import needs of one record, worked out once when the record is read: the message
// it carries (of visible text only) and the file changes it reports, with the keys and ids the
// import would otherwise derive again on every run.
struct CodexHistoryItem {
    // The record's place among all records of the file.
    qsizetype position = 0;
    std::optional<AgentSessionChanges> changes;
    // The Codex turn the record names, if any; the import attaches changes to their turn's answer.
    std::optional<QString> turnID;
    // The record's message when its text is visible; `createdAt` is invalid for a record
    // without a readable time (the import dates it then).
    std::optional<ImportedHistoryMessage> message;
    // Role, U+0000 and a digest of the normalised text: equal for equal texts.
    QString contentKey;
    // The imported ids the text and, for a response item with an id, the source would give.
    QString contentMessageID;
    QString sourceMessageID;
};

// What earlier reads learned of one file.
struct CodexHistoryFileState {
    QString path;
    FileManager::FileIdentity identity;
    // Bytes up to `offset` (just after the last line feed read) hold `recordCount` records,
    // of which `items` matter to the import. Only a file of JSON lines is read on from there.
    bool readOnward = false;
    qint64 offset = 0;
    qsizetype recordCount = 0;
    QList<CodexHistoryItem> items;
};

struct CodexHistoryFileRead {
    enum class Outcome {
        // The file is as the state last saw it; nothing was read.
        unchanged,
        // Missing, unreadable, over the limit or not UTF-8: nothing to import.
        unreadable,
        read,
    };
    Outcome outcome = Outcome::unreadable;
    // What to keep for the next read (the earlier state when nothing was read).
    std::optional<CodexHistoryFileState> state;
    // Every record's item after a read, in file order, and how many records there are.
    QList<CodexHistoryItem> items;
    qsizetype recordCount = 0;
};

// Reads `path` for the session `sessionID` (the key its imported ids derive from), going on from
// `previous` where it allows. A file larger than `byteLimit` is unreadable. A file as `previous`
// saw it is `unchanged` when `skipUnchanged`, and otherwise gives its records again from what
// `previous` holds and its unfinished last line.
CodexHistoryFileRead readCodexHistoryFile(const QString& sessionID, const QString& path,
                                          std::optional<CodexHistoryFileState> previous, qint64 byteLimit,
                                          bool skipUnchanged = true);
