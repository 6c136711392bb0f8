/*
 * Keeps the quick replies in memory and saves them to a model store or, when no context was given,
 * to one JSON file. The list is loaded at construction; a store that could not be read is tried
 * again by the next change, and a file that could not be read is moved aside before the next
 * write. Lookups and limits read totals cached beside the list, so a change of the list has to
 * update or drop them. Adding, replacing and removing alter the list first and then persist,
 * because the persisting code takes what it writes from the list.
 */
#include "core/quickreplies/AgentQuickReplyService.h"
#include "platform/files/FileManager.h"
#include "platform/files/FileSystemError.h"

#include "core/store/StateFileAside.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "core/quickreplies/AgentQuickReplyError.h"
#include "core/quickreplies/AgentQuickReplyRecord.h"
#include "core/text/GraphemeText.h"
#include "platform/files/AppDataLocation.h"
#include "platform/store/ModelStoreError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace {

// Titles compare as their Unicode scalars after canonical composition: capitals before small
// letters, not locale-aware, and the same text typed composed or decomposed ties.
std::vector<char32_t> titleOrderKey(const QString& title)
{
    // UTF-16 units would sort differently: U+1F600 is stored as D83D DE00 and would come before
    // U+FF01, while as whole scalars it comes after.
    const QList<uint> scalars = title.normalized(QString::NormalizationForm_C).toUcs4();
    return std::vector<char32_t>(scalars.begin(), scalars.end());
}

} // namespace

AgentQuickReplyService::AgentQuickReplyService(std::optional<ModelContext> context, std::optional<QString> filePath)
    : m_context(std::move(context))
{
    // The path matters only without a context; with one, m_filePath stays unset and the given path
    // is ignored.
    if (!m_context)
        m_filePath = filePath ? std::move(filePath) : defaultFilePath();
    load();
}

std::optional<QString> AgentQuickReplyService::defaultFilePath()
{
    return AppDataLocation::pathWithoutCreating(QStringLiteral("quick-replies.json"));
}

void AgentQuickReplyService::load()
{
    if (!m_context) {
        loadFile();
        return;
    }
    // Filled apart from m_replies, so a fetch that throws cannot leave a half-read list behind.
    QList<AgentQuickReply> replies;
    try {
        for (const AgentQuickReplyRecord& record : m_context->fetch<AgentQuickReplyRecord>())
            replies.append(record.reply());
    } catch (const ModelStoreError&) {
        // The store's log line names the table; the list stays unknown rather than empty.
        m_storeUnread = true;
        m_replies.clear();
        m_totals.reset();
        return;
    }
    m_storeUnread = false;
    m_replies = std::move(replies);
    m_totals.reset();
}

void AgentQuickReplyService::requireRead() const
{
    // An unread store has an empty list in memory; throwing keeps callers from taking that for a
    // store without replies.
    if (m_storeUnread)
        throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("AgentQuickReplyRecord could not be read"));
}

// Gives the list for editing. Edits stay in memory until persist() is called, and totals computed
// while the reference is held do not follow later edits, so ask for the reference again before
// changing more.
QList<AgentQuickReply>& AgentQuickReplyService::replies()
{
    current();
    // The caller may change the list in place.
    m_totals.reset();
    return m_replies;
}

const QList<AgentQuickReply>& AgentQuickReplyService::current()
{
    // The retry happens here and not in the const replies(), which cannot load and just throws.
    if (m_storeUnread)
        load();
    requireRead();
    return m_replies;
}

void AgentQuickReplyService::Totals::count(const AgentQuickReply& reply, int sign)
{
    // With sign 1 a reply is counted in, with -1 out. Title "Hi", content "Hello" and locale "en"
    // move bytes by 2 + 5 + 2 = 9. Replies sharing an id add up under that id.
    const qint64 replyBytes = AgentQuickReplyService::replyBytes(reply);
    bytes += sign * replyBytes;
    bytesByID[reply.id] += sign * replyBytes;
    if (reply.locale)
        perLocale[*reply.locale] += sign;
    else
        withoutLocale += sign;
}

