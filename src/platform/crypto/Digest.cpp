/*
 * Computes SHA-256 with OpenSSL, in one call or through a context that takes pieces. An SHA256
 * object is ready once constructed, accepts updates and ends with finalize, which drops the
 * context. A null context therefore marks an object that is spent or moved from, and both update
 * and finalize test for it before use. Failures end in an AgentError.
 */
#include "platform/crypto/Digest.h"

#include "platform/AgentError.h"
#include "platform/crypto/OpenSSLHandles.h"

#include <openssl/evp.h>

namespace {

// Only a broken crypto library (or a spent SHA256) gets here; a wrong digest must never be returned.
[[noreturn]] void unavailable()
{
    throw AgentError(QStringLiteral("SHA-256 is unavailable."));
}

} // namespace

QByteArray sha256(const QByteArray& data)
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()),
                   reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(), nullptr) != 1
        || length != 32)
        unavailable();
    return digest;
}

struct SHA256::Context {
    openssl::MDCtx context;
};

SHA256::SHA256() : m_context(std::make_unique<Context>(Context{openssl::MDCtx(EVP_MD_CTX_new())}))
{
    if (!m_context->context || EVP_DigestInit_ex(m_context->context.get(), EVP_sha256(), nullptr) != 1)
        unavailable();
}

// The destructor and the moves are defaulted here because they may delete a Context, which must be
// a complete type by then.
SHA256::~SHA256() = default;
SHA256::SHA256(SHA256&&) noexcept = default;
SHA256& SHA256::operator=(SHA256&&) noexcept = default;

void SHA256::update(QByteArrayView data)
{
    if (!m_context)
        unavailable();
    if (EVP_DigestUpdate(m_context->context.get(), data.data(), static_cast<size_t>(data.size())) != 1)
        unavailable();
}

QByteArray SHA256::finalize()
{
    if (!m_context)
        unavailable();
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    const bool done = EVP_DigestFinal_ex(m_context->context.get(), reinterpret_cast<unsigned char*>(digest.data()),
                                         &length) == 1;
    // Dropped before the result is checked, so the object is spent even when the final step fails.
    m_context.reset();
    if (!done || length != 32)
        unavailable();
    return digest;
}
