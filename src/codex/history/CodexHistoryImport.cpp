#include "codex/history/CodexHistoryImport.h"

#include "core/text/Hashing.h"

#include <QMap>
#include <QStringList>

#include <algorithm>

QString normalizedHistoryText(const QString& text)
{
    QString result;
    result.reserve(text.size());
    bool pendingSpace = false;
    for (const QChar character : text) {
        if (character.isSpace()) {
            pendingSpace = !result.isEmpty();
            continue;
        }
        if (pendingSpace)
            result.append(u' ');
        pendingSpace = false;
        result.append(character);
    }
    return result;
}

QString importedMessageID(const QString& sessionID, const QString& key)
{
    const QString digits = sha256Hex((sessionID + QChar(u'\0') + key).toUtf8()).left(24);
    return (key.startsWith(u"content:") ? QStringLiteral("msg_ext_content_") : QStringLiteral("msg_ext_source_"))
        + digits;
}

AgentSessionChanges mergedChanges(const std::optional<AgentSessionChanges>& stored, const AgentSessionChanges& added)
{
    if (!stored)
        return added;
    // A stored value can list one path twice (a move onto another entry's path); the later
    // entry stands for it, as it would have replaced the earlier one when it was attached.
    QMap<QString, AgentSessionChangedFile> files;
    for (const AgentSessionChangedFile& file : stored->files)
        files.insert(file.path, file);
    for (const AgentSessionChangedFile& file : added.files)
        files.insert(file.path, file);

    // Every import attaches the file's changes again, one patch at a time, to a message whose
    // diff already joins them all; a diff it already holds is not added a second time, or the
    // message would grow on every import of an unchanged file.
    QStringList diffs;
    if (!stored->diff.isEmpty())
        diffs.append(stored->diff);
    if (!added.diff.isEmpty() && !stored->diff.contains(added.diff))
        diffs.append(added.diff);
    std::sort(diffs.begin(), diffs.end());

    AgentSessionChanges merged;
    merged.files = files.values();
    merged.diff = diffs.join(u'\n');
    return merged;
}
