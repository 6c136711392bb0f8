#pragma once

#include "platform/keychain/FileKeychainBackend.h"

#include "support/TestSupport.h"

#include <set>

#include <condition_variable>
#include <map>
#include <mutex>

// The file keychain in a folder, whose calls of a kind can be held where they are, on whatever
// thread makes them, until let go: a read after it has read the file, a write (an add or an
// update) or a removal before it touches it. Lets everything go when it goes.
class HeldKeychain final : public KeychainBackend {
public:
    enum class Call { read, write, remove };

    explicit HeldKeychain(QString folder) : m_files(std::move(folder)) {}
    ~HeldKeychain() override { letGo(); }

    void hold(Call call)
    {
        const std::lock_guard lock(m_mutex);
        m_held.insert(call);
    }
    void letGo()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_held.clear();
        }
        m_released.notify_all();
    }
    // Waits, the event loop running, until a call of the kind is held.
    bool reached(Call call)
    {
        return testsupport::waitUntil([&] {
            const std::lock_guard lock(m_mutex);
            return m_waiting[call] > 0;
        });
    }

    CopyResult copyMatching(const QString& service, const QString& account) override
    {
        CopyResult read = m_files.copyMatching(service, account);
        pause(Call::read);
        return read;
    }
    std::int32_t add(const QString& service, const QString& account, const QByteArray& data) override
    {
        pause(Call::write);
        return m_files.add(service, account, data);
    }
    std::int32_t update(const QString& service, const QString& account, const QByteArray& data) override
    {
        pause(Call::write);
        return m_files.update(service, account, data);
    }
    std::int32_t remove(const QString& service, const QString& account) override
    {
        pause(Call::remove);
        return m_files.remove(service, account);
    }

private:
    void pause(Call call)
    {
        std::unique_lock lock(m_mutex);
        if (!m_held.contains(call))
            return;
        ++m_waiting[call];
        m_released.wait(lock, [&] { return !m_held.contains(call); });
        --m_waiting[call];
    }

    FileKeychainBackend m_files;
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::set<Call> m_held;
    std::map<Call, int> m_waiting;
};