qsizetype AgentQuickReplyService::Totals::inLocale(const std::optional<QString>& locale) const
{
    // Counts exactly the group asked for: replies without a locale are not included in the count
    // for "en", and a locale nobody uses gives 0.
    return locale ? perLocale.value(*locale) : withoutLocale;
}

const AgentQuickReplyService::Totals& AgentQuickReplyService::totals() const
{
    if (!m_totals) {
        Totals totals;
        for (qsizetype position = 0; position < m_replies.size(); ++position) {
            const AgentQuickReply& reply = m_replies.at(position);
            // When an id occurs twice the first position wins, so find and replace act on the
            // first entry, while bytes and counts still cover both.
            if (!totals.positions.contains(reply.id))
                totals.positions.insert(reply.id, position);
            totals.count(reply, 1);
        }
        m_totals = std::move(totals);
    }
    return *m_totals;
}

const QList<AgentQuickReply>& AgentQuickReplyService::replies() const
{
    requireRead();
    return m_replies;
}

void AgentQuickReplyService::loadFile()
{
    if (!m_filePath)
        return;
    QFile file(*m_filePath);
    // A missing file is the normal first start, not an error: the list stays empty and nothing
    // needs moving aside.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        // The flag makes the next persistToFile move the file aside before writing.
        m_fileUnreadable = true;
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll can return just part of the file on an error, so the bytes are not used without this
    // check.
    if (file.error() != QFileDevice::NoError) {
        m_fileUnreadable = true;
        return;
    }
    try {
        const QJsonValue document = parseJSON(bytes);
        if (!document.isArray())
            throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, QString());
        QList<AgentQuickReply> replies;
        for (const QJsonValue& entry : document.toArray())
            replies.append(AgentQuickReply::fromJSON(entry));
        m_replies = std::move(replies);
        m_totals.reset();
        m_fileUnreadable = false;
    } catch (const JSONDecodeError&) {
        // One bad entry rejects the whole file; it is kept for the user and moved aside before
        // anything is written over it.
        m_fileUnreadable = true;
    }
}

QList<AgentQuickReply> AgentQuickReplyService::list(const std::optional<QString>& locale) const
{
    return listOf(replies(), locale);
}

// Filters, then sorts small entries that point into the given list, so the list must stay
// unchanged until the copies are made at the end. The title keys are computed once per reply
// instead of in each comparison.
QList<AgentQuickReply> AgentQuickReplyService::listOf(const QList<AgentQuickReply>& replies,
                                                      const std::optional<QString>& locale)
{
    struct Entry {
        const AgentQuickReply* reply;
        std::vector<char32_t> titleKey;
    };
    std::vector<Entry> entries;
    for (const AgentQuickReply& reply : replies) {
        // Asking for "en" keeps replies marked "en" and those without a locale; the match is
        // exact, so "en-US" is left out. Asking for none keeps all.
        if (!locale || !reply.locale || *reply.locale == *locale)
            entries.push_back(Entry{&reply, titleOrderKey(reply.title)});
    }
    // Entries (1, "apple"), (1, "Zoo") and (0, "Yes") come out as "Yes", "Zoo", "apple", since Z
    // precedes a. Full ties keep their order in the list.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.reply->sortOrder != b.reply->sortOrder)
            return a.reply->sortOrder < b.reply->sortOrder;
        return a.titleKey < b.titleKey;
    });
    QList<AgentQuickReply> result;
    result.reserve(qsizetype(entries.size()));
    for (const Entry& entry : entries)
        result.append(*entry.reply);
    return result;
}

std::optional<AgentQuickReply> AgentQuickReplyService::find(const QString& id) const
{
    const auto position = totals().positions.constFind(id);
    if (position == totals().positions.constEnd())
        return std::nullopt;
    return m_replies.at(*position);
}

