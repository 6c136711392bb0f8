#pragma once

#include "platform/AgentError.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

// Why a Bonjour service could not be published: the daemon is unreachable or refused it.
class BonjourError : public AgentError {
public:
    enum class Kind { RegistrationFailed };

    static BonjourError registrationFailed(std::int32_t code);

    Kind kind() const { return m_kind; }
    // The DNS-SD error code as the daemon reported it.
    std::int32_t code() const { return m_code; }
    OSTREL_AGENT_ERROR(BonjourError)

private:
    BonjourError(Kind kind, std::int32_t code, const QString& message)
        : AgentError(message), m_kind(kind), m_code(code) {}
    Kind m_kind;
    std::int32_t m_code;
};

// One DNS-SD service published through Avahi's dns_sd compatibility library for as long as
// this object lives (or until stop()). The object belongs to one thread: publish(), the
// socket notifier that hands the daemon's replies to the library, stop() and the destructor
// must all run there.
class BonjourServiceRegistration final : public QObject {
public:
    struct Service {
        QString name;
        QString type;   // "_name._tcp."
        QString domain; // "local."
        std::uint16_t port = 0;
        // Key and value pairs, each written as one "key=value" TXT string; an entry too long
        // for a TXT string is left out.
        QList<std::pair<QString, QString>> txtRecord;
    };

    explicit BonjourServiceRegistration(Service service, QObject* parent = nullptr);
    ~BonjourServiceRegistration() override;

    // Hands the service to the daemon. Throws BonjourError when the daemon cannot be reached
    // or refuses the registration. A name already taken is tried again shortly, then
    // replaced by "Name (2)", "Name (3)"... Calling it again before stop() does nothing.
    void publish();
    // Withdraws the service; harmless when it is not published.
    void stop();
    // Whether the daemon holds the service now (false while waiting to retry a taken name).
    bool isPublished() const;

    // Called on this object's thread when the daemon reports a failure after publish()
    // returned and the service is given up. The service is withdrawn before the handler runs.
    void setFailureHandler(std::function<void(const BonjourError&)> handler);

private:
    struct Registration;
    std::int32_t registerService();
    void processReply();
    void fail(std::int32_t code);
    void retryAfterConflict();
    void giveUp(std::int32_t code);

    Service m_service;
    QString m_name;       // the name asked of the daemon: the service's, or a renamed one
    int m_conflicts = 0;  // name conflicts since publish()
    bool m_wanted = false; // between publish() and stop() or giving up
    std::unique_ptr<Registration> m_registration;
    // Counts registrations, so a report or retry meant for an earlier one never touches a
    // later one.
    std::uint64_t m_generation = 0;
    std::function<void(const BonjourError&)> m_failureHandler;
};
