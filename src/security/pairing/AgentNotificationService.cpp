/*
 * Puts up a desktop notification for a pending pairing request and takes it down again. The
 * permission is learnt by requestAuthorizationIfNeeded() and kept; before that has run,
 * notifyPairingRequest() finds it undetermined and only logs. A request with an expiry enters a
 * map, and one single-shot timer waits for the earliest entry. Expiry and withdrawal by a caller
 * both end in removePairingNotifications(), which drops the map entry, sets the timer again and
 * clears the notification.
 */
#include "security/pairing/AgentNotificationService.h"

#include "core/text/Localisation.h"
#include "platform/notify/AppNotificationCenter.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

const QString pendingStatus = QStringLiteral("pending");

// The body's one placeholder receives the device name as data: QString::arg replaces in a single
// pass, so "%1" or "%n" inside the name stays as the phone sent it.
QString pairingBody(const QString& deviceName)
{
    // A translation without "%1" is used as it stands, since arg() would find nothing to replace
    // and log a warning.
    const QString format = localizedString(QStringLiteral("notification.pairing.body"));
    return format.contains(QStringLiteral("%1")) ? format.arg(deviceName) : format;
}

bool permitsNotifications(NotificationAuthorizationStatus status)
{
    // NotDetermined counts as no permission, so a request that arrives before the user has
    // answered gets no notification.
    return status == NotificationAuthorizationStatus::Authorized
        || status == NotificationAuthorizationStatus::Provisional;
}

} // namespace

AgentNotificationService::AgentNotificationService(std::shared_ptr<NotificationCenter> center, QObject* parent)
    : QObject(parent), m_center(std::move(center))
{
    m_center->setDelegate(this);
    m_expiryTimer.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, which on a five-minute wait is 15
    // seconds.
    m_expiryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_expiryTimer, &QTimer::timeout, this, &AgentNotificationService::withdrawExpired);
}

AgentNotificationService::~AgentNotificationService()
{
    // The centre is shared and may outlive this object, so it must not keep pointing here. The
    // check leaves alone a delegate that has been set in the meantime.
    if (m_center->delegate() == this)
        m_center->setDelegate(nullptr);
}

QString AgentNotificationService::notificationIdentifier(const QString& pairingRequestID)
{
    return QStringLiteral("pairing-") + pairingRequestID;
}

QCoro::Task<void> AgentNotificationService::requestAuthorizationIfNeeded()
{
    // The centre and logger are held by value so that nothing dangles should the service go away
    // while the question is open.
    QPointer<AgentNotificationService> self(this);
    std::shared_ptr<NotificationCenter> center = m_center;
    const AppLogger logger = m_logger;

    const NotificationAuthorizationStatus existing = co_await center->authorizationStatus();
    // The service may be destroyed during any co_await, so after one its members are touched only
    // behind this check.
    if (self)
        m_authorizationStatus = existing;
    if (existing != NotificationAuthorizationStatus::NotDetermined) {
        logger.info("notifications.authorization existing", {{"status", notificationAuthorizationStatusName(existing)}});
        co_return;
    }

    bool granted = false;
    try {
        granted = co_await center->requestAuthorization(NotificationAuthorizationOption::Alert
                                                        | NotificationAuthorizationOption::Sound);
    } catch (const std::exception& error) {
        logger.error("notifications.authorization failed", {{"error", QString::fromUtf8(error.what())}});
        // The status stored above is still NotDetermined, so notifications stay off until a later
        // call learns otherwise.
        co_return;
    }

    // Asked again because the answer is only yes or no, while notifyPairingRequest() needs the
    // exact status.
    const NotificationAuthorizationStatus status = co_await center->authorizationStatus();
    if (self)
        m_authorizationStatus = status;
    logger.info("notifications.authorization requested",
                {{"granted", granted}, {"status", notificationAuthorizationStatusName(status)}});
}

