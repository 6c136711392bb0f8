#pragma once

#include <QHash>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <mutex>

// The envelope sequence numbers of sealed requests that have arrived and not run yet, by device:
// whether each number was fresh when a request came with it (AgentEnvelopeReplayWindow::isFresh),
// and whether a request that came with it has run since. So a request whose opening waited its
// turn keeps its place however many newer numbers the device's window takes meanwhile
// (AgentEnvelopeReplayWindow::take), and of the requests that came with one number, only the first
// whose envelope opens runs.
//
// A claim is made from a request's head, before anything of the request is authenticated (the
// bearer token names the device, but anyone who saw a request may send its head again): so it
// uses up nothing. Only an envelope that opens uses up its number, in the window; a claim only
// remembers, for as long as some request with the number lives, that the number was fresh when
// one came. A forged head claims nothing a phone could lose. What is kept is bounded by the
// requests alive.
//
// Any thread: a claim is let go wherever its request ends (on a connection's thread, when the
// client leaves before its body is in).
class AgentEnvelopeSequenceClaims : public std::enable_shared_from_this<AgentEnvelopeSequenceClaims> {
public:
    // One request's claim; the number is let go when the last request holding it ends.
    class Claim {
    public:
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

        const QString& deviceID() const { return m_deviceID; }
        quint64 sequence() const { return m_sequence; }

    private:
        friend class AgentEnvelopeSequenceClaims;
        Claim(std::shared_ptr<AgentEnvelopeSequenceClaims> claims, QString deviceID, quint64 sequence)
            : m_claims(std::move(claims)), m_deviceID(std::move(deviceID)), m_sequence(sequence)
        {
        }

        const std::shared_ptr<AgentEnvelopeSequenceClaims> m_claims;
        const QString m_deviceID;
        const quint64 m_sequence;
    };

    static std::shared_ptr<AgentEnvelopeSequenceClaims> create();

    // The claim of a request that arrived with the number, which was fresh then or not.
    std::shared_ptr<Claim> claim(const QString& deviceID, quint64 sequence, bool fresh);
    // Whether the number may still run as one fresh on arrival: some request came with it while it
    // was fresh, and none that came with it has run.
    bool freshOnArrival(const Claim& claim) const;
    // A request with the claimed number runs; every other request with it is a replay.
    void markRan(const Claim& claim);
    bool ran(const Claim& claim) const;

    // Numbers claimed and not let go, over all devices.
    qsizetype claimedCount() const;

private:
    AgentEnvelopeSequenceClaims() = default;
    void release(const Claim& claim);

    struct Number {
        int holders = 0;
        bool fresh = false;
        bool ran = false;
    };
    using Key = QPair<QString, quint64>;
    mutable std::mutex m_mutex;
    QHash<Key, Number> m_numbers;
};
