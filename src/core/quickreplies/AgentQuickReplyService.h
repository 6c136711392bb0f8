#pragma once

#include "core/quickreplies/AgentQuickReply.h"
#include "platform/store/ModelContext.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The quick replies the phone lists and reuses. The list is read from storage once, at
// construction, and from then on the list here is the truth: the API's handlers change it
// through add() and replace(), which write the one reply to storage. A write finds its reply by
// id and checks the counts and bytes against totals kept beside the list, so its cost does not
// grow with the list; the totals are counted again, once, after the list was handed out to be
// changed in place (replies()) or was read anew. Storage is the service's
// own context of the object store when it has one (store mode), otherwise the JSON file
// "OstrelAgent/quick-replies.json" in the data folder (file mode).
//
// persist() and remove() throw AgentQuickReplyError when storage cannot be written. A file that
// cannot be read or decoded loads nothing and is moved aside, never overwritten, before the first
// write, so one bad entry cannot wipe the user's replies. Main thread only.
class AgentQuickReplyService {
public:
    // Store mode with a context; file mode otherwise, at `filePath` or at the default file.
    explicit AgentQuickReplyService(std::optional<ModelContext> context, std::optional<QString> filePath = {});

    // The default file, or nothing when the system has no data folder.
    static std::optional<QString> defaultFilePath();

    // Replaces the list from storage. A store that cannot be read leaves the list unknown (see
    // replies()); a missing, unreadable or undecodable file leaves the list as it is.
    void load();

    // The replies for a locale (absent: all; a reply without a locale matches every locale;
    // otherwise exact text), by sortOrder, then by title in Unicode scalar order after canonical
    // normalisation, then in list order.
    QList<AgentQuickReply> list(const std::optional<QString>& locale) const;
    // The same over a copy of the list: any thread, for a listing written off the main thread.
    static QList<AgentQuickReply> listOf(const QList<AgentQuickReply>& replies, const std::optional<QString>& locale);
    // The first reply with the id, found by its key.
    std::optional<AgentQuickReply> find(const QString& id) const;

    // Writes the whole list to storage; in store mode records that left the list are deleted and
    // a stored record keeps its own `builtin`. Throws AgentQuickReplyError (saveFailed).
    void persist();

    // The most replies kept for one locale (replies without a locale counted as one), and in
    // all: the list is read whole on every listing, so it is bounded.
    static constexpr qsizetype maxRepliesPerLocale = 300;
    static constexpr qsizetype maxReplies = 1000;
    // Whether one more reply with this locale fits the counts: a new one (`adding`) both, one
    // moved from another locale the locale's.
    bool hasRoomFor(const std::optional<QString>& locale, bool adding = true) const;
    // The most bytes of text (titles, contents and locales, as UTF-8) kept in all: a listing
    // carries them, so it stays a few MB whatever the counts allow.
    static constexpr qint64 maxReplyBytes = 2 * 1024 * 1024;
    static qint64 replyBytes(const AgentQuickReply& reply);
    // Whether the reply fits the bytes, in place of the reply with its id when there is one.
    bool hasRoomForBytes(const AgentQuickReply& reply) const;

    // Writes one reply of the list (by id) to storage, added or changed: in store mode that
    // record alone (a stored record keeps its own `builtin`), in file mode the whole file.
    // Throws AgentQuickReplyError (saveFailed).
    void persist(const QString& id);

    // Adds the reply at the end of the list, or puts it in place of the first reply with its id,
    // and writes it to storage (persist(id)). Throws AgentQuickReplyError (saveFailed), the list
    // then as it was, or ModelStoreError while the store's replies are unread (see current()).
    void add(const AgentQuickReply& reply);
    void replace(const AgentQuickReply& reply);

    // Deletes every reply with the id and persists. Throws AgentQuickReplyError (notFound,
    // builtin, saveFailed); the list is unchanged when it throws.
    void remove(const QString& id);

    // The list. While the store's replies could not be read, the store is read again first, and
    // when it still cannot be, ModelStoreError is thrown: no listing or change may stand on a
    // list that is not known (a whole write of it would delete what could not be read).
    QList<AgentQuickReply>& replies();
    const QList<AgentQuickReply>& replies() const;
    // The same, read again first as replies() is, without handing the list out to be changed.
    const QList<AgentQuickReply>& current();

    // The place an unreadable file was moved to by the last persist(), for the log.
    const std::optional<QString>& movedAsidePath() const { return m_movedAsidePath; }

private:
    void loadFile();
    void persistToStore();
    void persistRecord(const QString& id);
    void persistToFile();
    void moveUnreadableFileAside();

    // Throws ModelStoreError while the store's replies are unread.
    void requireRead() const;

    // What a write checks, kept beside the list: where each id first is, the bytes of the replies
    // with each id, the replies per locale (those without one counted apart) and the bytes of all.
    struct Totals {
        QHash<QString, qsizetype> positions;
        QHash<QString, qint64> bytesByID;
        QHash<QString, qsizetype> perLocale;
        qsizetype withoutLocale = 0;
        qint64 bytes = 0;

        void count(const AgentQuickReply& reply, int sign);
        qsizetype inLocale(const std::optional<QString>& locale) const;
    };
    // Counted when absent; forgotten whenever the list may have changed another way.
    const Totals& totals() const;
    mutable std::optional<Totals> m_totals;

    std::optional<ModelContext> m_context;
    bool m_storeUnread = false;
    std::optional<QString> m_filePath;
    QList<AgentQuickReply> m_replies;
    bool m_fileUnreadable = false;
    std::optional<QString> m_movedAsidePath;
};
