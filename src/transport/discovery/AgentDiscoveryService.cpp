#include "transport/discovery/AgentDiscoveryService.h"

#include "core/json/JSONWriter.h"
#include "core/settings/LANAddresses.h"
#include "platform/net/BonjourServiceRegistration.h"
#include "transport/discovery/AgentDiscoveryReplyGate.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {

const QString kResponseType = QStringLiteral("ostrel.agent.v2");
const QString kPlatform = QStringLiteral("linux");
const QString kBonjourType = QStringLiteral("_ostrel._tcp.");
const QString kBonjourDomain = QStringLiteral("local.");

} // namespace

// The UDP socket of one start(), on the discovery thread. Every datagram that is exactly the
// discovery request from a source the gate admits gets one reply from this socket; anything
// else gets nothing.
class AgentDiscoveryResponder final : public QObject {
public:
    using StateHandler = std::function<void(bool ready, std::uint16_t port)>;

    AgentDiscoveryResponder(std::function<QByteArray()> makeReply, AgentDiscoveryReplyGate::Rates rates)
        : m_makeReply(std::move(makeReply)), m_gate(rates)
    {
    }

    // Binds on every interface. The port is not shared: a second Agent on this machine must
    // not silently take over the discovery replies of the first.
    void open(std::uint16_t port, const StateHandler& report)
    {
        m_socket = new QUdpSocket(this);
        connect(m_socket, &QUdpSocket::readyRead, this, &AgentDiscoveryResponder::answerPending);
        if (!m_socket->bind(QHostAddress::Any, port, QAbstractSocket::DontShareAddress)) {
            report(false, 0);
            return;
        }
        report(true, m_socket->localPort());
    }

private:
    void answerPending()
    {
        while (m_socket->hasPendingDatagrams()) {
            const QNetworkDatagram request = m_socket->receiveDatagram();
            if (!request.isValid() || !AgentDiscoveryService::answers(request.data(), request.senderAddress(), m_gate))
                continue;
            m_socket->writeDatagram(m_makeReply(), request.senderAddress(), request.senderPort());
        }
    }

    std::function<QByteArray()> m_makeReply;
    AgentDiscoveryReplyGate m_gate;
    QUdpSocket* m_socket = nullptr;
};

AgentDiscoveryService::AgentDiscoveryService(const AgentConfiguration& configuration,
                                             const std::optional<AgentPublicIdentity>& publicIdentity, QObject* parent)
    : AgentDiscoveryService(configuration, publicIdentity,
                            static_cast<QStringList (*)()>(&privateLANIPv4Addresses), parent)
{
}

AgentDiscoveryService::AgentDiscoveryService(const AgentConfiguration& configuration,
                                             const std::optional<AgentPublicIdentity>& publicIdentity,
                                             AddressProvider addresses, QObject* parent)
    : QObject(parent),
      m_configuration(configuration),
      m_publicIdentity(publicIdentity),
      m_addresses(std::move(addresses))
{
    m_thread.setObjectName(QStringLiteral("com.ostrel.agent.discovery"));
}

AgentDiscoveryService::~AgentDiscoveryService()
{
    stop();
    // Finishing the thread deletes the responder and the advertiser that stop() handed to it.
    m_thread.quit();
    m_thread.wait();
}

void AgentDiscoveryService::start()
{
    if (!m_configuration.enablesDiscovery || m_isRunning || m_udpListener)
        return;
    if (!m_thread.isRunning())
        m_thread.start(QThread::LowPriority);

    const std::uint64_t generation = ++m_generation;
    auto* responder = new AgentDiscoveryResponder(
        [configuration = m_configuration, publicIdentity = m_publicIdentity, addresses = m_addresses] {
            return makeResponse(configuration, publicIdentity, addresses());
        },
        m_replyRates);
    responder->moveToThread(&m_thread);
    m_udpListener = responder;
    QMetaObject::invokeMethod(responder, [this, responder, generation, port = m_configuration.discoveryPort] {
        // The service outlives its thread, so posting back to it from here is safe.
        responder->open(port, [this, generation](bool ready, std::uint16_t boundPort) {
            QMetaObject::invokeMethod(this, [this, generation, ready, boundPort] {
                handleResponderState(generation, ready, boundPort);
            }, Qt::QueuedConnection);
        });
    }, Qt::QueuedConnection);

    // Published at once, without waiting for the responder: the service names the HTTP API,
    // which is already listening.
    if (m_bonjourAdvertiser)
        m_bonjourAdvertiser->deleteLater();
    auto* advertiser = new BonjourServiceRegistration({m_configuration.agentName, kBonjourType, kBonjourDomain,
                                                       m_configuration.port, bonjourTXTRecord()});
    advertiser->moveToThread(&m_thread);
    m_bonjourAdvertiser = advertiser;
    QMetaObject::invokeMethod(advertiser, [advertiser, logger = m_logger] {
        advertiser->setFailureHandler([logger](const BonjourError& error) { logger.error("", {{"", error.message()}}); });
        try {
            advertiser->publish();
        } catch (const BonjourError& error) {
            logger.error("", {{"", error.message()}});
        }
    }, Qt::QueuedConnection);
}

