#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// A project's own settings as the phone keeps them on the Agent: the session to open by
// default, the preferred task and a note. The Agent stores and returns them and gives them no
// meaning of its own.
struct AgentProjectConfig {
    std::optional<QString> defaultSessionId;
    std::optional<QString> preferredTaskId;
    std::optional<QString> notes;

    // Keys are the field names; an absent field has no key, so nothing set is {}.
    QJsonObject toJSON() const;
    // Each key may be missing or null; a value of another type than string fails the whole
    // decode (JSONDecodeError); other keys are ignored.
    static AgentProjectConfig fromJSON(const QJsonValue& value);

    bool operator==(const AgentProjectConfig&) const = default;
};
