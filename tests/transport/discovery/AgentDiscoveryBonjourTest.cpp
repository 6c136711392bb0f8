#include "transport/discovery/AgentDiscoveryService.h"

#include "platform/net/BonjourServiceRegistration.h"

#include "support/TestSupport.h"
#include "transport/discovery/DiscoveryTestValues.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>

#include <cctype>
#include <functional>
#include <memory>
#include <optional>

using testsupport::waitUntil;

namespace {

// A system D-Bus and an Avahi daemon of the test's own, confined to loopback, both stopped
// and their folder removed when the test ends, so the next test starts from nothing again. The
// bus listens at the test process's own system bus address (the Agent, the daemon and
// avahi-browse find it through DBUS_SYSTEM_BUS_ADDRESS), so nothing on this machine's own
// system bus is touched. Only one Avahi daemon can run per machine, so concurrent runs of
// these tests take turns on a lock.
class LoopbackAvahi {
public:
    // Empty when everything runs; otherwise why it could not start.
    QString start()
    {
        for (const char* tool : {"dbus-daemon", "avahi-daemon", "avahi-browse"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool), {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}).isEmpty())
                return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
        }
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        const QString busPath = testsupport::systemBusSocketPath();
        if (!QDir().mkpath(QFileInfo(busPath).absolutePath()))
            return QStringLiteral("cannot make the folder of ") + busPath;
        m_busFolder = QFileInfo(busPath).absolutePath();

        m_lock = std::make_unique<QLockFile>(QDir::temp().filePath(QStringLiteral("ostrel-agent-mdns-test.lock")));
        m_lock->setStaleLockTime(0);
        if (!m_lock->tryLock(60000))
            return QStringLiteral("another mDNS test kept the lock for a minute");

        m_busAddress = "unix:path=" + busPath.toUtf8();
        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        // No pid file: this bus must not stand in the way of the machine's own.
        m_bus.setArguments({"--system", "--nofork", "--nopidfile", "--address=" + QString::fromUtf8(m_busAddress)});
        m_bus.setProcessChannelMode(QProcess::MergedChannels);
        m_bus.start();
        if (!m_bus.waitForStarted(5000))
            return QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
        if (!waitUntil([&] { return QFile::exists(busPath) || m_bus.state() == QProcess::NotRunning; }, 10000)
            || m_bus.state() == QProcess::NotRunning)
            return QStringLiteral("dbus-daemon --system did not come up: ") + QString::fromUtf8(m_bus.readAll());

        const QString config = m_dir.filePath(QStringLiteral("avahi-daemon.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the Avahi configuration");
        file.write("[server]\n"
                   "allow-interfaces=lo\n"
                   "use-ipv4=yes\n"
                   "use-ipv6=no\n"
                   "enable-dbus=yes\n"
                   "[wide-area]\n"
                   "enable-wide-area=no\n"
                   "[publish]\n"
                   "publish-workstation=no\n"
                   "publish-hinfo=no\n"
                   "[reflector]\n"
                   "enable-reflector=no\n");
        file.close();

        m_avahi.setChildProcessModifier(endWithThisProcess);
        m_avahi.setProcessEnvironment(environment());
        m_avahi.setProgram(QStringLiteral("avahi-daemon"));
        m_avahi.setArguments({"--no-chroot", "--no-drop-root", "--no-rlimits", "-f", config});
        m_avahi.setProcessChannelMode(QProcess::MergedChannels);
        m_avahi.start();
        if (!m_avahi.waitForStarted(5000))
            return QStringLiteral("avahi-daemon did not start: ") + m_avahi.errorString();
        QByteArray output;
        const bool up = waitUntil([&] {
            output += m_avahi.readAll();
            return output.contains("Server startup complete") || m_avahi.state() == QProcess::NotRunning;
        }, 15000);
        if (!up || m_avahi.state() == QProcess::NotRunning)
            return QStringLiteral("avahi-daemon did not come up: ") + QString::fromUtf8(output);
        return {};
    }

    ~LoopbackAvahi()
    {
        for (QProcess* process : {&m_avahi, &m_bus}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate(); // SIGTERM to the process id this test started
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        // Only a folder this test made, once its bus is gone.
        if (!m_busFolder.isEmpty() && m_bus.state() == QProcess::NotRunning)
            QDir(m_busFolder).removeRecursively();
    }

    // What avahi-browse resolves for the service type, one row per service.
    struct Row {
        QString name, address;
        int port = 0;
        QStringList txt;
    };
    std::vector<Row> browse(const QString& type)
    {
        QProcess browser;
        browser.setProcessEnvironment(environment());
        browser.start(QStringLiteral("avahi-browse"), {"-rpt", type});
        browser.waitForFinished(15000);
        std::vector<Row> rows;
        for (const QString& line : QString::fromUtf8(browser.readAllStandardOutput()).split('\n')) {
            const QStringList fields = line.split(';');
            if (fields.size() < 10 || fields[0] != "=")
                continue;
            Row row{unescape(fields[3]), fields[7], fields[8].toInt(), {}};
            static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
            for (const auto& match : quoted.globalMatch(fields.mid(9).join(';')))
                row.txt.append(match.captured(1));
            row.txt.sort();
            rows.push_back(row);
        }
        return rows;
    }

    // Waits for a resolved row that satisfies the condition.
    std::optional<Row> waitForRow(const QString& type, const std::function<bool(const Row&)>& condition)
    {
        std::optional<Row> found;
        waitUntil([&] {
            m_lastRows = browse(type);
            for (const Row& row : m_lastRows) {
                if (condition(row))
                    found = row;
            }
            return found.has_value();
        }, 30000);
        return found;
    }

    // What the daemon and the last browse said, for a failure message.
    QString diagnostics()
    {
        QString text = QStringLiteral("last browse:");
        for (const Row& row : m_lastRows)
            text += QStringLiteral("\n  %1 %2:%3 %4").arg(row.name, row.address).arg(row.port).arg(row.txt.join(' '));
        return text + QStringLiteral("\navahi-daemon:\n") + QString::fromUtf8(m_avahi.readAll());
    }

private:
    // A test that crashes or times out must not leave its Avahi daemon behind to block the
    // next run. (A stray bus would block nothing: it has no pid file and a private address.)
    static void endWithThisProcess() { prctl(PR_SET_PDEATHSIG, SIGTERM); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromUtf8(m_busAddress));
        return environment;
    }

