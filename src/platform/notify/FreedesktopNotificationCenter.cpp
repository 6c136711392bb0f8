/*
 * Shows desktop notifications by calling the notification server over D-Bus and passes the user's
 * clicks back to a delegate. A request goes out as an asynchronous Notify call, and only its reply
 * brings the server's id, under which the request is then recorded. Two maps, identifier to server
 * id and server id to request, are changed together by shown() and forget(); later signals and
 * removals find their notification through them. A request withdrawn before its reply is marked,
 * and closed once the id is known. The factories at the end choose between the shared session bus
 * and a private connection.
 */
#include "platform/AgentError.h"
#include "platform/logging/AppLogger.h"
#include "platform/notify/NotificationCenter.h"

#include <QAtomicInteger>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

#include <qcoro/qcorosignal.h>

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");
const QString applicationName = QStringLiteral("Ostrel Agent");
// The freedesktop sound theme's name for an incoming message: the desktop's default sound.
const QString defaultSoundName = QStringLiteral("message-new-instant");

// Thrown when the server's capabilities could not be read for a reason other than there being no
// server.
class NotificationServerUnavailable final : public AgentError {
public:
    explicit NotificationServerUnavailable(const QString& detail)
        : AgentError(QStringLiteral("The notification server could not be asked: ") + detail)
    {
    }
    OSTREL_AGENT_ERROR(NotificationServerUnavailable)
};

// Waits for a D-Bus call without blocking the event loop.
QCoro::Task<QDBusMessage> awaitReply(QDBusPendingCall call)
{
    // The watcher lives in the coroutine's frame, so it survives the suspension; a call that is
    // already answered is not waited for.
    QDBusPendingCallWatcher watcher(call);
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

} // namespace

