/*
 * Converts the preflight result and its nested checks to JSON and back. Each check has its own
 * conversion, which the result's toJSON() and fromJSON() apply to every element of the list, in
 * order.
 */
#include "core/diagnostics/AgentPreflightResult.h"

#include "core/json/JSONObjectReader.h"

#include <QJsonArray>

QJsonObject AgentPreflightCheck::toJSON() const
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("passed"), passed}, {QStringLiteral("detail"), detail}};
}

AgentPreflightCheck AgentPreflightCheck::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    // Braces evaluate left to right, so the order must match the struct's fields, and of several
    // bad members the first of name, passed and detail is the one reported.
    return {reader.requiredString(QStringLiteral("name")), reader.requiredBool(QStringLiteral("passed")),
            reader.requiredString(QStringLiteral("detail"))};
}

QJsonObject AgentPreflightResult::toJSON() const
{
    QJsonArray array;
    for (const AgentPreflightCheck& check : checks)
        array.append(check.toJSON());
    return {{QStringLiteral("networkAddressAvailable"), networkAddressAvailable},
            {QStringLiteral("codexInstalled"), codexInstalled},
            {QStringLiteral("codexSessionStoreReadable"), codexSessionStoreReadable},
            {QStringLiteral("checks"), array}};
}

AgentPreflightResult AgentPreflightResult::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentPreflightResult result;
    result.networkAddressAvailable = reader.requiredBool(QStringLiteral("networkAddressAvailable"));
    result.codexInstalled = reader.requiredBool(QStringLiteral("codexInstalled"));
    result.codexSessionStoreReadable = reader.requiredBool(QStringLiteral("codexSessionStoreReadable"));
    // A failure inside an element carries its place: a second check without "passed" is reported
    // as "checks[1].passed". An empty array is accepted and gives no checks.
    result.checks = reader.requiredList<AgentPreflightCheck>(QStringLiteral("checks"));
    return result;
}
