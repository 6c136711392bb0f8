#pragma once

#include <QString>
#include <QtGlobal>

#include <utility>
#include <vector>

// The envelope sequence numbers a device has used, oldest accepted first (in acceptance order,
// not sorted), at most `capacity` of them. Phones may send numbers in any order and with gaps;
// each is accepted once.
//
// A full window also refuses every number below its smallest entry: otherwise a captured
// request would be accepted again as soon as `capacity` newer numbers had pushed it out. A
// phone that counts upwards never sends such a number, so it loses nothing. That smallest entry
// of a full window, its floor, only ever rises: each number taken is at least the floor, and the
// one that leaves is one of those the floor was the smallest of.
//
// Except for a request that waited: a number that was fresh when its request arrived (isFresh())
// and that has not run since is still taken below a full window's floor, since it was newer
// numbers, taken while its request waited its turn, that pushed the floor past it. It is then not
// listed: the floor, which only rises, already keeps it from being taken again.
//
// Stored as compact JSON text, "[3,1,2]". The numbers are unsigned 64-bit and are written and
// read here digit for digit, because a JSON library that holds numbers as doubles or signed
// integers would round the largest ones. A plain value; any thread.
class AgentEnvelopeReplayWindow {
public:
    static constexpr size_t capacity = 256;

    AgentEnvelopeReplayWindow() = default;
    explicit AgentEnvelopeReplayWindow(std::vector<quint64> sequences) : m_sequences(std::move(sequences)) {}

    // A JSON array of unsigned 64-bit integers. Any other text (damaged, other types, a number
    // out of range) gives an empty window: the fault is not reported.
    static AgentEnvelopeReplayWindow fromJSON(const QString& text);
    // Compact: "[" numbers in decimal separated by "," "]", no spaces.
    QString toJSON() const;

    // True when the number is new and is now in the window (the oldest number leaving when the
    // window overflows); false when it was already used or lies below a full window.
    bool accept(quint64 sequence) { return take(sequence, false) == Taken::listed; }

    // Whether accept() would take the number now.
    bool isFresh(quint64 sequence) const;

    enum class Taken {
        // Used already, or below a full window and not fresh when its request arrived.
        refused,
        // Now in the window, as accept() puts it.
        listed,
        // Fresh when its request arrived but now below a full window: taken, the window unchanged.
        belowFloor,
    };
    // As accept(), for a number that was fresh when its request arrived and has not run when
    // `freshOnArrival` (see above).
    Taken take(quint64 sequence, bool freshOnArrival);

    const std::vector<quint64>& sequences() const { return m_sequences; }

private:
    std::vector<quint64> m_sequences;
};
