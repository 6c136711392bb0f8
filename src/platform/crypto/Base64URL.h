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

// The same text written at `out`, which has room for base64URLEncodedSize(bytes.size())
// characters; returns how many were written. For writers that encode parts of one long text side
// by side, each into its own place: parts whose sizes are multiples of three, written at four
// thirds of their offsets, join into the text of the whole.
qsizetype writeBase64URL(QByteArrayView bytes, char* out);
constexpr qsizetype base64URLEncodedSize(qsizetype bytes) { return (bytes * 4 + 2) / 3; }

// Standard base64 ("+" and "/", "=" padding), appended the same way.
void appendBase64(QByteArrayView bytes, QByteArray& out);

// Strict reading of what base64URLEncode writes: only the url-safe alphabet, no padding, no
// white space, and the canonical form (unused trailing bits zero). Anything else is absent.
std::optional<QByteArray> base64URLDecode(QStringView text);