// org.freedesktop.Notifications over one bus connection. Servers forget our notifications'
// meaning, so the identifier, category and user info of every shown notification stay here,
// keyed by the id the server gave it. Signals are only taken from the current owner of the
// notification service's name, so no other client on the bus can fake a click.
class FreedesktopNotificationCenter final : public QObject, public NotificationCenter {
    Q_OBJECT
public:
    FreedesktopNotificationCenter(QDBusConnection bus, QString privateConnectionName)
        : m_bus(std::move(bus)), m_privateConnectionName(std::move(privateConnectionName))
    {
        if (!m_bus.isConnected()) {
            // Without a bus nothing is subscribed, and add() reports the missing bus through its
            // completion.
            m_status = NotificationAuthorizationStatus::Denied;
            return;
        }
        // The SLOT strings are matched by name and argument types at run time, so changing a
        // slot's signature without changing them here and in the destructor loses the signal with
        // no compile error.
        m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                      SLOT(onActionInvoked(uint, QString)));
        m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                      SLOT(onNotificationClosed(uint, uint)));
    }

    ~FreedesktopNotificationCenter() override
    {
        if (m_bus.isConnected()) {
            m_bus.disconnect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                             SLOT(onActionInvoked(uint, QString)));
            m_bus.disconnect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                             SLOT(onNotificationClosed(uint, uint)));
        }
        // The name is empty for the shared session bus, which other users in the process may still
        // need; only a connection opened for this object is dropped.
        if (!m_privateConnectionName.isEmpty())
            QDBusConnection::disconnectFromBus(m_privateConnectionName);
    }

    void setDelegate(NotificationCenterDelegate* delegate) override { m_delegate = delegate; }
    NotificationCenterDelegate* delegate() const override { return m_delegate; }

    // Reports the last known result without asking the bus, so it stays NotDetermined until
    // requestAuthorization() has had an answer, unless the bus was missing from the start.
    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override { co_return m_status; }

    // There is no permission dialog on the desktop: a notification server that answers on the bus
    // is the permission, and a bus without one is a refusal.
    QCoro::Task<bool> requestAuthorization(NotificationAuthorizationOptions) override
    {
        if (!m_bus.isConnected()) {
            m_status = NotificationAuthorizationStatus::Denied;
            co_return false;
        }
        // The center may be destroyed while the coroutine waits, so no member may be touched after
        // the co_await until this pointer has been checked.
        QPointer<FreedesktopNotificationCenter> self(this);
        const QDBusMessage call =
            QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("GetCapabilities"));
        const QDBusMessage reply = co_await awaitReply(m_bus.asyncCall(call));
        if (!self)
            co_return false;
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const QString name = reply.errorName();
            // These two names mean that no server is there, which counts as a refusal. Other
            // errors, such as a timeout, throw and leave the status as it was.
            if (name == QDBusError::errorString(QDBusError::ServiceUnknown)
                || name == QDBusError::errorString(QDBusError::NoServer)) {
                m_status = NotificationAuthorizationStatus::Denied;
                co_return false;
            }
            throw NotificationServerUnavailable(name + QStringLiteral(": ") + reply.errorMessage());
        }
        const QStringList capabilities =
            reply.arguments().isEmpty() ? QStringList() : reply.arguments().constFirst().toStringList();
        // Decides whether add() escapes bodies. With markup supported, "a < b" is sent as "a &lt;
        // b" and displayed as written; a server without it would show the escape itself, so it
        // gets the plain text.
        m_bodyMarkup = capabilities.contains(QStringLiteral("body-markup"));
        m_status = NotificationAuthorizationStatus::Authorized;
        co_return true;
    }

    // Sends the request and returns before the server has answered. The completion receives an
    // error text, or nullopt on success; with no bus it runs before this returns.
    void add(const NotificationRequest& request, AddCompletion completion) override
    {
        if (!m_bus.isConnected()) {
            if (completion)
                completion(QStringLiteral("No session bus is available."));
            return;
        }
        // With no delegate only a banner is allowed, so the sound is suppressed below even if the
        // request asks for it.
        const NotificationPresentationOptions options =
            m_delegate ? m_delegate->willPresent(request)
                       : NotificationPresentationOptions(NotificationPresentationOption::Banner);

        QVariantMap hints;
        if (request.playsDefaultSound && options.testFlag(NotificationPresentationOption::Sound))
            hints.insert(QStringLiteral("sound-name"), defaultSoundName);
        else
            hints.insert(QStringLiteral("suppress-sound"), true);
        // The installed desktop entry's name, so the server shows the notification under the
        // Agent's own name and icon.
        hints.insert(QStringLiteral("desktop-entry"), AppLogger::subsystem());

        QDBusMessage call =
            QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("Notify"));
        // The second argument is the server id to replace: 7 if this identifier is on screen as 7,
        // or 0 for a new notification. Actions go as pairs of key and label, here one pair for the
        // default action. The uint and int casts fix the D-Bus types, and -1 leaves the expiry to
        // the server.
        call << applicationName << uint(m_serverIDs.value(request.identifier, 0)) << QString() << request.title
             << (m_bodyMarkup ? request.body.toHtmlEscaped() : request.body)
             << QStringList{notificationDefaultActionIdentifier, request.title} << hints << int(-1);

        // Counted and not just flagged, because several calls for one identifier can be in flight
        // at once.
        ++m_pending[request.identifier];
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        // The request is captured by copy since the reply comes after add() has returned. Both the
        // watcher and the connection end with this object, so the completion is not called if the
        // center goes first.
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, request, completion = std::move(completion)](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    const QDBusPendingReply<uint> reply = *finished;
                    // Read before the cleanup below, which may remove the mark. With two calls in
                    // flight at the withdrawal, the first reply lowers the count to 1 and keeps
                    // the mark, the second reaches 0 and clears it, so both are closed.
                    const bool withdrawn = m_withdrawnWhilePending.contains(request.identifier);
                    if (--m_pending[request.identifier] <= 0) {
                        m_pending.remove(request.identifier);
                        m_withdrawnWhilePending.remove(request.identifier);
                    }
                    if (reply.isError()) {
                        if (completion)
                            completion(reply.error().name() + QStringLiteral(": ") + reply.error().message());
                        return;
                    }
                    // The server has already accepted a withdrawn notification, so it can only be
                    // closed by its new id. It is never recorded, and the completion still reports
                    // success.
                    if (withdrawn)
                        close(reply.value());
                    else
                        shown(request, reply.value());
                    if (completion)
                        completion(std::nullopt);
                });
    }

    void removePendingNotificationRequests(const QStringList& identifiers) override
    {
        for (const QString& identifier : identifiers) {
            // A sent call cannot be taken back, so it is only marked for its reply. Identifiers
            // with nothing in flight are skipped, as a leftover mark would close a later request
            // of the same name.
            if (m_pending.contains(identifier))
                m_withdrawnWhilePending.insert(identifier);
        }
    }

    void removeDeliveredNotifications(const QStringList& identifiers) override
    {
        for (const QString& identifier : identifiers) {
            const auto found = m_serverIDs.constFind(identifier);
            if (found == m_serverIDs.constEnd())
                continue;
            // The id is read through `found` before forget() removes that entry. The
            // NotificationClosed signal that follows finds nothing left to forget.
            close(found.value());
            forget(found.value());
        }
    }