void AgentNotificationService::notifyPairingRequest(const AgentPairingNotice& request)
{
    if (request.status != pendingStatus) {
        m_logger.debug("notifications.pairing skipped", {{"id", request.id}, {"status", request.status}});
        return;
    }
    // The permission seen at launch decides; the centre is not asked again.
    if (!permitsNotifications(m_authorizationStatus)) {
        m_logger.error("notifications.pairing unavailable",
                       {{"id", request.id}, {"status", notificationAuthorizationStatusName(m_authorizationStatus)}});
        return;
    }

    NotificationRequest notification;
    notification.identifier = notificationIdentifier(request.id);
    notification.title = localizedString(QStringLiteral("notification.pairing.title"));
    notification.body = pairingBody(request.deviceName);
    notification.playsDefaultSound = true;
    notification.categoryIdentifier = pairingCategoryIdentifier;
    notification.userInfo = {{QStringLiteral("type"), QStringLiteral("pairingRequest")},
                             {QStringLiteral("pairingRequestId"), request.id}};

    // The callback holds copies of the logger and the id, not the service, so it may run after the
    // service is gone.
    m_center->add(notification, [logger = m_logger, id = request.id](const std::optional<QString>& error) {
        if (error)
            logger.error("notifications.pairing add-failed", {{"id", id}, {"error", *error}});
        else
            logger.info("notifications.pairing delivered", {{"id", id}});
    });
    // An expired request asks for nothing any more, whether or not anything reads it again.
    if (request.expiresAt) {
        // Entered whatever the centre reports about the add. A second notice with the same id
        // replaces the earlier expiry.
        m_expiries.insert(request.id, *request.expiresAt);
        scheduleExpiry();
    }
}

void AgentNotificationService::withdrawExpired()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Ids are collected first, because removePairingNotifications() changes the map that this loop
    // walks.
    QStringList expired;
    for (auto entry = m_expiries.constBegin(); entry != m_expiries.constEnd(); ++entry) {
        if (entry.value() <= now)
            expired.append(entry.key());
    }
    // Withdrawing also forgets them and waits for the next.
    if (expired.isEmpty())
        scheduleExpiry();
    else
        removePairingNotifications(expired);
}

void AgentNotificationService::scheduleExpiry()
{
    if (m_expiries.isEmpty()) {
        m_expiryTimer.stop();
        return;
    }
    QDateTime next = m_expiries.constBegin().value();
    for (const QDateTime& expiry : std::as_const(m_expiries))
        next = std::min(next, expiry);
    // A timer's interval is an int of milliseconds; a request lives minutes.
    constexpr qint64 longestWait = 24 * 60 * 60 * 1000;
    // An expiry already past gives 0 and is handled on the next turn of the event loop. One 30
    // hours ahead waits 24 hours (86,400,000 ms, which fits an int), finds nothing due and then
    // waits the other 6.
    const qint64 wait = std::clamp<qint64>(QDateTime::currentDateTimeUtc().msecsTo(next), 0, longestWait);
    m_expiryTimer.start(int(wait));
}

void AgentNotificationService::removePairingNotifications(const QStringList& ids)
{
    if (ids.isEmpty())
        return;
    // Must come before scheduleExpiry(): an expired id left in the map would give a wait of 0
    // again and again. An id without an entry is no error.
    for (const QString& id : ids)
        m_expiries.remove(id);
    scheduleExpiry();
    QStringList identifiers;
    identifiers.reserve(ids.size());
    for (const QString& id : ids)
        identifiers.append(notificationIdentifier(id));
    // A notification may still be waiting or already be shown, so both kinds are removed.
    m_center->removePendingNotificationRequests(identifiers);
    m_center->removeDeliveredNotifications(identifiers);
    // Counts the ids passed in, whether or not each had a notification.
    m_logger.info("notifications.pairing removed", {{"count", QString::number(identifiers.size())}});
}

NotificationPresentationOptions AgentNotificationService::willPresent(const NotificationRequest&)
{
    return NotificationPresentationOption::Banner | NotificationPresentationOption::Sound;
}

// The posted lambda captures nothing and is tied to the default centre, so the request to open the
// screen goes out even if this service is destroyed first.
void AgentNotificationService::didReceive(const NotificationResponse& response)
{
    if (response.request.categoryIdentifier != pairingCategoryIdentifier)
        return;
    // Posted from the event loop, not from inside the centre's signal delivery.
    QTimer::singleShot(0, &AppNotificationCenter::defaultCenter(),
                       [] { AppNotificationCenter::defaultCenter().post(openConnectionRequested); });
}
