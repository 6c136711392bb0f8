/*
 * Keeps one counted entry per device and sequence number, shared by the live claims on that
 * number. claim() adds a holder and merges in freshness, markRan() sets a flag that the other
 * holders then see, and a claim's destructor gives its holder back. One mutex guards the table in
 * each of these steps.
 */
#include "security/envelope/AgentEnvelopeSequenceClaims.h"

AgentEnvelopeSequenceClaims::Claim::~Claim()
{
    m_claims->release(*this);
}

std::shared_ptr<AgentEnvelopeSequenceClaims> AgentEnvelopeSequenceClaims::create()
{
    // Owned by a shared pointer from the start, because claim() calls shared_from_this().
    return std::shared_ptr<AgentEnvelopeSequenceClaims>(new AgentEnvelopeSequenceClaims());
}

std::shared_ptr<AgentEnvelopeSequenceClaims::Claim> AgentEnvelopeSequenceClaims::claim(const QString& deviceID,
                                                                                       quint64 sequence, bool fresh)
{
    {
        std::lock_guard lock(m_mutex);
        Number& number = m_numbers[Key(deviceID, sequence)];
        ++number.holders;
        // Once fresh, the entry stays fresh: a later request with the same number that arrives
        // stale does not clear it.
        number.fresh = number.fresh || fresh;
    }
    return std::shared_ptr<Claim>(new Claim(shared_from_this(), deviceID, sequence));
}

bool AgentEnvelopeSequenceClaims::freshOnArrival(const Claim& claim) const
{
    std::lock_guard lock(m_mutex);
    const Number number = m_numbers.value(Key(claim.deviceID(), claim.sequence()));
    return number.fresh && !number.ran;
}

void AgentEnvelopeSequenceClaims::markRan(const Claim& claim)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_numbers.find(Key(claim.deviceID(), claim.sequence()));
    if (found != m_numbers.end())
        found->ran = true;
}

bool AgentEnvelopeSequenceClaims::ran(const Claim& claim) const
{
    std::lock_guard lock(m_mutex);
    return m_numbers.value(Key(claim.deviceID(), claim.sequence())).ran;
}

qsizetype AgentEnvelopeSequenceClaims::claimedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_numbers.size();
}

void AgentEnvelopeSequenceClaims::release(const Claim& claim)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_numbers.find(Key(claim.deviceID(), claim.sequence()));
    // With two holders the first release leaves 1 and keeps the entry; the second reaches 0 and
    // erases it, its flags included.
    if (found != m_numbers.end() && --found->holders == 0)
        m_numbers.erase(found);
}
