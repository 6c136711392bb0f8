#include "security/envelope/EnvelopeTextSealer.h"

#include "platform/crypto/Base64URL.h"
#include "platform/memory/LargeBuffer.h"
#include "platform/crypto/SecureRandom.h"
#include "security/envelope/EncryptedEnvelopePayload.h"
#include "security/envelope/EnvelopeCryptoError.h"

#include <algorithm>
#include <cstring>

namespace {

const QByteArray& checkedNonce(const QByteArray& nonce)
{
    if (nonce.size() < AESGCM::nonceByteCount)
        throw EnvelopeCryptoError(EnvelopeCryptoError::Kind::invalidNonce);
    return nonce;
}

} // namespace

EnvelopeTextSealer::EnvelopeTextSealer(const EnvelopeMetadata& metadata, const QByteArray& key,
                                       qsizetype plaintextBytes)
    : EnvelopeTextSealer(metadata, key, plaintextBytes, secureRandomBytes(AESGCM::nonceByteCount))
{
}

EnvelopeTextSealer::EnvelopeTextSealer(const EnvelopeMetadata& metadata, const QByteArray& key,
                                       qsizetype plaintextBytes, const QByteArray& nonce)
    // A key of the wrong length is refused by the cipher (CryptoError), never padded or cut.
    : m_encryption(key, checkedNonce(nonce), metadata.authenticatedData())
{
    m_text.reserve(96 + nonce.size() * 2 + std::max<qsizetype>(plaintextBytes, 0) / 3 * 4);
    prepareLargeBuffer(m_text.data(), std::size_t(m_text.capacity()));
    m_text.append(R"({"algorithm":")");
    m_text.append(EncryptedEnvelopePayload::algorithmName.toLatin1());
    m_text.append(R"(","nonce":")");
    appendBase64URL(nonce, m_text);
    m_text.append(R"(","ciphertext":")");
}

void EnvelopeTextSealer::append(QByteArrayView plaintext)
{
    const qsizetype carried = m_pending.size();
    m_pending.resize(carried + plaintext.size());
    m_encryption.update(plaintext, m_pending.data() + carried);
    const qsizetype whole = m_pending.size() / 3 * 3;
    appendBase64URL(QByteArrayView(m_pending).first(whole), m_text);
    const qsizetype rest = m_pending.size() - whole;
    std::memmove(m_pending.data(), m_pending.constData() + whole, size_t(rest));
    m_pending.resize(rest);
}

QByteArray EnvelopeTextSealer::finish()
{
    const QByteArray tag = m_encryption.finish();
    appendBase64URL(m_pending, m_text);
    m_pending.clear();
    m_text.append(R"(","tag":")");
    appendBase64URL(tag, m_text);
    m_text.append(R"("})");
    return std::move(m_text);
}
