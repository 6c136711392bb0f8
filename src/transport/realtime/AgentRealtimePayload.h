#pragma once

#include "core/json/JSONWriter.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <functional>
#include <optional>

// Any value the realtime side can send: a type whose toJSON() returns an OrderedJSONObject
// (written in its own member order, as realtime JSON is not sorted) or a QJsonValue,
// QJsonObject or QJsonArray (written by the Agent's writer). Encoding happens only when a
// sender needs the bytes, so a value that cannot be written (a number that is not finite)
// fails there, where the failure is reported.
//
// The payload refers to the value it was made from: it is meant to be passed to a call that
// uses it before returning, never kept.
namespace AgentRealtimeJSON {
inline QByteArray encode(const OrderedJSONObject& object) { return object.toJSON(); }
inline QByteArray encode(const QJsonValue& value) { return writeJSON(value); }
inline QByteArray encode(const QJsonObject& value) { return writeJSON(value); }
inline QByteArray encode(const QJsonArray& value) { return writeJSON(value); }
} // namespace AgentRealtimeJSON

class AgentRealtimePayload {
public:
    template <typename T>
        requires requires(const T& value) { AgentRealtimeJSON::encode(value.toJSON()); }
    AgentRealtimePayload(const T& value) // NOLINT(google-explicit-constructor): any value is a payload
        : m_encode([&value] { return AgentRealtimeJSON::encode(value.toJSON()); })
    {
    }
    AgentRealtimePayload(const QJsonValue& value) : m_encode([&value] { return writeJSON(value); }) {}
    AgentRealtimePayload(const QJsonObject& value) : m_encode([&value] { return writeJSON(value); }) {}

    // The JSON bytes. Throws JSONWriteError.
    QByteArray encode() const { return m_encode(); }
    // The same, or none when the value cannot be written.
    std::optional<QByteArray> encodedOrNone() const
    {
        try {
            return m_encode();
        } catch (const JSONWriteError&) {
            return std::nullopt;
        }
    }

private:
    std::function<QByteArray()> m_encode;
};
