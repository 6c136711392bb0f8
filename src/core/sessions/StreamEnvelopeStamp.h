#pragma once

#include "core/json/JSONWriter.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The four stamp members every realtime stream envelope carries ("eventId", "sequence",
// "protocolVersion", "createdAt"), each left out when absent, in that order.
inline void insertStreamEnvelopeStamp(OrderedJSONObject& object, const std::optional<QString>& eventId,
                                      const std::optional<quint64>& sequence,
                                      const std::optional<QString>& protocolVersion,
                                      const std::optional<QDateTime>& createdAt)
{
    if (eventId)
        object.insert(QStringLiteral("eventId"), *eventId);
    if (sequence)
        object.insertUnsigned(QStringLiteral("sequence"), *sequence);
    if (protocolVersion)
        object.insert(QStringLiteral("protocolVersion"), *protocolVersion);
    if (createdAt)
        object.insert(QStringLiteral("createdAt"), iso8601(*createdAt));
}
