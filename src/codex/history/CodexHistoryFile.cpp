#include "codex/history/CodexHistoryFile.h"

#include "codex/history/CodexHistoryImport.h"
#include "codex/history/CodexHistoryRecords.h"
#include "core/text/VisibleHistoryText.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QStringDecoder>

namespace {

// The items of records that begin at `firstPosition`, appended to `items`.
void appendHistoryItems(const QString& sessionID, const QList<QJsonObject>& records, qsizetype firstPosition,
                        QList<CodexHistoryItem>& items)
{
    for (qsizetype index = 0; index < records.size(); ++index) {
        const QJsonObject& record = records[index];
        CodexHistoryItem item;
        item.position = firstPosition + index;
        item.changes = patchChanges(record);
        item.turnID = historyTurnID(record);
        // An invalid time marks a record without one: the import dates it when it stores it.
        item.message = historyMessage(record, QDateTime());
        if (item.message && !isVisibleHistoryText(item.message->content))
            item.message.reset();
        if (!item.changes && !item.message && !item.turnID)
            continue;
        if (item.message) {
            const QString normalized = normalizedHistoryText(item.message->content);
            item.contentMessageID =
                importedMessageID(sessionID, QStringLiteral("content:") + item.message->role + QChar(u'\0') + normalized);
            // Only compared, and kept for every record of a long file: its digest, not the text.
            item.contentKey = item.message->role + QChar(u'\0')
                + QString::fromLatin1(QCryptographicHash::hash(normalized.toUtf8(), QCryptographicHash::Sha256).toBase64());
            if (item.message->sourceKind == HistorySourceKind::responseMessage && item.message->sourceID)
                item.sourceMessageID = importedMessageID(sessionID, QStringLiteral("source:") + *item.message->sourceID);
        }
        items.append(std::move(item));
    }
}

std::optional<QString> decodedHistoryText(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

CodexHistoryFileRead unreadableHistoryFile(std::optional<CodexHistoryFileState> previous)
{
    CodexHistoryFileRead read;
    read.outcome = CodexHistoryFileRead::Outcome::unreadable;
    read.state = std::move(previous);
    return read;
}

// The file from where `state` stopped: the whole lines added join the state, the unfinished
// last line (Codex may be writing it) is read now and again next time.
CodexHistoryFileRead readHistoryOnward(const QString& sessionID, QFile& file, CodexHistoryFileState state,
                                       const FileManager::FileIdentity& identity)
{
    const qint64 length = identity.size - state.offset;
    if (!file.seek(state.offset))
        return unreadableHistoryFile(std::move(state));
    const QByteArray bytes = file.read(length);
    if (bytes.size() != length)
        return unreadableHistoryFile(std::move(state));
    // A line feed never sits inside a UTF-8 sequence, so both parts decode on their own.
    const qsizetype lineEnd = bytes.lastIndexOf('\n') + 1;
    const std::optional<QString> lines = decodedHistoryText(bytes.left(lineEnd));
    const std::optional<QString> rest = decodedHistoryText(bytes.mid(lineEnd));
    if (!lines || !rest)
        return unreadableHistoryFile(std::move(state));

    const QList<QJsonObject> added = historyLineRecords(*lines);
    appendHistoryItems(sessionID, added, state.recordCount, state.items);
    state.recordCount += added.size();
    state.offset += lineEnd;
    state.identity = identity;

    CodexHistoryFileRead read;
    read.outcome = CodexHistoryFileRead::Outcome::read;
    read.items = state.items;
    const QList<QJsonObject> unfinished = historyLineRecords(rest->trimmed());
    appendHistoryItems(sessionID, unfinished, state.recordCount, read.items);
    read.recordCount = state.recordCount + unfinished.size();
    read.state = std::move(state);
    return read;
}

CodexHistoryFileRead readHistoryWhole(const QString& sessionID, const QString& path, QFile& file,
                                      const FileManager::FileIdentity& identity, qint64 byteLimit,
                                      std::optional<CodexHistoryFileState> previous)
{
    const QByteArray bytes = file.read(byteLimit + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > byteLimit)
        return unreadableHistoryFile(std::move(previous));
    const std::optional<QString> text = decodedHistoryText(bytes);
    if (!text)
        return unreadableHistoryFile(std::move(previous));

    CodexHistoryFileRead read;
    read.outcome = CodexHistoryFileRead::Outcome::read;
    CodexHistoryFileState state;
    state.path = path;
    state.identity = identity;
    const QString trimmed = text->trimmed();
    if (trimmed.startsWith(u'{') && !trimmed.contains(u'\n')) {
        // One JSON document: rewritten, not appended to, so the next change is read whole.
        const QList<QJsonObject> records = historyRecords(*text);
        appendHistoryItems(sessionID, records, 0, read.items);
        read.recordCount = records.size();
        read.state = std::move(state);
        return read;
    }
    // JSON lines stay JSON lines whatever is appended, so later reads go on from here; a file
    // of blanks alone may still become a document.
    const qsizetype lineEnd = bytes.lastIndexOf('\n') + 1;
    const QList<QJsonObject> lines = historyLineRecords(QString::fromUtf8(bytes.left(lineEnd)).trimmed());
    appendHistoryItems(sessionID, lines, 0, state.items);
    state.readOnward = !trimmed.isEmpty();
    state.offset = lineEnd;
    state.recordCount = lines.size();
    read.items = state.items;
    const QList<QJsonObject> unfinished = historyLineRecords(QString::fromUtf8(bytes.mid(lineEnd)).trimmed());
    appendHistoryItems(sessionID, unfinished, state.recordCount, read.items);
    read.recordCount = state.recordCount + unfinished.size();
    read.state = std::move(state);
    return read;
}

} // namespace

CodexHistoryFileRead readCodexHistoryFile(const QString& sessionID, const QString& path,
                                          std::optional<CodexHistoryFileState> previous, qint64 byteLimit,
                                          bool skipUnchanged)
{
    if (previous && previous->path != path)
        previous.reset();
    const std::optional<FileManager::FileIdentity> identity = FileManager::fileIdentity(path);
    if (!identity)
        return unreadableHistoryFile(std::move(previous));
    if (previous && previous->identity == *identity && skipUnchanged) {
        CodexHistoryFileRead read;
        read.outcome = CodexHistoryFileRead::Outcome::unchanged;
        read.state = std::move(previous);
        return read;
    }
    if (identity->size > byteLimit)
        return unreadableHistoryFile(std::move(previous));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unreadableHistoryFile(std::move(previous));
    // Only a file that grew in place (or did not change) is read on from where the last read
    // stopped; one that shrank, was rewritten to its size or is another item now is read whole.
    if (previous && previous->readOnward && previous->identity.isSameItem(*identity)
        && (identity->size > previous->identity.size || previous->identity == *identity))
        return readHistoryOnward(sessionID, file, std::move(*previous), *identity);
    return readHistoryWhole(sessionID, path, file, *identity, byteLimit, std::move(previous));
}