void AgentQuickReplyService::persist()
{
    // After a failed read the list is empty, and persistToStore removes stored records the list
    // lacks; without this check it could wipe the store.
    requireRead();
    if (m_context)
        persistToStore();
    else
        persistToFile();
}

qint64 AgentQuickReplyService::replyBytes(const AgentQuickReply& reply)
{
    return utf8ByteCount(reply.title) + utf8ByteCount(reply.content) + (reply.locale ? utf8ByteCount(*reply.locale) : 0);
}

bool AgentQuickReplyService::hasRoomForBytes(const AgentQuickReply& reply) const
{
    const Totals& kept = totals();
    // The bytes already held under this id are taken out first, so an edit is charged for its
    // difference: with 1000 kept, 200 of them under the id, and a new size of 250, the result is
    // 1050. A new id takes out 0.
    return kept.bytes - kept.bytesByID.value(reply.id) + replyBytes(reply) <= maxReplyBytes;
}

bool AgentQuickReplyService::hasRoomFor(const std::optional<QString>& locale, bool adding) const
{
    // The overall limit concerns new replies; an edit leaves the number of replies as it is.
    if (adding && m_replies.size() >= maxReplies)
        return false;
    // The count is taken before the change, so it must be below the limit for one more to fit.
    return totals().inLocale(locale) < maxRepliesPerLocale;
}

// Appends without checking limits or a repeated id; those questions are for the caller, through
// hasRoomFor, hasRoomForBytes and find.
void AgentQuickReplyService::add(const AgentQuickReply& reply)
{
    current();
    // Computed before the append on purpose: built afterwards, the totals would already contain
    // the reply, and the count below would add it twice.
    totals();
    m_replies.append(reply);
    if (!m_totals->positions.contains(reply.id))
        m_totals->positions.insert(reply.id, m_replies.size() - 1);
    m_totals->count(reply, 1);
    try {
        persist(reply.id);
    } catch (...) {
        // The list in memory is the truth; it must not show a reply that storage lacks.
        m_replies.removeLast();
        // Dropped rather than counted back; the next use rebuilds them from the restored list.
        m_totals.reset();
        throw;
    }
}

void AgentQuickReplyService::replace(const AgentQuickReply& reply)
{
    current();
    const auto position = totals().positions.constFind(reply.id);
    // An unknown id makes this an add. The totals() call above has filled m_totals, so it can be
    // used directly from here on.
    if (position == m_totals->positions.constEnd()) {
        add(reply);
        return;
    }
    const qsizetype at = *position;
    // A copy, since the slot is overwritten next and the old values are needed to count the reply
    // out and to restore it. The position stays valid, as neither the id nor the index changes.
    const AgentQuickReply before = m_replies.at(at);
    m_replies[at] = reply;
    m_totals->count(before, -1);
    m_totals->count(reply, 1);
    try {
        persist(reply.id);
    } catch (...) {
        m_replies[at] = before;
        m_totals.reset();
        throw;
    }
}

// Saves the change to one id. With a store just that record is touched; a file is written whole.
// add, replace and remove have called current() before, so the list is known to be read.
void AgentQuickReplyService::persist(const QString& id)
{
    if (m_context)
        persistRecord(id);
    else
        persistToFile();
}

void AgentQuickReplyService::persistRecord(const QString& id)
{
    // The list decides what happens: an id it no longer holds is deleted from the store, which is
    // why remove() takes the reply out of the list before persisting.
    const std::optional<AgentQuickReply> reply = find(id);
    try {
        m_context->perform([&] {
            if (!reply) {
                m_context->removeWhere<AgentQuickReplyRecord>(StorePredicate::equal(QStringLiteral("id"), id));
                return;
            }
            std::optional<AgentQuickReplyRecord> record = m_context->find<AgentQuickReplyRecord>(id);
            if (!record) {
                m_context->insert(AgentQuickReplyRecord::from(*reply));
                return;
            }
            // Four fields are copied and builtin is not, so a stored record keeps its own flag
            // whatever the reply in memory says.
            record->title = reply->title;
            record->content = reply->content;
            record->locale = reply->locale;
            record->sortOrder = reply->sortOrder;
            m_context->insert(*record);
        });
    } catch (const ModelStoreError& error) {
        throw AgentQuickReplyError::saveFailed(error.message() + QLatin1Char(' ') + error.detail());
    }
}

