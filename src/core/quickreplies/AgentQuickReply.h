#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// A short named text the phone offers for reuse. `locale` absent means every locale; a
// built-in entry cannot be deleted. Smaller `sortOrder` comes first.
struct AgentQuickReply {
    QString id;
    QString title;
    QString content;
    std::optional<QString> locale;
    bool builtin = false;
    qint64 sortOrder = 0;

    QJsonObject toJSON() const;
    // "locale" may be missing or null; every other key is required. Throws JSONDecodeError.
    static AgentQuickReply fromJSON(const QJsonValue& value);

    bool operator==(const AgentQuickReply&) const = default;
};
