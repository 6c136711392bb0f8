#pragma once

#include <QByteArray>

// HKDF with SHA-256 (RFC 5869): extract with the salt (an empty salt counts as 32 zero bytes),
// then expand with the info to outputByteCount bytes (1 to 8160). Throws
// CryptoError::incorrectParameterSize for an output length outside that range.
QByteArray hkdfSHA256(const QByteArray& inputKeyMaterial, const QByteArray& salt, const QByteArray& info,
                      int outputByteCount);
