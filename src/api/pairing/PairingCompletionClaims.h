#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The pairing requests and device ids a completion is working on now. A completion suspends
// while its device's key is written, and other requests run meanwhile: a second completion of
// the same request, or one for the same device (the same phone's key, through another
// request), must not interleave its steps with the first's. Main thread only.
class PairingCompletionClaims {
public:
    // Held for as long as the completion works; letting it go frees its names.
    class Claim {
    public:
        Claim(Claim&& other) noexcept = default;
        Claim& operator=(Claim&&) = delete;
        Claim(const Claim&) = delete;
        ~Claim()
        {
            if (m_held)
                for (const QString& name : std::as_const(m_names))
                    m_held->remove(name);
        }

    private:
        friend class PairingCompletionClaims;
        Claim(std::shared_ptr<QSet<QString>> held, QStringList names) : m_held(std::move(held)), m_names(std::move(names))
        {
        }
        std::shared_ptr<QSet<QString>> m_held;
        QStringList m_names;
    };

    // The claim of both, or none while another completion holds either.
    std::optional<Claim> claim(const QString& pairingRequestID, const QString& deviceID)
    {
        const QStringList names{QStringLiteral("request:") + pairingRequestID, deviceName(deviceID)};
        for (const QString& name : names)
            if (m_held->contains(name))
                return std::nullopt;
        for (const QString& name : names)
            m_held->insert(name);
        return Claim(m_held, names);
    }

    // Whether a completion is working on the device now.
    bool holdsDevice(const QString& deviceID) const { return m_held->contains(deviceName(deviceID)); }

private:
    static QString deviceName(const QString& deviceID) { return QStringLiteral("device:") + deviceID; }

    // Shared with the claims, which a completion's frame may hold past this object.
    std::shared_ptr<QSet<QString>> m_held = std::make_shared<QSet<QString>>();
};
