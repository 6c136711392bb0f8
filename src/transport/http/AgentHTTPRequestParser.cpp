#include "transport/http/AgentHTTPRequestParser.h"

#include "core/json/JSONNumberText.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <limits>

namespace {

AgentHTTPParseResult refuse(const QString& message, std::int64_t status)
{
    AgentHTTPParseResult result;
    result.kind = AgentHTTPParseResult::Kind::Refused;
    result.refusal = AgentHTTPResponse::text(message, status);
    return result;
}

AgentHTTPParseResult needMoreBytes()
{
    return {};
}

std::optional<QString> decodeUTF8(QByteArrayView bytes)
{
    // Heads are nearly always ASCII, which reads as Latin-1 unchanged and far faster.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QString::fromLatin1(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Spaces and tabs only (every Unicode space separator and the tab); a stray CR or LF inside a
// header line stays part of its value.
bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u == u' ' || u == u'\t';
    return c.category() == QChar::Separator_Space;
}

QStringView trimmedBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// A Content-Length value, blanks around it already trimmed: decimal digits only (leading zeros
// are digits), so a sign, a list, another base or an exponent is not a length, and at most what a
// signed 64-bit offset holds. None otherwise.
std::optional<std::int64_t> contentLengthValue(const QString& value)
{
    // A character outside Latin-1 becomes "?", which is not a digit either.
    const std::optional<quint64> digits = parseUnsignedDecimal(value.toLatin1());
    if (!digits || *digits > quint64(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return std::int64_t(*digits);
}

struct RequestLine {
    std::array<QStringView, 3> pieces;
    int count = 0;
};

// The request line in at most three pieces: the method, the target, and the rest of the line
// after the space that ends the target, kept whole. Runs of spaces before the rest count as one.
RequestLine splitRequestLine(QStringView line)
{
    RequestLine split;
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size() && split.count < 2; ++i) {
        if (line.at(i) != QLatin1Char(' '))
            continue;
        if (i > start)
            split.pieces[std::size_t(split.count++)] = line.mid(start, i - start);
        start = i + 1;
    }
    if (start < line.size())
        split.pieces[std::size_t(split.count++)] = line.mid(start);
    return split;
}

bool isUnreserved(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.'
           || u == '_' || u == '~';
}

bool isSubDelimiter(QChar c)
{
    return QStringView(u"!$&'()*+,;=").contains(c);
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// True when every character of `part` is allowed by `allowed` or starts a valid %XX escape.
template<typename Allowed>
bool isEncodedPart(QStringView part, Allowed allowed)
{
    for (qsizetype i = 0; i < part.size(); ++i) {
        const QChar c = part.at(i);
        if (c == QLatin1Char('%')) {
            if (i + 2 >= part.size() || !isHexDigit(part.at(i + 1)) || !isHexDigit(part.at(i + 2)))
                return false;
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

bool isPathCharacter(QChar c)
{
    return isUnreserved(c) || isSubDelimiter(c) || c == QLatin1Char(':') || c == QLatin1Char('@');
}

bool isValidAuthority(QStringView authority)
{
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const auto userInfo = authority.left(at);
        if (!isEncodedPart(userInfo, [](QChar c) { return isUnreserved(c) || isSubDelimiter(c) || c == QLatin1Char(':'); }))
            return false;
        authority = authority.mid(at + 1);
    }
    QStringView port;
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        const auto literal = authority.mid(1, close - 1);
        for (QChar c : literal) {
            if (!isHexDigit(c) && c != QLatin1Char(':') && c != QLatin1Char('.'))
                return false;
        }
        const auto rest = authority.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        port = rest.isEmpty() ? QStringView() : rest.mid(1);
    } else {
        const qsizetype colon = authority.indexOf(QLatin1Char(':'));
        const auto host = colon < 0 ? authority : authority.left(colon);
        if (!isEncodedPart(host, [](QChar c) { return isUnreserved(c) || isSubDelimiter(c); }))
            return false;
        port = colon < 0 ? QStringView() : authority.mid(colon + 1);
    }
    for (QChar c : port) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

std::optional<QString> percentDecoded(QStringView encoded)
{
    // Only escapes can make bytes that are not ASCII: the checked parts hold no other.
    if (!encoded.contains(QLatin1Char('%')))
        return encoded.toString();
    return decodeUTF8(QByteArray::fromPercentEncoding(encoded.toLatin1()));
}

struct RequestTarget {
    QString path;
    QMap<QString, QString> query;
};

// The target read as it would be inside "http://localhost" + target, by RFC 3986: a target that
// does not start with "/" lengthens the host name and leaves the path empty. Nothing is
// returned when the whole does not parse, or when an escape decodes to something that is not
// UTF-8.
std::optional<RequestTarget> parseTarget(QStringView target)
{
    QString url;
    url.reserve(9 + target.size());
    url.append(QLatin1String("localhost"));
    url.append(target);
    qsizetype end = url.size();
    const qsizetype hash = url.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        const auto fragment = QStringView(url).mid(hash + 1);
        if (!isEncodedPart(fragment, [](QChar c) { return isPathCharacter(c) || c == QLatin1Char('/') || c == QLatin1Char('?'); }))
            return std::nullopt;
        end = hash;
    }
    const QStringView beforeFragment = QStringView(url).left(end);
    const qsizetype question = beforeFragment.indexOf(QLatin1Char('?'));
    std::optional<QStringView> query;
    QStringView hierarchy = beforeFragment;
    if (question >= 0) {
        query = beforeFragment.mid(question + 1);
        hierarchy = beforeFragment.left(question);
        if (!isEncodedPart(*query, [](QChar c) { return isPathCharacter(c) || c == QLatin1Char('/') || c == QLatin1Char('?'); }))
            return std::nullopt;
    }
    const qsizetype slash = hierarchy.indexOf(QLatin1Char('/'));
    const QStringView authority = slash < 0 ? hierarchy : hierarchy.left(slash);
    const QStringView path = slash < 0 ? QStringView() : hierarchy.mid(slash);
    if (!isValidAuthority(authority))
        return std::nullopt;
    if (!isEncodedPart(path, [](QChar c) { return isPathCharacter(c) || c == QLatin1Char('/'); }))
        return std::nullopt;

    RequestTarget result;
    const auto decodedPath = percentDecoded(path);
    if (!decodedPath)
        return std::nullopt;
    result.path = decodedPath->isEmpty() ? QStringLiteral("/") : *decodedPath;
    if (query && !query->isEmpty()) {
        for (QStringView item : query->split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const qsizetype equals = item.indexOf(QLatin1Char('='));
            const auto name = percentDecoded(equals < 0 ? item : item.left(equals));
            const auto value = percentDecoded(equals < 0 ? QStringView() : item.mid(equals + 1));
            if (!name || !value)
                return std::nullopt;
            // One value per name: a repeated name keeps its last value, as headers do.
            result.query.insert(*name, *value);
        }
    }
    return result;
}

} // namespace

AgentHTTPParseResult parseHTTPRequest(const QByteArray& buffer, const std::optional<QString>& remoteAddress)
{
    // The head's end is looked for only where an accepted head can end, so a head that never
    // ends costs no more than the bound, however many bytes follow.
    const QByteArrayView headRegion = QByteArrayView(buffer).first(std::min(buffer.size(), kMaxHTTPHeadBytes + 4));
    const qsizetype headEnd = headRegion.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() < kMaxHTTPHeadBytes + 4)
            return needMoreBytes();
        if (headRegion.first(std::min(headRegion.size(), kMaxHTTPHeadBytes + 2)).indexOf("\r\n") < 0)
            return refuse(QStringLiteral("Request line too long"), 414);
        return refuse(QStringLiteral("Request header fields too large"), 431);
    }
    const qsizetype bodyStart = headEnd + 4;

    const auto head = decodeUTF8(QByteArrayView(buffer).first(headEnd));
    if (!head)
        return refuse(QStringLiteral("Invalid request encoding"), 400);

    // Lines are looked at in place; only the names and values kept become strings of their own.
    const QStringView headText(*head);
    const qsizetype firstLineEnd = headText.indexOf(u"\r\n");
    const RequestLine requestLine = splitRequestLine(firstLineEnd < 0 ? headText : headText.first(firstLineEnd));
    if (requestLine.count != 3)
        return refuse(QStringLiteral("Invalid request line"), 400);
    const auto target = parseTarget(requestLine.pieces[1]);
    if (!target)
        return refuse(QStringLiteral("Invalid request line"), 400);

    const QString contentLengthName = QStringLiteral("content-length");
    QMap<QString, QString> headers;
    std::optional<std::int64_t> contentLength;
    bool transferEncoded = false;
    for (qsizetype lineStart = firstLineEnd < 0 ? headText.size() : firstLineEnd + 2; lineStart < headText.size();) {
        qsizetype lineEnd = headText.indexOf(u"\r\n", lineStart);
        if (lineEnd < 0)
            lineEnd = headText.size();
        const QStringView line = headText.mid(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        QString name = trimmedBlanks(line.left(colon)).toString().toLower();
        QString value = trimmedBlanks(line.mid(colon + 1)).toString();
        if (name == contentLengthName) {
            // A length that is not a decimal number, or two lengths that differ, leave the body's
            // end in doubt: whichever reading we took, a peer in front of us may have taken another.
            const std::optional<std::int64_t> length = contentLengthValue(value);
            if (!length || (contentLength && *contentLength != *length))
                return refuse(QStringLiteral("Invalid content length"), 400);
            contentLength = length;
        } else if (name == QLatin1String("transfer-encoding")) {
            transferEncoded = true;
        }
        headers.insert(std::move(name), std::move(value));
    }

    // Bodies are delimited by Content-Length alone: a chunked or otherwise encoded body cannot
    // be read as the client meant it.
    if (transferEncoded)
        return refuse(QStringLiteral("Invalid content length"), 400);
    const std::int64_t length = contentLength.value_or(0);
    if (length > kMaxHTTPRequestBytes)
        return refuse(QStringLiteral("Invalid content length"), 413);
    const auto expect = headers.constFind(QStringLiteral("expect"));
    const bool awaitsContinue = expect != headers.constEnd()
                                && expect->compare(QLatin1String("100-continue"), Qt::CaseInsensitive) == 0
                                && requestLine.pieces[2] != QLatin1String("HTTP/1.0");
    AgentHTTPParseResult result;
    if (buffer.size() - bodyStart < length) {
        // The head alone, for the server to have it judged before the rest is read.
        result.bytesNeeded = bodyStart + static_cast<qsizetype>(length);
        result.awaitsContinue = awaitsContinue;
    } else {
        result.kind = AgentHTTPParseResult::Kind::Complete;
    }
    AgentHTTPRequest& request = result.request.emplace();
    request.method = requestLine.pieces[0].toString().toUpper();
    request.path = target->path;
    request.query = target->query;
    request.headers = std::move(headers);
    if (result.kind == AgentHTTPParseResult::Kind::Complete)
        request.body = buffer.mid(bodyStart, length);
    request.remoteAddress = remoteAddress;
    return result;
}

bool isHeadRequest(QByteArrayView requestBytes)
{
    // Spaces before the method are skipped, as splitting the request line skips them.
    qsizetype start = 0;
    while (start < requestBytes.size() && requestBytes[start] == ' ')
        ++start;
    if (requestBytes.size() - start < 5 || requestBytes[start + 4] != ' ')
        return false;
    return requestBytes.sliced(start, 4).compare("HEAD", Qt::CaseInsensitive) == 0;
}