void AgentDiscoveryService::stop()
{
    ++m_generation;
    if (m_udpListener) {
        m_udpListener->deleteLater();
        m_udpListener = nullptr;
    }
    if (m_bonjourAdvertiser) {
        m_bonjourAdvertiser->deleteLater();
        m_bonjourAdvertiser = nullptr;
    }
    setRunning(false, 0);
}

void AgentDiscoveryService::setRunning(bool running, std::uint16_t port)
{
    m_boundPort = port;
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    if (m_runningHandler)
        m_runningHandler();
}

void AgentDiscoveryService::handleResponderState(std::uint64_t generation, bool ready, std::uint16_t port)
{
    if (generation != m_generation)
        return;
    if (ready) {
        setRunning(true, port);
        return;
    }
    // No retry; the Bonjour service stays published until stop().
    setRunning(false, 0);
    if (m_udpListener) {
        m_udpListener->deleteLater();
        m_udpListener = nullptr;
    }
}

bool AgentDiscoveryService::answers(const QByteArray& datagram, const QHostAddress& source,
                                    AgentDiscoveryReplyGate& gate)
{
    // Exact bytes only: no trimming of line ends, no case folding, no prefix match.
    return datagram == requestDatagram && gate.admits(source);
}

QByteArray AgentDiscoveryService::responseDatagram() const
{
    return makeResponse(m_configuration, m_publicIdentity, m_addresses());
}

QByteArray AgentDiscoveryService::makeResponse(const AgentConfiguration& configuration,
                                               const std::optional<AgentPublicIdentity>& publicIdentity,
                                               const QStringList& addresses)
{
    // Written in the field order of the reply, not sorted, as phones have always received it.
    try {
        OrderedJSONObject response;
        response.insert(QStringLiteral("type"), kResponseType)
            .insert(QStringLiteral("agentId"), configuration.agentID)
            .insert(QStringLiteral("agentName"), configuration.agentName)
            .insert(QStringLiteral("agentVersion"), configuration.agentVersion)
            .insert(QStringLiteral("protocolVersion"), configuration.protocolVersion)
            .insert(QStringLiteral("port"), static_cast<int>(configuration.port))
            .insert(QStringLiteral("platform"), kPlatform)
            .insert(QStringLiteral("fingerprint"),
                    publicIdentity ? publicIdentity->fingerprint : QStringLiteral("unavailable"))
            .insert(QStringLiteral("host"), addresses.isEmpty() ? QStringLiteral("Unavailable") : addresses.first())
            .insert(QStringLiteral("addresses"), QJsonArray::fromStringList(addresses));
        return response.toJSON();
    } catch (const JSONWriteError&) {
        return QByteArrayLiteral("{}");
    }
}

AgentDiscoveryService::TXTRecord AgentDiscoveryService::bonjourTXTRecord() const
{
    const QStringList addresses = m_addresses();
    return {
        {QStringLiteral("agentId"), m_configuration.agentID},
        {QStringLiteral("agentName"), m_configuration.agentName},
        {QStringLiteral("agentVersion"), m_configuration.agentVersion},
        {QStringLiteral("protocolVersion"), m_configuration.protocolVersion},
        {QStringLiteral("platform"), kPlatform},
        // The TXT record has always said "Unavailable" with a capital U, unlike the UDP reply.
        {QStringLiteral("fingerprint"), m_publicIdentity ? m_publicIdentity->fingerprint : QStringLiteral("Unavailable")},
        {QStringLiteral("host"), addresses.isEmpty() ? QStringLiteral("Unavailable") : addresses.first()},
        {QStringLiteral("addresses"), addresses.join(QLatin1Char(','))},
        {QStringLiteral("port"), QString::number(m_configuration.port)},
    };
}