    // avahi-browse writes bytes outside plain text as "\DDD" (decimal).
    static QString unescape(const QString& text)
    {
        QByteArray bytes;
        const QByteArray raw = text.toUtf8();
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size() && std::isdigit(static_cast<unsigned char>(raw[i + 1]))) {
                bytes.append(static_cast<char>(raw.mid(i + 1, 3).toInt()));
                i += 3;
            } else if (raw[i] == '\\' && i + 1 < raw.size()) {
                bytes.append(raw[++i]);
            } else {
                bytes.append(raw[i]);
            }
        }
        return QString::fromUtf8(bytes);
    }

    QTemporaryDir m_dir;
    QString m_busFolder;
    std::unique_ptr<QLockFile> m_lock;
    QByteArray m_busAddress;
    QProcess m_bus;
    QProcess m_avahi;
    std::vector<Row> m_lastRows;
};

QStringList sortedTXT(const AgentDiscoveryService::TXTRecord& record)
{
    QStringList entries;
    for (const auto& [key, value] : record)
        entries.append(key + '=' + value);
    entries.sort();
    return entries;
}

} // namespace

// The Agent registers "_ostrel._tcp." with a real Avahi daemon; a browser on the same
// machine resolves it with the HTTP port and the nine TXT entries. After a stop and a start
// the record carries the addresses of that moment.
TEST(AgentDiscoveryBonjourTest, BrowserSeesTheServiceWithItsTXTRecord)
{
    LoopbackAvahi avahi;
    if (const QString reason = avahi.start(); !reason.isEmpty())
        GTEST_SKIP() << "no Avahi daemon for this test: " << reason.toStdString();

    const AgentConfiguration configuration = discoverytest::configuration();
    const AgentPublicIdentity identity = discoverytest::identity();

    auto addresses = std::make_shared<QStringList>(QStringList{"192.168.1.20", "10.0.0.4"});
    AgentDiscoveryService service(configuration, identity, [addresses] { return *addresses; });
    service.start();

    const QStringList expected = sortedTXT(service.bonjourTXTRecord());
    ASSERT_EQ(expected.size(), 9);
    const auto first = avahi.waitForRow("_ostrel._tcp", [](const auto& row) { return row.name == "Ostrel Agent"; });
    ASSERT_TRUE(first.has_value()) << "avahi-browse never resolved the service; "
                                    << avahi.diagnostics().toStdString();
    EXPECT_EQ(first->port, 17321);
    EXPECT_EQ(first->address, "127.0.0.1");
    EXPECT_EQ(first->txt, expected);
    EXPECT_TRUE(first->txt.contains("addresses=192.168.1.20,10.0.0.4"));
    EXPECT_TRUE(first->txt.contains("fingerprint=" + identity.fingerprint));

    service.stop();
    *addresses = QStringList{"10.0.0.9"};
    service.start();
    const auto second = avahi.waitForRow("_ostrel._tcp", [](const auto& row) {
        return row.name == "Ostrel Agent" && row.txt.contains("addresses=10.0.0.9");
    });
    ASSERT_TRUE(second.has_value()) << "the restarted service was not seen with its new TXT record; "
                                     << avahi.diagnostics().toStdString();
    EXPECT_TRUE(second->txt.contains("host=10.0.0.9"));
    service.stop();
}

// Two services asking for one name on the same network: the second keeps trying and then
// takes "Ostrel Agent (2)", as Bonjour renames, rather than disappearing.
TEST(AgentDiscoveryBonjourTest, TakenNameIsRenamed)
{
    LoopbackAvahi avahi;
    if (const QString reason = avahi.start(); !reason.isEmpty())
        GTEST_SKIP() << "no Avahi daemon for this test: " << reason.toStdString();

    auto service = [](std::uint16_t port) {
        return BonjourServiceRegistration::Service{QStringLiteral("Ostrel Agent"), QStringLiteral("_ostrel._tcp."),
                                                   QStringLiteral("local."), port, {{"port", QString::number(port)}}};
    };
    BonjourServiceRegistration first(service(17321));
    first.publish();
    ASSERT_TRUE(avahi.waitForRow("_ostrel._tcp", [](const auto& row) { return row.port == 17321; }).has_value())
        << avahi.diagnostics().toStdString();

    BonjourServiceRegistration second(service(17421));
    std::optional<QString> failure;
    second.setFailureHandler([&](const BonjourError& error) { failure = error.message(); });
    second.publish();
    const auto renamed = avahi.waitForRow("_ostrel._tcp", [](const auto& row) { return row.port == 17421; });
    ASSERT_TRUE(renamed.has_value()) << failure.value_or(QString()).toStdString() << avahi.diagnostics().toStdString();
    EXPECT_EQ(renamed->name, "Ostrel Agent (2)");
    EXPECT_TRUE(second.isPublished());
    EXPECT_FALSE(failure.has_value());
}
