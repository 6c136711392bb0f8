#pragma once

#include "core/sessions/AgentRealtimeEventRecord.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "transport/realtime/AgentEventMetadata.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <chrono>

#include <memory>
#include <optional>
#include <vector>

// The store side of the realtime hub: the one global event sequence and the log of the newest
// 2000 broadcast events, from which reconnecting subscribers are replayed.
//
// With a container, the sequence continues across launches: the "global" counter record holds
// the number last handed out and is rewritten on every stamp. A save that failed before the
// process ended may have left the counter behind numbers already logged (and seen by phones),
// so at construction numbering resumes after whichever is larger, the stored counter or the
// newest logged event. Without a container numbering starts at 1 on every launch and nothing is
// stored. Store failures are never reported: a stamp is returned whether or not it was saved,
// and a lost log entry only shortens a later replay.
//
// Saves never wait for a disk sync: the log and the counter survive a crash of the Agent, and
// after a power loss at most the last moments are missing (a replay is only shorter). With a
// commit interval (setCommitInterval) stamps and events are not committed one by one but
// together, at most once per interval, however many are made meanwhile; reads through this
// log see them at once, and the destructor commits what is still waiting.
//
// Main thread only; it keeps its own context on the container.
class AgentRealtimeEventLog {
public:
    static constexpr qint64 kCapacity = 2000;
    static inline const QString sequenceRecordID = QStringLiteral("global");

    explicit AgentRealtimeEventLog(std::shared_ptr<ModelContainer> container);
    ~AgentRealtimeEventLog();
    AgentRealtimeEventLog(const AgentRealtimeEventLog&) = delete;
    AgentRealtimeEventLog& operator=(const AgentRealtimeEventLog&) = delete;

    // Zero (the default) commits every stamp and event as it is made.
    void setCommitInterval(std::chrono::milliseconds interval) { m_commitInterval = interval; }
    // Commits what waits for the interval now.
    void commit();
    // How many commits this log has made, for measuring.
    qint64 commitCount() const { return m_commitCount; }

    bool hasStore() const { return m_context.has_value(); }
    // The number most recently handed out (0 before the first).
    quint64 lastSequence() const { return m_lastSequence; }

    // The next stamp: a new id, the next number, "2.0" and now. Never fails.
    AgentEventMetadata makeEventMetadata();
    // Logs one event with its payload bytes (invalid UTF-8 stored as U+FFFD) and cuts the log
    // back to the newest 2000. Never fails.
    void persistEvent(const QString& type, const QByteArray& payload, const AgentEventMetadata& metadata);

    // Where the event with this id sits in the sequence, when it is logged.
    std::optional<quint64> positionOf(const QString& eventID);
    // The newest `limit` logged events numbered above `position` (of the given type, when one is
    // given), oldest first. A failed read gives none.
    std::vector<AgentRealtimeEventRecord> newestAfter(quint64 position, qint64 limit,
                                                      const std::optional<QString>& type = std::nullopt);

    // A stored number read back as the unsigned sequence (a negative one counts as 0).
    static quint64 sequenceOf(qint64 stored) { return stored < 0 ? 0 : quint64(stored); }

private:
    // Commits now without an interval, or within it.
    void changed();

    std::optional<ModelContext> m_context;
    quint64 m_lastSequence = 0;
    std::chrono::milliseconds m_commitInterval{0};
    std::unique_ptr<QTimer> m_commitTimer;
    // The counter waits to be written with the next commit.
    bool m_counterChanged = false;
    // Events logged since the last commit, so that the log is cut back once per commit.
    qint64 m_eventsAdded = 0;
    qint64 m_commitCount = 0;
};
