#include "platform/session/SingleInstance.h"

#include "platform/logging/AppLogger.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray singleInstanceShowRequest = "show\n";
const QByteArray singleInstanceShownAnswer = "shown\n";
// A request is one short line; anything longer is not one of ours.
constexpr qint64 singleInstanceRequestLimit = 64;
// A client that connects and says nothing is let go after this.
constexpr std::chrono::seconds singleInstanceRequestTimeout{5};

AppLogger singleInstanceLogger()
{
    return AppLogger(QStringLiteral("Application"));
}

} // namespace

QString SingleInstance::nameFor(const QString& dataFolder, bool uiTesting)
{
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(dataFolder), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("OstrelAgent-") + QString::fromLatin1(digest)
           + (uiTesting ? QStringLiteral("-ui-testing") : QString());
}

QString SingleInstance::nameForPort(quint16 port, bool uiTesting)
{
    return QStringLiteral("OstrelAgent-port-") + QString::number(port)
           + (uiTesting ? QStringLiteral("-ui-testing") : QString());
}

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent)
{
    // Qt makes the folder (mode 0700) when the session has none and refuses one that another
    // user owns.
    const QString runtimeFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtimeFolder.isEmpty()) {
        singleInstanceLogger().error("instance.unguarded", {{"reason", QStringLiteral("no runtime folder")}});
        return;
    }
    const QString base = QDir(runtimeFolder).filePath(name);
    m_socketPath = base + QStringLiteral(".socket");
    if (QFile::encodeName(m_socketPath).size() >= qsizetype(sizeof(sockaddr_un::sun_path))) {
        singleInstanceLogger().error("instance.unguarded", {{"reason", QStringLiteral("runtime folder path too long")},
                                                      {"path", runtimeFolder}});
        return;
    }

    const QByteArray lockPath = QFile::encodeName(base + QStringLiteral(".lock"));
    m_lockDescriptor = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockDescriptor < 0) {
        singleInstanceLogger().error("instance.unguarded", {{"reason", QString::fromLocal8Bit(std::strerror(errno))}});
        return;
    }
    if (takeLock())
        return;
    if (errno == EWOULDBLOCK) {
        // Kept open: the lock may still come free while this start asks (the other one quitting).
        m_role = Role::secondary;
        return;
    }
    singleInstanceLogger().error("instance.unguarded", {{"reason", QString::fromLocal8Bit(std::strerror(errno))}});
    ::close(m_lockDescriptor);
    m_lockDescriptor = -1;
}

bool SingleInstance::takeLock()
{
    if (::flock(m_lockDescriptor, LOCK_EX | LOCK_NB) != 0)
        return false;
    m_role = Role::primary;
    // Whatever socket file is there belongs to a process that no longer holds the lock.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    if (!m_server->listen(m_socketPath)) {
        // Still the one Agent; a later start just cannot reach it.
        singleInstanceLogger().error("instance.listen-failed", {{"error", m_server->errorString()}});
    }
    return true;
}

void SingleInstance::stopListening()
{
    if (m_server && m_server->isListening()) {
        // Later starts are refused and wait for the lock, which the kernel frees at the exit.
        m_server->close();
    }
}

SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->close();
        QFile::remove(m_socketPath);
    }
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor);
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        QTimer::singleShot(singleInstanceRequestTimeout, socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > singleInstanceRequestLimit)
            socket->abort();
        return;
    }
    const QByteArray request = socket->readLine(singleInstanceRequestLimit + 1);
    if (request == singleInstanceShowRequest) {
        emit showRequested();
        socket->write(singleInstanceShownAnswer);
    }
    socket->disconnectFromServer();
}

SingleInstance::Activation SingleInstance::activateRunningInstance(std::chrono::milliseconds timeout)
{
    if (m_role != Role::secondary)
        return m_role == Role::primary ? Activation::tookOver : Activation::unanswered;
    const QDeadlineTimer deadline(timeout);
    const auto remaining = [&] { return int(std::clamp<qint64>(deadline.remainingTime(), 1, 1000)); };
    // Refused, not there yet, or closed without an answer: the running one is starting or
    // quitting. Try again shortly, within the deadline.
    const auto pause = [&] { QThread::msleep(std::min<qint64>(20, std::max<qint64>(0, deadline.remainingTime()))); };
    while (!deadline.hasExpired()) {
        if (takeLock())
            return Activation::tookOver;
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (!socket.waitForConnected(remaining())) {
            pause();
            continue;
        }
        socket.write(singleInstanceShowRequest);
        socket.waitForBytesWritten(remaining());
        QByteArray answer;
        while (!answer.endsWith('\n') && answer.size() <= singleInstanceRequestLimit && !deadline.hasExpired()
               && socket.state() == QLocalSocket::ConnectedState) {
            socket.waitForReadyRead(remaining());
            answer += socket.readAll();
        }
        answer += socket.readAll();
        if (answer == singleInstanceShownAnswer)
            return Activation::shown;
        pause();
    }
    return Activation::unanswered;
}
