#include "projectops/files/AgentFileContentView.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

#include <QStringDecoder>

QJsonObject AgentFileContentView::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("path"), path},
        {QStringLiteral("encoding"), encoding},
        // A byte order mark at the window's start is content, which QString::fromUtf8 would drop.
        {QStringLiteral("content"), QString(QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom)(content))},
        {QStringLiteral("baseHash"), baseHash},
        {QStringLiteral("readOnly"), readOnly},
        {QStringLiteral("size"), size},
        {QStringLiteral("offset"), offset},
        {QStringLiteral("limit"), limit},
        {QStringLiteral("truncated"), truncated},
    };
}

void AgentFileContentView::appendJSON(QByteArray& out) const
{
    const auto boolean = [](bool value) { return value ? QByteArrayView("true") : QByteArrayView("false"); };
    // The members in the writer's sorted order.
    out.append(R"({"baseHash":)");
    appendJSONString(baseHash, out);
    out.append(R"(,"content":)");
    appendJSONUTF8String(content, out);
    out.append(R"(,"encoding":)");
    appendJSONString(encoding, out);
    out.append(R"(,"limit":)").append(QByteArray::number(limit));
    out.append(R"(,"offset":)").append(QByteArray::number(offset));
    out.append(R"(,"path":)");
    appendJSONString(path, out);
    out.append(R"(,"readOnly":)").append(boolean(readOnly));
    out.append(R"(,"size":)").append(QByteArray::number(size));
    out.append(R"(,"truncated":)").append(boolean(truncated));
    out.append('}');
}

qsizetype AgentFileContentView::jsonBytes() const
{
    // The path's characters take at most six bytes each escaped (a control character's \u00xx,
    // or three UTF-8 bytes for one UTF-16 unit); the member names, the hash, the encoding and
    // the numbers fit in the rest.
    return jsonStringContentBytes(content) + (path.size() + encoding.size()) * 6 + baseHash.size() + 256;
}

AgentFileContentView AgentFileContentView::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentFileContentView view;
    view.path = reader.requiredString(QStringLiteral("path"));
    view.encoding = reader.requiredString(QStringLiteral("encoding"));
    view.content = reader.requiredString(QStringLiteral("content")).toUtf8();
    view.baseHash = reader.requiredString(QStringLiteral("baseHash"));
    view.readOnly = reader.requiredBool(QStringLiteral("readOnly"));
    view.size = reader.requiredInteger(QStringLiteral("size"));
    view.offset = reader.requiredInteger(QStringLiteral("offset"));
    view.limit = reader.requiredInteger(QStringLiteral("limit"));
    view.truncated = reader.requiredBool(QStringLiteral("truncated"));
    return view;
}
