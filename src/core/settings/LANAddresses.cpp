/*
 * Turns the machine's network interfaces into an ordered list of private IPv4 addresses. The
 * parameterless entry point reads the kernel's routing table and the interface list afresh, then
 * hands both to the overload that filters, ranks and removes duplicates. That overload and the
 * route parser work on their arguments alone, so the ordering can be tried with made-up
 * interfaces.
 */
#include "core/settings/LANAddresses.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Where the interface stands among Linux interface kinds; lower is better.
int interfaceClass(const QString& name, const std::optional<QString>& defaultRoute)
{
    // Tested before the name prefixes, so a tunnel such as "wg0" that carries the default route
    // gets 0 here and not 3.
    if (defaultRoute && name == *defaultRoute)
        return 0;
    auto startsWithAny = [&name](std::initializer_list<const char*> prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&name](const char* prefix) { return name.startsWith(QLatin1String(prefix)); });
    };
    if (startsWithAny({"docker", "br-", "virbr", "veth", "tun", "tap", "wg"}))
        return 3;
    if (startsWithAny({"en", "eth", "wl"}))
        return 1;
    return 2;
}

} // namespace

bool isPrivateIPv4(const QString& address)
{
    // toLongLong() alone would accept a piece with spaces around the digits; the anchored pattern
    // does not.
    static const QRegularExpression integer(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    QList<qint64> parts;
    for (const QString& piece : address.split(u'.', Qt::SkipEmptyParts)) {
        if (!integer.match(piece).hasMatch())
            continue;
        bool ok = false;
        const qint64 value = piece.toLongLong(&ok);
        if (ok)
            parts.append(value);
    }
    if (parts.size() != 4)
        return false;
    if (std::any_of(parts.begin(), parts.end(), [](qint64 part) { return part < 0 || part > 255; }))
        return false;
    return parts[0] == 10 || (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31)
        || (parts[0] == 192 && parts[1] == 168);
}

int interfaceRank(const QString& interfaceName)
{
    if (interfaceName == QLatin1String("en0"))
        return 0;
    for (const char* name : {"en1", "en2", "en3", "en4"}) {
        if (interfaceName == QLatin1String(name))
            return 1;
    }
    if (interfaceName == QLatin1String("bridge0"))
        return 2;
    return 3;
}

QStringList privateLANIPv4Addresses(const QList<LANInterfaceAddress>& interfaces,
                                    const std::optional<QString>& defaultRouteInterface)
{
    struct Candidate {
        int interfaceClass;
        int rank;
        QString address;
    };
    QList<Candidate> candidates;
    for (const LANInterfaceAddress& entry : interfaces) {
        // An interface can be up without running, for example with its cable unplugged, so both
        // flags are required.
        if (!entry.up || !entry.running || entry.loopback || entry.interfaceName.isEmpty())
            continue;
        if (!isPrivateIPv4(entry.address))
            continue;
        candidates.append(Candidate{interfaceClass(entry.interfaceName, defaultRouteInterface),
                                    interfaceRank(entry.interfaceName), entry.address});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.interfaceClass != b.interfaceClass)
            return a.interfaceClass < b.interfaceClass;
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.address < b.address;
    });
    QStringList addresses;
    for (const Candidate& candidate : candidates) {
        // Keeping the first occurrence keeps the better place only because the list is already
        // sorted.
        if (!addresses.contains(candidate.address))
            addresses.append(candidate.address);
    }
    return addresses;
}

QList<LANInterfaceAddress> systemInterfaceAddresses()
{
    QList<LANInterfaceAddress> entries;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return entries;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr. The family check also makes
        // sizeof(sockaddr_in) the right length below.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
            continue;
        char host[NI_MAXHOST] = {};
        // NI_NUMERICHOST yields the digits themselves, with no name lookup that could block.
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        entries.append(LANInterfaceAddress{QString::fromUtf8(entry->ifa_name), QString::fromUtf8(host),
                                           (entry->ifa_flags & IFF_UP) != 0, (entry->ifa_flags & IFF_RUNNING) != 0,
                                           (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
    // The entries hold their own QString copies, so nothing refers to the list once it is freed.
    freeifaddrs(list);
    return entries;
}

std::optional<QString> defaultRouteInterface(const QByteArray& procNetRoute)
{
    constexpr unsigned routeUp = 0x1; // RTF_UP
    std::optional<QString> best;
    qint64 bestMetric = 0;
    const QList<QByteArray> lines = procNetRoute.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        // Columns are padded with tabs and spaces; simplified() reduces each run to one space so
        // the field indexes hold.
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool flagsOk = false;
        bool metricOk = false;
        const unsigned flags = fields[3].toUInt(&flagsOk, 16);
        const qint64 metric = fields[6].toLongLong(&metricOk);
        // A destination and mask of all zeros match every address, which marks a default route.
        // Flags are hexadecimal: "0003" has the up bit set.
        if (fields[1] != "00000000" || fields[7] != "00000000" || !flagsOk || !metricOk || !(flags & routeUp))
            continue;
        // The strict comparison keeps the earlier line when metrics are equal; metrics 600 and
        // then 100 select the second.
        if (!best || metric < bestMetric) {
            best = QString::fromUtf8(fields[0]);
            bestMetric = metric;
        }
    }
    return best;
}

QStringList privateLANIPv4Addresses()
{
    QFile routes(QStringLiteral("/proc/net/route"));
    std::optional<QString> defaultRoute;
    // Without the routing table no interface gets class 0, and names and addresses alone decide
    // the order.
    if (routes.open(QIODevice::ReadOnly))
        defaultRoute = defaultRouteInterface(routes.readAll());
    return privateLANIPv4Addresses(systemInterfaceAddresses(), defaultRoute);
}
