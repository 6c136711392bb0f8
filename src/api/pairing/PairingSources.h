#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

// The source a pairing request's share is counted by: the client's address without its port,
// and for IPv6 the address's /64, since a host is commonly given a whole /64 and could otherwise
// take a fresh address, and with it a fresh share, for every request. An IPv4 client reaching a
// dual-stack listener counts as its IPv4 address. Text that is no address is its own source.
QString pairingSourceKey(const QString& remoteAddress);

// Refusals of pairing requests are logged at most once per source and minute, so a flood of
// them writes a bounded log. It remembers at most maxSources sources at a time; while that many
// were logged within the minute, a further source is not logged. Main thread only.
class PairingRefusalLog {
public:
    static constexpr qsizetype maxSources = 1024;
    static constexpr qint64 intervalSeconds = 60;

    // True when the source's refusal is to be logged now (and it is counted as logged).
    bool shouldLog(const QString& source, const QDateTime& now);

private:
    QHash<QString, QDateTime> m_lastLogged;
};
