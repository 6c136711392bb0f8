#include "transport/http/AgentHTTPResponse.h"

namespace {

// Header text can carry values that came from outside (a file name, a request id). A CR or LF
// in it would end the header early and let that text write headers or a body of its own.
QString headerSafe(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

} // namespace

AgentHTTPResponse AgentHTTPResponse::text(const QString& message, std::int64_t status, const QString& contentType)
{
    AgentHTTPResponse response;
    response.statusCode = status;
    response.headers.insert(QStringLiteral("Content-Type"), contentType);
    response.body = message.toUtf8();
    return response;
}

QByteArray AgentHTTPResponse::head() const
{
    QString text = QStringLiteral("HTTP/1.1 %1 %2\r\n").arg(statusCode).arg(reasonPhrase(statusCode));
    text += QStringLiteral("Content-Length: %1\r\n").arg(body.size());
    text += QStringLiteral("Connection: close\r\n");
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        text += headerSafe(it.key()) + QStringLiteral(": ") + headerSafe(it.value()) + QStringLiteral("\r\n");
    text += QStringLiteral("\r\n");
    return text.toUtf8();
}

QString reasonPhrase(std::int64_t statusCode)
{
    switch (statusCode) {
    case 200: return QStringLiteral("OK");
    case 206: return QStringLiteral("Partial Content");
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 405: return QStringLiteral("Method Not Allowed");
    case 409: return QStringLiteral("Conflict");
    case 410: return QStringLiteral("Gone");
    case 413: return QStringLiteral("Payload Too Large");
    case 414: return QStringLiteral("URI Too Long");
    case 426: return QStringLiteral("Upgrade Required");
    case 429: return QStringLiteral("Too Many Requests");
    case 431: return QStringLiteral("Request Header Fields Too Large");
    case 500: return QStringLiteral("Internal Server Error");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    default: return QStringLiteral("Response");
    }
}
