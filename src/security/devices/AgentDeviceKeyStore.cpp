#include "security/devices/AgentDeviceKeyStore.h"

#include <QPromise>
#include <QScopeGuard>

#include <exception>
#include <memory>
#include <type_traits>

namespace {

// The work on the pool, its future told of its result or of what it threw (as its own type).
// Not QtConcurrent::run: waiting on such a future may run the work on the waiting thread, ahead
// of the changes handed over before it.
template <class Work>
QFuture<std::invoke_result_t<Work>> runOn(QThreadPool& pool, Work work)
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    pool.start([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace

AgentDeviceKeyStore::AgentDeviceKeyStore(KeychainStore keychain) : m_keychain(std::move(keychain))
{
    m_writer.setMaxThreadCount(1);
}

AgentDeviceKeyStore::~AgentDeviceKeyStore()
{
    m_writer.waitForDone();
}

QString AgentDeviceKeyStore::account(const QString& deviceID)
{
    return QStringLiteral("device-key-v1-") + deviceID;
}

QFuture<std::optional<QByteArray>> AgentDeviceKeyStore::replaceKey(const QByteArray& key, const QString& deviceID)
{
    handOver(key, deviceID);
    return runOn(m_writer, [this, key, deviceID] {
        std::optional<QByteArray> earlier;
        // Read here, the changes being made one at a time: what the keychain holds just before.
        write(key, deviceID, [&] { earlier = m_keychain.read(account(deviceID)); });
        return earlier;
    });
}

QFuture<void> AgentDeviceKeyStore::restoreKey(const std::optional<QByteArray>& key, const QString& deviceID)
{
    handOver(key, deviceID);
    return runOn(m_writer, [this, key, deviceID] { write(key, deviceID); });
}

QFuture<void> AgentDeviceKeyStore::removeKey(const QString& deviceID)
{
    return restoreKey(std::nullopt, deviceID);
}

void AgentDeviceKeyStore::saveKey(const QByteArray& key, const QString& deviceID)
{
    restoreKey(key, deviceID).waitForFinished();
}

void AgentDeviceKeyStore::deleteKey(const QString& deviceID)
{
    removeKey(deviceID).waitForFinished();
}

std::optional<QByteArray> AgentDeviceKeyStore::loadKey(const QString& deviceID)
{
    quint64 generation = 0;
    {
        const std::lock_guard lock(m_lock);
        if (const auto pending = m_pending.constFind(deviceID); pending != m_pending.constEnd())
            return pending->key;
        if (const auto kept = m_keys.constFind(deviceID); kept != m_keys.constEnd())
            return *kept;
        generation = m_generation;
    }
    std::optional<QByteArray> key = m_keychain.read(account(deviceID));
    if (key) {
        const std::lock_guard lock(m_lock);
        // A change was handed over or ended while the keychain was read: what was read may be
        // the key it replaced, so only the keychain is asked next time.
        if (m_generation == generation)
            m_keys.insert(deviceID, *key);
    }
    return key;
}

void AgentDeviceKeyStore::handOver(const std::optional<QByteArray>& key, const QString& deviceID)
{
    const std::lock_guard lock(m_lock);
    Pending& pending = m_pending[deviceID];
    pending.key = key;
    ++pending.changes;
    m_keys.remove(deviceID);
    ++m_generation;
}

void AgentDeviceKeyStore::write(const std::optional<QByteArray>& key, const QString& deviceID,
                                const std::function<void()>& before)
{
    bool written = false;
    const auto settle = qScopeGuard([&] {
        const std::lock_guard lock(m_lock);
        ++m_generation;
        const auto pending = m_pending.find(deviceID);
        if (--pending->changes > 0)
            return;
        m_pending.erase(pending);
        // Only what the keychain is known to hold: after a failure it may hold either key.
        if (written && key)
            m_keys.insert(deviceID, *key);
        else
            m_keys.remove(deviceID);
    });
    if (before)
        before();
    if (key)
        m_keychain.write(*key, account(deviceID));
    else
        m_keychain.remove(account(deviceID));
    written = true;
}
