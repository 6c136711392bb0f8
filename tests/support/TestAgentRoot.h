#pragma once

#include "agent/AppEnvironment.h"
#include "platform/files/UserDefaults.h"
#include "platform/keychain/FileKeychainBackend.h"

#include "support/FailingKeychain.h"
#include "support/FreePorts.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

// A LAN address offered to phones by the test roots. It is never contacted: tests reach the
// Agent on 127.0.0.1 only, and the address only shows in invites and discovery answers.
inline const QString injectedLANAddress = QStringLiteral("192.168.213.7");

// A clock that stands still until the test moves it; it starts at the current time.
class TestClock {
public:
    QDateTime now() const { return *m_now; }
    void set(const QDateTime& moment) { *m_now = moment.toUTC(); }
    void advance(qint64 seconds) { *m_now = m_now->addSecs(seconds); }
    AgentClock clock() const
    {
        return [now = m_now] { return *now; };
    }

private:
    std::shared_ptr<QDateTime> m_now = std::make_shared<QDateTime>(QDateTime::currentDateTimeUtc());
};

// The composition roots built from code with what the test picks: free loopback ports for HTTP
// and discovery, the LAN addresses, a keychain folder of its own (or one that holds nothing and
// refuses, for the "identity unavailable" state) and one clock for the pairing store, the API
// application and the screens. It uses the standard user defaults, which are the process's own
// (see TestMain). Keep it alive as long as the environments it built.
class TestAgentRoot {
public:
    enum class Keychain { folder, unavailable };

    explicit TestAgentRoot(QStringList lanAddresses = {injectedLANAddress}, Keychain keychain = Keychain::folder)
    {
        overrides.port = port;
        overrides.discoveryPort = discoveryPort;
        overrides.lanAddresses = [lanAddresses] { return lanAddresses; };
        if (keychain == Keychain::folder) {
            overrides.keychain = std::make_shared<FileKeychainBackend>(m_keychainFolder.filePath(QStringLiteral("keychain")));
        } else {
            auto failing = std::make_shared<FailingKeychain>();
            failing->addStatus = -25293;
            failing->updateStatus = -25293;
            overrides.keychain = failing;
        }
        overrides.clock = clock.clock();
    }

    // The "--ui-testing" root: an empty in-memory store.
    std::unique_ptr<AppEnvironment> uiTesting() { return AppEnvironment::uiTesting(defaults, overrides); }
    // The normal root over the process's on-disk store, for end-to-end checks.
    std::unique_ptr<AppEnvironment> live() { return AppEnvironment::live(defaults, overrides); }

    const quint16 port = freePort();
    const quint16 discoveryPort = freeUdpPort();
    TestClock clock;
    UserDefaults defaults = UserDefaults::standard();
    AppEnvironmentOverrides overrides;

private:
    QTemporaryDir m_keychainFolder;
};

} // namespace testsupport
