/*
 * Derives key bytes with OpenSSL's EVP_KDF interface. The inputs are described in a parameter
 * list, and one derive call does both the extract and the expand step.
 */
#include "platform/crypto/HKDF.h"

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/OpenSSLHandles.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <vector>

QByteArray hkdfSHA256(const QByteArray& inputKeyMaterial, const QByteArray& salt, const QByteArray& info,
                      int outputByteCount)
{
    // HKDF numbers its 32-byte blocks with a single byte, so it ends at 255 * 32 = 8160 bytes.
    if (outputByteCount < 1 || outputByteCount > 255 * 32)
        throw CryptoError(CryptoError::Kind::incorrectParameterSize);

    openssl::KDF kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    // A failed fetch leaves ctx null too, so one check covers both steps.
    openssl::KDFCtx ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx)
        throw CryptoError(CryptoError::Kind::underlyingFailure);

    // OpenSSL reads the octet strings without changing them; the casts only drop const.
    auto octets = [](const char* name, const QByteArray& bytes) {
        // The parameter stores the pointer, not the bytes, so the arrays must stay alive and
        // unchanged until the derive call returns.
        return OSSL_PARAM_construct_octet_string(name, const_cast<char*>(bytes.constData()), size_t(bytes.size()));
    };
    // A writable array because the constructor takes a non-const pointer; the length 0 makes
    // OpenSSL measure the string.
    char digest[] = "SHA256";
    std::vector<OSSL_PARAM> params;
    params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0));
    params.push_back(octets(OSSL_KDF_PARAM_KEY, inputKeyMaterial));
    if (!salt.isEmpty())
        params.push_back(octets(OSSL_KDF_PARAM_SALT, salt));
    if (!info.isEmpty())
        params.push_back(octets(OSSL_KDF_PARAM_INFO, info));
    // The list carries no count, so OpenSSL reads on until it meets this end marker.
    params.push_back(OSSL_PARAM_construct_end());

    QByteArray output(outputByteCount, Qt::Uninitialized);
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(output.data()), size_t(output.size()),
                       params.data())
        != 1)
        throw CryptoError(CryptoError::Kind::underlyingFailure);
    return output;
}
