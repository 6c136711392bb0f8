#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// Base64url (RFC 4648 section 5) without "=" padding: the form keys, nonces, tags and
// signatures take on the wire.
QString base64URLEncode(const QByteArray& bytes);

// The same text as ASCII bytes, for texts long enough that widening them to QString costs
// (sealed artifact payloads).
QByteArray base64URLEncodedBytes(const QByteArray& bytes);

// The same text appended to `out` in place, for writers that encode a long text piece by piece
// into the bytes they send: pieces whose sizes are multiples of three join into the text of
// their concatenation.
void appendBase64URL(QByteArrayView bytes, QByteArray& out);

// Standard base64 ("+" and "/", "=" padding), appended the same way.
void appendBase64(QByteArrayView bytes, QByteArray& out);

// Strict reading of what base64URLEncode writes: only the url-safe alphabet, no padding, no
// white space, and the canonical form (unused trailing bits zero). Anything else is absent.
std::optional<QByteArray> base64URLDecode(QStringView text);