void AgentQuickReplyService::persistToStore()
{
    try {
        m_context->perform([&] {
            // Without the stored records the built-in flags could not be kept, so a failed
            // fetch fails the whole write.
            const std::vector<AgentQuickReplyRecord> stored = m_context->fetch<AgentQuickReplyRecord>();
            QSet<QString> listed;
            for (const AgentQuickReply& reply : m_replies)
                listed.insert(reply.id);
            // Points into stored, which must not be changed while this map is in use. For records
            // with the same id the first one is taken.
            QHash<QString, const AgentQuickReplyRecord*> firstStored;
            for (const AgentQuickReplyRecord& record : stored) {
                // With A and B stored and B and C listed, A is removed here, then B is updated and
                // C inserted below.
                if (!listed.contains(record.id))
                    m_context->remove(record);
                else if (!firstStored.contains(record.id))
                    firstStored.insert(record.id, &record);
            }
            for (const AgentQuickReply& reply : m_replies) {
                // An id without a stored record yields a null pointer and so takes the insert
                // branch.
                if (const AgentQuickReplyRecord* existing = firstStored.value(reply.id)) {
                    AgentQuickReplyRecord record = *existing;
                    record.title = reply.title;
                    record.content = reply.content;
                    record.locale = reply.locale;
                    record.sortOrder = reply.sortOrder;
                    m_context->insert(record);
                } else {
                    m_context->insert(AgentQuickReplyRecord::from(reply));
                }
            }
        });
    } catch (const ModelStoreError& error) {
        throw AgentQuickReplyError::saveFailed(error.message() + QLatin1Char(' ') + error.detail());
    }
}

void AgentQuickReplyService::persistToFile()
{
    // Without a path the list lives in memory alone, and saving counts as done.
    if (!m_filePath)
        return;
    // A folder that cannot be made shows up as a failed write just below.
    QDir().mkpath(QFileInfo(*m_filePath).absolutePath());
    // Must come before the write, which would otherwise replace the only copy of the content that
    // could not be read.
    if (m_fileUnreadable)
        moveUnreadableFileAside();

    QJsonArray array;
    for (const AgentQuickReply& reply : m_replies)
        array.append(reply.toJSON());
    const QByteArray bytes = writeJSON(array);

    try {
        FileManager::writeFileAtomically(*m_filePath, bytes);
    } catch (const FileSystemError& error) {
        throw AgentQuickReplyError::saveFailed(error.message());
    }
}

void AgentQuickReplyService::moveUnreadableFileAside()
{
    const QString path = *m_filePath;
    try {
        // Without a returned path the one noted earlier is kept.
        if (const std::optional<QString> aside = moveStateFileAside(path))
            m_movedAsidePath = aside;
    } catch (const StateFileAsideError&) {
        throw AgentQuickReplyError::saveFailed(path + QStringLiteral(": the unreadable file could not be moved aside"));
    }
    // Reached only when nothing was thrown; after a failure the flag stays set, so the next save
    // tries the move again instead of overwriting the file.
    m_fileUnreadable = false;
}

void AgentQuickReplyService::remove(const QString& id)
{
    current();
    const std::optional<AgentQuickReply> reply = find(id);
    if (!reply)
        throw AgentQuickReplyError::notFound();
    // Checked before the list is touched, so a refused removal changes nothing.
    if (reply->builtin)
        throw AgentQuickReplyError::builtin();
    const QList<AgentQuickReply> before = m_replies;
    // Takes out each entry with this id, not just the first one that find returned.
    m_replies.removeIf([&](const AgentQuickReply& entry) { return entry.id == id; });
    // The positions after it moved.
    m_totals.reset();
    try {
        persist(id);
    } catch (...) {
        m_replies = before;
        throw;
    }
}
