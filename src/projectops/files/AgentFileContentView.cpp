#include "projectops/files/AgentFileContentView.h"

#include "core/json/JSONObjectReader.h"

QJsonObject AgentFileContentView::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("path"), path},
        {QStringLiteral("encoding"), encoding},
        {QStringLiteral("content"), content},
        {QStringLiteral("baseHash"), baseHash},
        {QStringLiteral("readOnly"), readOnly},
        {QStringLiteral("size"), size},
        {QStringLiteral("offset"), offset},
        {QStringLiteral("limit"), limit},
        {QStringLiteral("truncated"), truncated},
    };
}

AgentFileContentView AgentFileContentView::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentFileContentView view;
    view.path = reader.requiredString(QStringLiteral("path"));
    view.encoding = reader.requiredString(QStringLiteral("encoding"));
    view.content = reader.requiredString(QStringLiteral("content"));
    view.baseHash = reader.requiredString(QStringLiteral("baseHash"));
    view.readOnly = reader.requiredBool(QStringLiteral("readOnly"));
    view.size = reader.requiredInteger(QStringLiteral("size"));
    view.offset = reader.requiredInteger(QStringLiteral("offset"));
    view.limit = reader.requiredInteger(QStringLiteral("limit"));
    view.truncated = reader.requiredBool(QStringLiteral("truncated"));
    return view;
}
