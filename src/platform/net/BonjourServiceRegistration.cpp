#include "platform/net/BonjourServiceRegistration.h"

#include <QSocketNotifier>
#include <QTimer>

#include <dns_sd.h>

#include <arpa/inet.h>

#include <chrono>

namespace {

QString errorName(DNSServiceErrorType code)
{
    switch (code) {
    case kDNSServiceErr_Unknown: return QStringLiteral("unknown error (is the Avahi daemon running?)");
    case kDNSServiceErr_NoMemory: return QStringLiteral("out of memory");
    case kDNSServiceErr_BadParam: return QStringLiteral("bad parameter");
    case kDNSServiceErr_NameConflict: return QStringLiteral("name conflict");
    case kDNSServiceErr_Unsupported: return QStringLiteral("unsupported");
    default: return QStringLiteral("error");
    }
}

// The TXT record in the DNS-SD wire form, built by the library's own encoder.
QByteArray encodeTXTRecord(const QList<std::pair<QString, QString>>& entries)
{
    TXTRecordRef record;
    TXTRecordCreate(&record, 0, nullptr);
    for (const auto& [key, value] : entries) {
        const QByteArray keyBytes = key.toUtf8();
        const QByteArray valueBytes = value.toUtf8();
        if (valueBytes.size() > 255)
            continue;
        // An entry the encoder refuses (too long, or a key with "=") is left out; the rest
        // of the record still describes the service.
        TXTRecordSetValue(&record, keyBytes.constData(), static_cast<uint8_t>(valueBytes.size()),
                          valueBytes.constData());
    }
    QByteArray bytes(static_cast<const char*>(TXTRecordGetBytesPtr(&record)), TXTRecordGetLength(&record));
    TXTRecordDeallocate(&record);
    return bytes;
}

} // namespace

BonjourError BonjourError::registrationFailed(std::int32_t code)
{
    return {Kind::RegistrationFailed, code,
            QStringLiteral("Bonjour registration failed: %1 (%2)").arg(errorName(code)).arg(code)};
}

struct BonjourServiceRegistration::Registration {
    DNSServiceRef ref = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Registration()
    {
        // The notifier must go before the library closes the socket it watches.
        notifier.reset();
        if (ref)
            DNSServiceRefDeallocate(ref);
    }
};

BonjourServiceRegistration::BonjourServiceRegistration(Service service, QObject* parent)
    : QObject(parent), m_service(std::move(service))
{
    // Avahi's compatibility layer otherwise prints a warning on stderr at the first
    // registration. Set here, on the constructing thread, rather than where publish() runs.
    if (qEnvironmentVariableIsEmpty("AVAHI_COMPAT_NOWARN"))
        qputenv("AVAHI_COMPAT_NOWARN", "1");
}

BonjourServiceRegistration::~BonjourServiceRegistration() = default;

void BonjourServiceRegistration::setFailureHandler(std::function<void(const BonjourError&)> handler)
{
    m_failureHandler = std::move(handler);
}

bool BonjourServiceRegistration::isPublished() const
{
    return m_registration != nullptr;
}

void BonjourServiceRegistration::publish()
{
    if (m_wanted)
        return;
    m_wanted = true;
    m_conflicts = 0;
    m_name = m_service.name;
    const DNSServiceErrorType error = registerService();
    if (error == kDNSServiceErr_NameConflict) {
        retryAfterConflict();
    } else if (error != kDNSServiceErr_NoError) {
        m_wanted = false;
        throw BonjourError::registrationFailed(error);
    }
}

void BonjourServiceRegistration::stop()
{
    m_wanted = false;
    ++m_generation;
    m_registration.reset();
}

std::int32_t BonjourServiceRegistration::registerService()
{
    const QByteArray txt = encodeTXTRecord(m_service.txtRecord);
    const QByteArray name = m_name.toUtf8();
    const QByteArray type = m_service.type.toUtf8();
    const QByteArray domain = m_service.domain.toUtf8();

    auto callback = [](DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char*, const char*,
                       const char*, void* context) {
        if (error != kDNSServiceErr_NoError)
            static_cast<BonjourServiceRegistration*>(context)->fail(error);
    };

    auto registration = std::make_unique<Registration>();
    const DNSServiceErrorType error = DNSServiceRegister(
        &registration->ref, 0, kDNSServiceInterfaceIndexAny, name.constData(), type.constData(),
        domain.constData(), nullptr, htons(m_service.port), static_cast<uint16_t>(txt.size()),
        txt.isEmpty() ? nullptr : txt.constData(), callback, this);
    if (error != kDNSServiceErr_NoError) {
        registration->ref = nullptr; // the library leaves nothing to release on failure
        return error;
    }

    const int fd = DNSServiceRefSockFD(registration->ref);
    if (fd >= 0) {
        registration->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(registration->notifier.get(), &QSocketNotifier::activated, this,
                &BonjourServiceRegistration::processReply);
    }
    m_registration = std::move(registration);
    ++m_generation;
    return kDNSServiceErr_NoError;
}

void BonjourServiceRegistration::processReply()
{
    if (!m_registration)
        return;
    const DNSServiceErrorType error = DNSServiceProcessResult(m_registration->ref);
    if (error != kDNSServiceErr_NoError)
        fail(error);
}

void BonjourServiceRegistration::fail(std::int32_t code)
{
    // Runs inside DNSServiceProcessResult: tearing the registration down here would free the
    // reference the library is still using, so it is released once the call has returned.
    if (!m_registration)
        return;
    QMetaObject::invokeMethod(this, [this, code, generation = m_generation] {
        if (!m_registration || generation != m_generation)
            return;
        if (code == kDNSServiceErr_NameConflict)
            retryAfterConflict();
        else
            giveUp(code);
    }, Qt::QueuedConnection);
}

void BonjourServiceRegistration::retryAfterConflict()
{
    // A service withdrawn a moment ago still answers for its name on the network (its own
    // records echo back to the daemon for about a second), so a quick stop and publish first
    // meets itself: the same name is tried again after a pause. A name that stays taken
    // belongs to another host, and the service takes "Name (2)", "Name (3)"... as Bonjour does.
    constexpr int sameNameAttempts = 3;
    constexpr int maximumConflicts = 20;
    constexpr auto pause = std::chrono::seconds(1);

    m_registration.reset();
    ++m_generation;
    if (++m_conflicts > maximumConflicts) {
        giveUp(kDNSServiceErr_NameConflict);
        return;
    }
    if (m_conflicts > sameNameAttempts)
        m_name = QStringLiteral("%1 (%2)").arg(m_service.name).arg(m_conflicts - sameNameAttempts + 1);
    QTimer::singleShot(pause, this, [this, generation = m_generation] {
        if (!m_wanted || generation != m_generation)
            return;
        const DNSServiceErrorType error = registerService();
        if (error == kDNSServiceErr_NameConflict)
            retryAfterConflict();
        else if (error != kDNSServiceErr_NoError)
            giveUp(error);
    });
}

void BonjourServiceRegistration::giveUp(std::int32_t code)
{
    m_wanted = false;
    ++m_generation;
    m_registration.reset();
    if (m_failureHandler)
        m_failureHandler(BonjourError::registrationFailed(code));
}
