#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

namespace testsupport {

// A private session bus: a real dbus-daemon listening in a temporary folder, stopped when the
// fixture goes away. start() returns false (with the reason in skipReason()) when this machine
// has no dbus-daemon.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool start();
    const QString& address() const { return m_address; }
    const QString& skipReason() const { return m_skipReason; }
    // A further connection to this bus, under a name of its own; closed with the bus.
    QDBusConnection connect(const QString& connectionName);

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QString m_skipReason;
    QStringList m_connectionNames;
};

// A stand-in for the desktop's notification server (org.freedesktop.Notifications), owning the
// service name on its own connection and remembering every call it got.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        uint id = 0;
        QString appName;
        uint replacesID = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit FakeNotificationServer(QDBusConnection connection, QStringList capabilities = {
                                                                      QStringLiteral("actions"),
                                                                      QStringLiteral("body"),
                                                                      QStringLiteral("body-markup"),
                                                                      QStringLiteral("sound")});
    ~FakeNotificationServer() override;

    bool registered() const { return m_registered; }
    const QList<Notification>& notifications() const { return m_notifications; }
    const QList<uint>& closed() const { return m_closed; }

    // What the server sends when the user clicks a notification or it goes away.
    void emitActionInvoked(uint id, const QString& actionKey);
    void emitNotificationClosed(uint id, uint reason);

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesID, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    QDBusConnection m_connection;
    QStringList m_capabilities;
    bool m_registered = false;
    uint m_nextID = 1;
    QList<Notification> m_notifications;
    QList<uint> m_closed;
};

} // namespace testsupport
