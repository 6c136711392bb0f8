#pragma once

// Owning handles for the OpenSSL objects the crypto layer uses. Only the crypto sources of
// platform/ include this header.

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

namespace openssl {

struct PKeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct PKeyCtxFree { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
struct MDCtxFree { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };
struct CipherCtxFree { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };
struct KDFFree { void operator()(EVP_KDF* p) const { EVP_KDF_free(p); } };
struct KDFCtxFree { void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); } };

using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;
using MDCtx = std::unique_ptr<EVP_MD_CTX, MDCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using KDF = std::unique_ptr<EVP_KDF, KDFFree>;
using KDFCtx = std::unique_ptr<EVP_KDF_CTX, KDFCtxFree>;

} // namespace openssl