private slots:
    void onActionInvoked(uint serverID, const QString& actionKey)
    {
        // An id that is not recorded here, such as that of another application's notification, is
        // ignored. The entry stays after a click and goes when the notification closes.
        const auto found = m_shown.constFind(serverID);
        if (found == m_shown.constEnd() || !m_delegate)
            return;
        m_delegate->didReceive(NotificationResponse{actionKey, found.value()});
    }

    void onNotificationClosed(uint serverID, uint) { forget(serverID); }

private:
    void shown(const NotificationRequest& request, uint serverID)
    {
        // A reply for an older request of the same identifier may come last; one notification per
        // identifier stays on screen.
        const uint previous = m_serverIDs.value(request.identifier, 0);
        if (previous != 0 && previous != serverID) {
            close(previous);
            forget(previous);
        }
        // If the server replaced the notification under the same id, nothing was closed above and
        // both inserts overwrite the old entries.
        m_serverIDs.insert(request.identifier, serverID);
        m_shown.insert(serverID, request);
    }

    // Only asks the server and does not wait or look at the result; the maps are left to the
    // caller, which pairs this with forget() for a recorded id.
    void close(uint serverID)
    {
        const QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                                 QStringLiteral("CloseNotification"))
                                  << serverID;
        m_bus.call(call, QDBus::NoBlock);
    }

    void forget(uint serverID)
    {
        const auto found = m_shown.constFind(serverID);
        if (found == m_shown.constEnd())
            return;
        // The identifier is released only if it still stands for this id: forgetting 5 leaves an
        // identifier that now maps to 8 alone. The entry in m_shown is erased last because `found`
        // is read here.
        if (m_serverIDs.value(found->identifier) == serverID)
            m_serverIDs.remove(found->identifier);
        m_shown.erase(found);
    }

    QDBusConnection m_bus;
    QString m_privateConnectionName;
    NotificationCenterDelegate* m_delegate = nullptr;
    NotificationAuthorizationStatus m_status = NotificationAuthorizationStatus::NotDetermined;
    // Until the server says otherwise, assume it reads markup, so a body is never taken as markup.
    bool m_bodyMarkup = true;
    // Identifier to the id of its notification on screen; m_shown is the way back, from id to
    // request.
    QHash<QString, uint> m_serverIDs;
    QHash<uint, NotificationRequest> m_shown;
    QHash<QString, int> m_pending; // identifier -> Notify calls in flight
    // Holds only identifiers that are also in m_pending; both entries go with the last reply.
    QSet<QString> m_withdrawnWhilePending;
};

std::shared_ptr<NotificationCenter> makeSessionNotificationCenter()
{
    // A weak pointer, so callers share one center while any of them holds it, and the next call
    // after the last has let go makes a new one.
    static std::weak_ptr<NotificationCenter> current;
    if (auto existing = current.lock())
        return existing;
    auto center = std::make_shared<FreedesktopNotificationCenter>(QDBusConnection::sessionBus(), QString());
    current = center;
    return center;
}

std::shared_ptr<NotificationCenter> makeNotificationCenterOnBus(const QString& address)
{
    static QAtomicInteger<int> counter;
    // Qt keeps connections by name, so a number that differs on each call (0, 1, 2 and so on)
    // gives every center a connection of its own, which its destructor drops by that name.
    const QString name = QStringLiteral("ostrel-notifications-%1").arg(counter.fetchAndAddRelaxed(1));
    return std::make_shared<FreedesktopNotificationCenter>(QDBusConnection::connectToBus(address, name), name);
}

#include "FreedesktopNotificationCenter.moc"
