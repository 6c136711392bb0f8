#include "transport/http/AgentHTTPResponse.h"

#include <charconv>

namespace {

// Header text can carry values that came from outside (a file name, a request id). A CR or LF
// in it would end the header early and let that text write headers or a body of its own.
QString headerSafe(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

// Puts the header text in as UTF-8 without a CR or LF, straight where it is plain ASCII, as
// header names and most values are.
void appendHeaderText(QByteArray& out, const QString& text)
{
    const QChar* characters = text.constData();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = characters[i].unicode();
        if (c >= 0x80 || c == u'\r' || c == u'\n') {
            out += headerSafe(text).toUtf8();
            return;
        }
    }
    const qsizetype start = out.size();
    out.resize(start + size);
    char* to = out.data() + start;
    for (qsizetype i = 0; i < size; ++i)
        to[i] = char(characters[i].unicode());
}

const char* reasonText(std::int64_t statusCode)
{
    switch (statusCode) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Response";
    }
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
    QByteArray out;
    appendHead(out);
    return out;
}

void AgentHTTPResponse::appendHead(QByteArray& out) const
{
    char number[24];
    const auto appendNumber = [&](std::int64_t value) {
        out.append(number, std::to_chars(number, number + sizeof number, value).ptr - number);
    };
    out += "HTTP/1.1 ";
    appendNumber(statusCode);
    out += ' ';
    out += reasonText(statusCode);
    out += "\r\n";
    if (!omittedBody || omittedBody->bytes) {
        out += "Content-Length: ";
        appendNumber(omittedBody ? *omittedBody->bytes : body.size());
        out += "\r\n";
    }
    out += "Connection: close\r\n";
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        appendHeaderText(out, it.key());
        out += ": ";
        appendHeaderText(out, it.value());
        out += "\r\n";
    }
    out += "\r\n";
}

QString reasonPhrase(std::int64_t statusCode)
{
    return QString::fromLatin1(reasonText(statusCode));
}
