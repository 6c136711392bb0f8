#pragma once

#include <QFlags>
#include <QMap>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// The desktop's notification centre as the Agent's services see it: a permission, notification
// requests by identifier, their withdrawal, and the user's response to one. The Linux centre
// speaks org.freedesktop.Notifications on the session bus (makeSessionNotificationCenter());
// tests hand services a fake. Main thread only.

enum class NotificationAuthorizationStatus { NotDetermined, Denied, Authorized, Provisional, Ephemeral };

// "notDetermined", "denied", "authorized", "provisional", "ephemeral": the form used in logs.
QString notificationAuthorizationStatusName(NotificationAuthorizationStatus status);

enum class NotificationAuthorizationOption { Alert = 0x1, Sound = 0x2, Badge = 0x4 };
Q_DECLARE_FLAGS(NotificationAuthorizationOptions, NotificationAuthorizationOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(NotificationAuthorizationOptions)

enum class NotificationPresentationOption { Banner = 0x1, Sound = 0x2, Badge = 0x4, List = 0x8 };
Q_DECLARE_FLAGS(NotificationPresentationOptions, NotificationPresentationOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(NotificationPresentationOptions)

// One notification. Title and body are plain text: a centre whose server reads markup escapes
// them, so nothing a peer chose (a device name) is ever shown as markup. The category and the
// user info stay with the Agent; the server never sees them.
struct NotificationRequest {
    QString identifier;
    QString title;
    QString body;
    bool playsDefaultSound = false;
    QString categoryIdentifier;
    QMap<QString, QString> userInfo;

    bool operator==(const NotificationRequest&) const = default;
};

// The user's answer to a notification; a click on the notification itself is "default".
struct NotificationResponse {
    QString actionIdentifier;
    NotificationRequest request;
};

inline const QString notificationDefaultActionIdentifier = QStringLiteral("default");

class NotificationCenterDelegate {
public:
    virtual ~NotificationCenterDelegate() = default;
    // How to show a notification while the Agent runs. Desktop servers always show a
    // notification; the answer decides whether its sound plays.
    virtual NotificationPresentationOptions willPresent(const NotificationRequest& request) = 0;
    virtual void didReceive(const NotificationResponse& response) = 0;
};

class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;

    // The delegate is not owned; a delegate clears itself before it goes away.
    virtual void setDelegate(NotificationCenterDelegate* delegate) = 0;
    virtual NotificationCenterDelegate* delegate() const = 0;

    virtual QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() = 0;
    // Asks for permission; returns whether it was granted. Throws AgentError when the question
    // itself could not be asked.
    virtual QCoro::Task<bool> requestAuthorization(NotificationAuthorizationOptions options) = 0;

    // Shows the notification at once; a request with the identifier of an earlier one replaces
    // it. The completion receives an error description or nothing on success; it may run later.
    using AddCompletion = std::function<void(const std::optional<QString>& error)>;
    virtual void add(const NotificationRequest& request, AddCompletion completion) = 0;

    // Withdraws requests not shown yet, and notifications already shown, by identifier.
    virtual void removePendingNotificationRequests(const QStringList& identifiers) = 0;
    virtual void removeDeliveredNotifications(const QStringList& identifiers) = 0;
};

// The process's centre on the session bus: every caller shares one while any holds it. Without
// a session bus the centre reports "denied" and shows nothing.
std::shared_ptr<NotificationCenter> makeSessionNotificationCenter();
// A centre on the bus at a D-Bus address (tests start their own bus).
std::shared_ptr<NotificationCenter> makeNotificationCenterOnBus(const QString& address);
