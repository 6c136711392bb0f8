/*
 * Converts a page of messages to JSON and back, keeping the order of the list. An empty page still
 * has its "messages" array, which fromJSON() requires.
 */
#include "core/sessions/AgentSessionMessagePage.h"

#include "core/json/JSONObjectReader.h"

#include <QJsonArray>

QJsonObject AgentSessionMessagePage::toJSON() const
{
    QJsonArray messageArray;
    for (const AgentSessionMessage& message : messages)
        messageArray.append(message.toJSON());
    QJsonObject object{{QStringLiteral("messages"), messageArray}};
    // A cursor of 0 is written like any other; the key is left out only when there is no cursor.
    if (nextCursor)
        object.insert(QStringLiteral("nextCursor"), *nextCursor);
    if (previousCursor)
        object.insert(QStringLiteral("previousCursor"), *previousCursor);
    return object;
}

AgentSessionMessagePage AgentSessionMessagePage::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentSessionMessagePage page;
    page.messages = reader.requiredList<AgentSessionMessage>(QStringLiteral("messages"));
    page.nextCursor = reader.optionalInteger(QStringLiteral("nextCursor"));
    page.previousCursor = reader.optionalInteger(QStringLiteral("previousCursor"));
    return page;
}
