#pragma once

#include "core/settings/AgentConfiguration.h"
#include "platform/logging/AppLogger.h"
#include "security/identity/AgentPublicIdentity.h"
#include "transport/discovery/AgentDiscoveryReplyGate.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

class AgentDiscoveryResponder;
class BonjourServiceRegistration;

// Lets a phone on the same network find the Agent in two ways: it answers the discovery
// datagram on the configuration's discovery port with one JSON datagram naming the HTTP API,
// and it publishes the HTTP API as the Bonjour service "_ostrel._tcp." in "local.".
//
// The service lives on the main thread. Its UDP socket and its Bonjour registration live on
// a thread of its own, "com.ostrel.agent.discovery"; every reply is computed and sent there.
// start() and stop() never throw. The only line it logs is a Bonjour registration failure
// (no Avahi daemon, for instance), after which UDP discovery goes on working.
class AgentDiscoveryService final : public QObject {
public:
    // The machine's private LAN addresses, best first. Called on the discovery thread.
    using AddressProvider = std::function<QStringList()>;
    using TXTRecord = QList<std::pair<QString, QString>>;

    static inline const QByteArray requestDatagram = QByteArrayLiteral("ostrel.agent.discover.v2");

    // Reads the machine's private LAN addresses for every reply and every start.
    AgentDiscoveryService(const AgentConfiguration& configuration,
                          const std::optional<AgentPublicIdentity>& publicIdentity, QObject* parent = nullptr);
    // Reads the LAN addresses from `addresses` in place of the machine's interfaces.
    AgentDiscoveryService(const AgentConfiguration& configuration,
                          const std::optional<AgentPublicIdentity>& publicIdentity, AddressProvider addresses,
                          QObject* parent = nullptr);
    ~AgentDiscoveryService() override;

    // Does nothing when discovery is switched off or a responder is already starting or
    // running. Otherwise opens the UDP responder and publishes the Bonjour service, which stays
    // published until stop() whatever happens to the responder.
    void start();
    // Closes the responder and withdraws the Bonjour service; harmless when not running.
    void stop();
    // How many replies go to one source and to all in a window; the next start() picks them up.
    void setReplyRates(AgentDiscoveryReplyGate::Rates rates) { m_replyRates = rates; }

    // True once the responder's socket is bound; false again after stop() or a failure.
    bool isRunning() const { return m_isRunning; }
    // Called on the main thread after each change of isRunning(), so a screen showing it can
    // follow the responder, which binds after start() has returned.
    void setRunningHandler(std::function<void()> handler) { m_runningHandler = std::move(handler); }
    // The UDP port the responder is bound to while running (the system's choice when the
    // configured port is 0), 0 otherwise.
    std::uint16_t boundPort() const { return m_boundPort; }
    // Whether a UDP responder exists: from start() until stop() or until its socket fails.
    bool hasResponder() const { return m_udpListener != nullptr; }
    // Whether a Bonjour advertiser exists (between start() and stop()).
    bool isAdvertising() const { return m_bonjourAdvertiser != nullptr; }

    // The reply to the discovery datagram, from the LAN addresses of this moment.
    QByteArray responseDatagram() const;
    // The nine TXT entries of the Bonjour service, from the LAN addresses of this moment.
    TXTRecord bonjourTXTRecord() const;

    // Whether a datagram from `source` is answered: it is exactly the discovery request and
    // the gate admits its source (counting the reply). No socket involved.
    static bool answers(const QByteArray& datagram, const QHostAddress& source, AgentDiscoveryReplyGate& gate);

private:
    void handleResponderState(std::uint64_t generation, bool ready, std::uint16_t port);
    void setRunning(bool running, std::uint16_t port);
    static QByteArray makeResponse(const AgentConfiguration& configuration,
                                   const std::optional<AgentPublicIdentity>& publicIdentity,
                                   const QStringList& addresses);

    const AgentConfiguration m_configuration;
    const std::optional<AgentPublicIdentity> m_publicIdentity;
    const AddressProvider m_addresses;
    AppLogger m_logger{QStringLiteral("Discovery")};
    AgentDiscoveryReplyGate::Rates m_replyRates;
    QThread m_thread;
    // Both live on m_thread and are deleted there.
    AgentDiscoveryResponder* m_udpListener = nullptr;
    BonjourServiceRegistration* m_bonjourAdvertiser = nullptr;
    // Counts responders, so that a state reported by a responder that has since been
    // replaced or stopped changes nothing.
    std::uint64_t m_generation = 0;
    bool m_isRunning = false;
    std::uint16_t m_boundPort = 0;
    std::function<void()> m_runningHandler;
};
