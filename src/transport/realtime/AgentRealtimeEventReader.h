#pragma once

#include "core/sessions/AgentRealtimeEventRecord.h"
#include "platform/store/ModelContext.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Reads the realtime event log (see AgentRealtimeEventLog) through one context: the log's own on
// the main thread, or a connection of its own on a reading thread. The growing texts that are
// still only in the log's memory (not yet saved, or saved shorter) are handed to it by their
// ids, so that it reads the log as the log itself would. So are the events the log holds in
// memory only, not yet stored (Unsaved: waiting for their commit, or for the store to take writes
// again): every read gives the log's stored events and those together, each event once, the
// unsaved state of an event in place of its stored one, whatever the store took meanwhile.
//
// Every read throws ModelStoreError when the store cannot be read: a replay must not pass an
// unreadable log off as an empty one.
class AgentRealtimeEventReader {
public:
    // The texts followed in memory, by their ids.
    using FollowedTexts = std::unordered_map<QString, QByteArray>;
    // What an event is a state of, when it is one: given the logged record without its growing
    // text (its payload then reads as if that text were empty).
    using StateKey = std::function<std::optional<QString>(const AgentRealtimeEventRecord& record)>;
    // The changes of the log not stored yet: the newest state of each event they write, oldest
    // first, as logged (a growing text not put back), and the ids of every event they write or
    // remove, whose stored state is then not the log's any more.
    struct Unsaved {
        std::vector<AgentRealtimeEventRecord> events;
        std::unordered_set<QString> ids;
        // How many of the ids name an event removed.
        size_t removed = 0;
    };

    // `upTo`, when given, leaves out every event numbered above it (logged after the read was
    // asked for; the reader's caller sends those itself). `unsaved`, when given, is read with
    // the stored events.
    AgentRealtimeEventReader(ModelContext& context, const FollowedTexts& followedTexts,
                             std::optional<quint64> upTo = std::nullopt,
                             std::shared_ptr<const Unsaved> unsaved = nullptr);

    // Where the event with this id sits in the sequence, when it is logged.
    std::optional<quint64> positionOf(const QString& eventID);
    // The newest `limit` logged events numbered above `position` (of the given type, when one is
    // given), oldest first, each with the payload as it was logged; with `stateKey`, of those
    // that are states of the same thing only the newest. An event whose growing text is gone or
    // shorter (a crash before a long text's next save) is left out.
    std::vector<AgentRealtimeEventRecord> newestAfter(quint64 position, qint64 limit,
                                                      const std::optional<QString>& type = std::nullopt,
                                                      const StateKey& stateKey = {});
    // The same, of the events of the type logged as those of the session `sessionKey`, or, with
    // none, of those logged without a session: found through the session's index, however many
    // events of other sessions were logged since.
    std::vector<AgentRealtimeEventRecord> newestOfSession(const std::optional<QString>& sessionKey, quint64 position,
                                                          qint64 limit, const QString& type,
                                                          const StateKey& stateKey = {});
    // The newest `limit` logged events of these types, oldest first, their growing texts not
    // put back (such a payload reads as if its text were empty): for looking at what happened
    // without joining long texts together.
    std::vector<AgentRealtimeEventRecord> newestWithoutTexts(const QStringList& types, qint64 limit);

    // The context it reads through, for a read that takes other records of the same store in
    // the same go (a session stream's page of stored messages).
    ModelContext& context() { return m_context; }

private:
    // The logged payload of a record, its text put back; none when the text is gone.
    std::optional<QString> loggedPayload(const AgentRealtimeEventRecord& record,
                                         std::unordered_map<QString, std::optional<QByteArray>>& storedTexts);
    StorePredicate withinRange(StorePredicate predicate) const;
    // What the store gives for `descriptor`, newest first, with the unsaved events that meet
    // `matches` in place of their stored states, cut to the descriptor's limit. The descriptor
    // sorts by the number, newest first, and its predicate says what `matches` says.
    using Matches = std::function<bool(const AgentRealtimeEventRecord& record)>;
    std::vector<AgentRealtimeEventRecord> newestWithUnsaved(FetchDescriptor<AgentRealtimeEventRecord> descriptor,
                                                            const Matches& matches);
    // The newest `limit` events numbered above `position` that also meet `predicate` (in the
    // store) and `matches` (in memory), as newestAfter gives them.
    std::vector<AgentRealtimeEventRecord> newestWhere(StorePredicate predicate, const Matches& matches, quint64 position,
                                                      qint64 limit, const StateKey& stateKey);

    ModelContext& m_context;
    const FollowedTexts& m_followedTexts;
    const std::optional<quint64> m_upTo;
    const std::shared_ptr<const Unsaved> m_unsaved;
};
