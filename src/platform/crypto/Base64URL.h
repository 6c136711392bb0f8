#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// Base64url (RFC 4648 section 5) without "=" padding: the form keys, nonces, tags and
// signatures take on the wire.
QString base64URLEncode(const QByteArray& bytes);

// The same text as ASCII bytes, for texts long enough that widening them to QString costs
// (sealed artifact payloads).
QByteArray base64URLEncodedBytes(const QByteArray& bytes);

// Strict reading of what base64URLEncode writes: only the url-safe alphabet, no padding, no
// white space, and the canonical form (unused trailing bits zero). Anything else is absent.
std::optional<QByteArray> base64URLDecode(QStringView text);
