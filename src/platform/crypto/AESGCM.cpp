/*
 * Runs AES-256-GCM through OpenSSL's EVP cipher calls, in one go or piece by piece. Sizes are
 * checked first, then both directions share begin(), which returns a context already keyed and fed
 * the additional data. seal() drives one Encryption through its constructor, a single update and
 * finish, so whole and piecewise sealing follow the same path. open() runs its own sequence,
 * because decryption has to be given the tag before its final step. Failures of size, library or
 * tag leave as CryptoError.
 */
#include "platform/crypto/AESGCM.h"

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/OpenSSLHandles.h"

#include <limits>

namespace AESGCM {

namespace {

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// The non-const data() detaches a shared array first, so writing through this pointer leaves other
// copies unchanged.
unsigned char* bytes(QByteArray& data)
{
    return reinterpret_cast<unsigned char*>(data.data());
}

void checkSizes(const QByteArray& key, const QByteArray& nonce)
{
    // OpenSSL takes the key as a bare pointer and reads 32 bytes from it, so the length has to be
    // settled here.
    if (key.size() != keyByteCount)
        throw CryptoError(CryptoError::Kind::incorrectKeySize);
    // A nonce of 11 bytes is refused, while 12 or 16 pass. The upper bound keeps the later cast to
    // int from changing the value.
    if (nonce.size() < nonceByteCount || nonce.size() > std::numeric_limits<int>::max())
        throw CryptoError(CryptoError::Kind::incorrectParameterSize);
}

// OpenSSL counts in int; a larger buffer is refused rather than cut short.
void checkLength(const QByteArray& data)
{
    // The largest size let through is 2147483647 - 16 = 2147483631 bytes.
    if (data.size() > std::numeric_limits<int>::max() - tagByteCount)
        throw CryptoError(CryptoError::Kind::incorrectParameterSize);
}

// Sets up the context for one operation with the key and the nonce of whatever length it has,
// then feeds the additional data.
openssl::CipherCtx begin(bool encrypt, const QByteArray& key, const QByteArray& nonce,
                         const QByteArray& additionalData)
{
    openssl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    int ignored = 0;
    // The order matters: the cipher is chosen first without key or nonce, because the nonce length
    // can only be set on a context that knows its cipher, and it must be set before the nonce is
    // read. The second init passes a null cipher to keep the one chosen. In the update, a null
    // output pointer marks the input as additional data, which is authenticated but not encrypted.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1
        || EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce), encrypt ? 1 : 0) != 1
        || (!additionalData.isEmpty()
            && EVP_CipherUpdate(ctx.get(), nullptr, &ignored, bytes(additionalData), int(additionalData.size()))
                != 1))
        throw CryptoError(CryptoError::Kind::underlyingFailure);
    return ctx;
}

} // namespace

struct Encryption::Context {
    openssl::CipherCtx ctx;
};

Encryption::Encryption(const QByteArray& key, const QByteArray& nonce, const QByteArray& additionalData)
{
    checkSizes(key, nonce);
    checkLength(additionalData);
    m_context = std::make_unique<Context>(Context{begin(true, key, nonce, additionalData)});
}

// Defaulted here, where Context is a complete type, because the unique_ptr has to delete it.
Encryption::~Encryption() = default;

void Encryption::update(QByteArrayView plaintext, char* ciphertext)
{
    // An empty piece changes neither the ciphertext nor the tag, and the output pointer is not
    // touched.
    if (plaintext.isEmpty())
        return;
    if (plaintext.size() > std::numeric_limits<int>::max() - tagByteCount)
        throw CryptoError(CryptoError::Kind::incorrectParameterSize);
    int written = 0;
    // GCM is a stream mode: every byte fed comes out at once.
    if (EVP_CipherUpdate(m_context->ctx.get(), reinterpret_cast<unsigned char*>(ciphertext), &written,
                         reinterpret_cast<const unsigned char*>(plaintext.data()), int(plaintext.size()))
            != 1
        || written != plaintext.size())
        throw CryptoError(CryptoError::Kind::underlyingFailure);
}

QByteArray Encryption::finish()
{
    QByteArray tag(tagByteCount, Qt::Uninitialized);
    // GCM holds no bytes back, so the final step must report 0 bytes; this buffer only gives it a
    // valid place to write. The tag exists only once that step has run, hence the order below.
    unsigned char rest[16];
    int finished = 0;
    if (EVP_CipherFinal_ex(m_context->ctx.get(), rest, &finished) != 1 || finished != 0
        || EVP_CIPHER_CTX_ctrl(m_context->ctx.get(), EVP_CTRL_GCM_GET_TAG, tagByteCount, bytes(tag)) != 1)
        throw CryptoError(CryptoError::Kind::underlyingFailure);
    return tag;
}

SealedBox seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext,
               const QByteArray& additionalData)
{
    // These checks come before any cipher work or allocation; the constructor covers the
    // additional data.
    checkSizes(key, nonce);
    checkLength(plaintext);
    Encryption encryption(key, nonce, additionalData);
    SealedBox box;
    box.ciphertext = QByteArray(plaintext.size(), Qt::Uninitialized);
    encryption.update(plaintext, box.ciphertext.data());
    box.tag = encryption.finish();
    return box;
}

QByteArray open(const QByteArray& key, const QByteArray& nonce, const QByteArray& ciphertext,
                const QByteArray& tag, const QByteArray& additionalData)
{
    checkSizes(key, nonce);
    // GCM itself also works with shorter tags, which prove less, so the full 16 bytes are
    // required.
    if (tag.size() != tagByteCount)
        throw CryptoError(CryptoError::Kind::incorrectParameterSize);
    checkLength(ciphertext);
    checkLength(additionalData);
    openssl::CipherCtx ctx = begin(false, key, nonce, additionalData);
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    // The control call takes a non-const pointer, so it gets a copy instead of the caller's tag.
    QByteArray expectedTag = tag;
    int written = 0;
    int finished = 0;
    // With an empty ciphertext this step is skipped and written stays 0, but the tag is still
    // checked below, which covers the additional data.
    if (!ciphertext.isEmpty()
        && EVP_CipherUpdate(ctx.get(), bytes(plaintext), &written, bytes(ciphertext), int(ciphertext.size())) != 1)
        throw CryptoError(CryptoError::Kind::underlyingFailure);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagByteCount, bytes(expectedTag)) != 1)
        throw CryptoError(CryptoError::Kind::underlyingFailure);
    // The final step compares the tag; nothing of the plaintext leaves unless it matches.
    if (EVP_CipherFinal_ex(ctx.get(), bytes(plaintext) + written, &finished) != 1
        || written + finished != ciphertext.size())
        throw CryptoError(CryptoError::Kind::authenticationFailure);
    return plaintext;
}

} // namespace AESGCM
