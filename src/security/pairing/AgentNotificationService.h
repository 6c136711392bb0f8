#pragma once

#include "platform/logging/AppLogger.h"
#include "platform/notify/NotificationCenter.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// What a pairing notification needs to know of a pairing request: its id, the name the phone
// gave itself, its status text ("pending", "approved", ...) and when it stops being pending.
struct AgentPairingNotice {
    QString id;
    QString deviceName;
    QString status;
    std::optional<QDateTime> expiresAt;
};

// Tells the user about phones that ask to pair: one desktop notification per pending pairing
// request ("pairing-" + id), withdrawn when the request stops being pending: by the pairing code's
// call, or here once the request's expiry has passed; a click on one asks
// the main window to show the connection screen ("openConnectionRequested"). Nothing here throws:
// a refused permission or a failed notification is logged and pairing goes on without it.
// Lives on the main thread as long as the composition root; it is its centre's delegate.
class AgentNotificationService : public QObject, private NotificationCenterDelegate {
    Q_OBJECT
public:
    static inline const QString pairingCategoryIdentifier = QStringLiteral("OSTREL_PAIRING_REQUEST");

    explicit AgentNotificationService(std::shared_ptr<NotificationCenter> center, QObject* parent = nullptr);
    ~AgentNotificationService() override;

    NotificationAuthorizationStatus authorizationStatus() const { return m_authorizationStatus; }

    // Asks for alerts and sound only while the permission is undetermined. Never fails.
    QCoro::Task<void> requestAuthorizationIfNeeded();

    // Shows the notification of a pending request; other statuses, and a missing permission, only log.
    void notifyPairingRequest(const AgentPairingNotice& request);

    // Withdraws the notifications of these pairing request ids.
    void removePairingNotifications(const QStringList& ids);
    // The requests whose shown notification is withdrawn at their expiry, by id.
    const QHash<QString, QDateTime>& expiringNotifications() const { return m_expiries; }

    static QString notificationIdentifier(const QString& pairingRequestID);

private:
    NotificationPresentationOptions willPresent(const NotificationRequest& request) override;
    void didReceive(const NotificationResponse& response) override;

    // Withdraws the notifications whose request has expired, and waits for the next expiry.
    void withdrawExpired();
    void scheduleExpiry();

    std::shared_ptr<NotificationCenter> m_center;
    QHash<QString, QDateTime> m_expiries;
    QTimer m_expiryTimer;
    AppLogger m_logger{QStringLiteral("Notifications")};
    NotificationAuthorizationStatus m_authorizationStatus = NotificationAuthorizationStatus::NotDetermined;
};
