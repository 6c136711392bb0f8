#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

// One reply, as the application returns it. The writer adds Content-Length and
// "Connection: close" itself, so the application never sets them.
struct AgentHTTPResponse {
    // A reply to HEAD made without the body its GET would carry, so that nothing is read or
    // spent for bytes that never go out: Content-Length is the length that body would have,
    // and is left out when that is known only once the body is made.
    struct OmittedBody {
        std::optional<std::int64_t> bytes;
        bool operator==(const OmittedBody&) const = default;
    };

    std::int64_t statusCode = 200;
    // Written as given (names keep their case); the order on the wire is not part of the contract.
    QMap<QString, QString> headers;
    QByteArray body;
    // Only on a reply to HEAD; `body` stays empty then.
    std::optional<OmittedBody> omittedBody;

    static inline const QString plainTextContentType = QStringLiteral("text/plain; charset=utf-8");

    // A reply whose body is the message in UTF-8, with the one header Content-Type.
    static AgentHTTPResponse text(const QString& message, std::int64_t status,
                                  const QString& contentType = plainTextContentType);

    // The status line, Content-Length (see OmittedBody), "Connection: close", the reply's own
    // headers and the empty line, each ending in CR LF. The body follows it on the wire unchanged.
    QByteArray head() const;
    // The same bytes, added to the end of `out`.
    void appendHead(QByteArray& out) const;

    bool operator==(const AgentHTTPResponse&) const = default;
};

// The reason phrase written after a status code; "Response" for codes without their own.
QString reasonPhrase(std::int64_t statusCode);
