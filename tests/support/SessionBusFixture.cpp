/*
 * Runs a private dbus-daemon for tests and plays the desktop's notification service on it. start()
 * writes a bus configuration, launches the daemon and reads back the address it prints, so
 * connect() is of use only after start() has returned true. A fake server takes one connection,
 * exports its slots there and records what Notify and CloseNotification receive. Its emit methods
 * send signals the other way, to the clients on the bus.
 */
#include "support/SessionBusFixture.h"

#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>

namespace testsupport {

namespace {

const QString daemonPath = QStringLiteral("/usr/bin/dbus-daemon");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

PrivateSessionBus::~PrivateSessionBus()
{
    // Qt keeps named connections in a process-wide registry, so they are dropped by name here,
    // while the daemon still runs.
    for (const QString& name : m_connectionNames)
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

bool PrivateSessionBus::start()
{
    if (!QFileInfo(daemonPath).isExecutable()) {
        m_skipReason = QStringLiteral("dbus-daemon is not installed on this machine");
        return false;
    }
    if (!m_folder.isValid()) {
        m_skipReason = QStringLiteral("no temporary folder for the bus");
        return false;
    }
    // Its own configuration: no service activation, so nothing installed on this machine can
    // answer in place of the test's own server.
    const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // With "unix:dir" the daemon picks its own socket name inside the folder, which is why the
    // address has to be read from its output. The open policy lets a test connection own the
    // notification service name.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                              "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                              "<auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              "<allow own=\"*\"/></policy></busconfig>\n")
                   .arg(m_folder.path())
                   .toUtf8());
    file.close();

    m_daemon.setStandardInputFile(QProcess::nullDevice());
    // Without forking, the daemon stays the child that m_daemon controls, so the destructor can
    // stop it.
    m_daemon.start(daemonPath, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                QStringLiteral("--print-address")});
    if (!m_daemon.waitForStarted(5000)) {
        m_skipReason = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    // One read may bring only part of the line, so this waits until a newline has arrived. The 5
    // seconds apply to each wait, not to the whole loop.
    while (!m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(5000))
            return false;
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    return !m_address.isEmpty();
}

QDBusConnection PrivateSessionBus::connect(const QString& connectionName)
{
    m_connectionNames.append(connectionName);
    return QDBusConnection::connectToBus(m_address, connectionName);
}

FakeNotificationServer::FakeNotificationServer(QDBusConnection connection, QStringList capabilities)
    : m_connection(std::move(connection)), m_capabilities(std::move(capabilities))
{
    // The object is exported before the name is claimed, so a client that sees the name can
    // already call it. If the export fails, the name is not requested.
    m_registered = m_connection.registerObject(notificationsPath, this, QDBusConnection::ExportAllSlots)
                && m_connection.registerService(notificationsInterface);
}

FakeNotificationServer::~FakeNotificationServer()
{
    if (m_registered) {
        m_connection.unregisterService(notificationsInterface);
        m_connection.unregisterObject(notificationsPath);
    }
}

void FakeNotificationServer::emitActionInvoked(uint id, const QString& actionKey)
{
    // The class declares no Qt signals, so the message is built by hand. The argument types form
    // its signature: an unsigned id, then the string key.
    QDBusMessage signal = QDBusMessage::createSignal(notificationsPath, notificationsInterface,
                                                     QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    m_connection.send(signal);
}

void FakeNotificationServer::emitNotificationClosed(uint id, uint reason)
{
    QDBusMessage signal = QDBusMessage::createSignal(notificationsPath, notificationsInterface,
                                                     QStringLiteral("NotificationClosed"));
    signal << id << reason;
    m_connection.send(signal);
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return m_capabilities;
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesID, const QString&, const QString& summary,
                                    const QString& body, const QStringList& actions, const QVariantMap& hints, int)
{
    // A replacesID of 0 asks for a fresh id; any other value is returned as it is, known or not.
    // Calls with 0, 0 and 1 return 1, 2 and 1, and leave m_nextID at 3. A replacement is appended
    // as a further record, so the earlier one stays.
    const uint id = replacesID != 0 ? replacesID : m_nextID++;
    m_notifications.append(Notification{id, appName, replacesID, summary, body, actions, hints});
    return id;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    m_closed.append(id);
    // Reason 3 is the specification's code for a notification closed by this call. The signal goes
    // out for unknown ids too.
    emitNotificationClosed(id, 3);
}

// Qt sends the return value as the first reply argument and the reference parameters after it, in
// their declared order.
QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("Ostrel tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

} // namespace testsupport
