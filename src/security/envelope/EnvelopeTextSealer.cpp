/*
 * Seals plaintext straight into the envelope's JSON text, without building a payload object first.
 * An EnvelopeTextSealer takes the plaintext in order through append(), which encrypts and encodes
 * as it goes, and finish() closes the text. sealParts() has all parts at hand instead: it encrypts
 * them one after another, then spreads the base64url encoding over a thread pool. Both routes use
 * appendTextHead() and appendTextTail(), so the text around the ciphertext is the same.
 */
#include "security/envelope/EnvelopeTextSealer.h"

#include "platform/crypto/Base64URL.h"
#include "platform/memory/LargeBuffer.h"
#include "platform/memory/RecycledBuffers.h"
#include "platform/crypto/SecureRandom.h"
#include "security/envelope/EncryptedEnvelopePayload.h"
#include "security/envelope/EnvelopeCryptoError.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstring>

namespace {

// Lets the constructor check the nonce within its initialiser list, before the cipher gets it. The
// result refers to the caller's own array.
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
    // plaintextBytes only sizes the buffer: a negative value counts as zero, and too low a value
    // makes the text grow. For 100 bytes the last term gives 132 where 134 characters are written;
    // the 96 covers that remainder besides the fixed text and the tag.
    m_text.reserve(96 + nonce.size() * 2 + std::max<qsizetype>(plaintextBytes, 0) / 3 * 4);
    prepareLargeBuffer(m_text.data(), std::size_t(m_text.capacity()));
    appendTextHead(nonce, m_text);
}

void EnvelopeTextSealer::appendTextHead(const QByteArray& nonce, QByteArray& text)
{
    text.append(R"({"algorithm":")");
    text.append(EncryptedEnvelopePayload::algorithmName.toLatin1());
    text.append(R"(","nonce":")");
    appendBase64URL(nonce, text);
    text.append(R"(","ciphertext":")");
}

void EnvelopeTextSealer::appendTextTail(const QByteArray& tag, QByteArray& text)
{
    text.append(R"(","tag":")");
    appendBase64URL(tag, text);
    text.append(R"("})");
}

QByteArray EnvelopeTextSealer::sealParts(const EnvelopeMetadata& metadata, const QByteArray& key,
                                         std::vector<QByteArray> plaintext, QThreadPool& helpers,
                                         RecycledBuffers& scratch)
{
    return sealParts(metadata, key, std::move(plaintext), helpers, scratch,
                     secureRandomBytes(AESGCM::nonceByteCount));
}

QByteArray EnvelopeTextSealer::sealParts(const EnvelopeMetadata& metadata, const QByteArray& key,
                                         std::vector<QByteArray> plaintext, QThreadPool& helpers,
                                         RecycledBuffers& scratch, const QByteArray& nonce)
{
    AESGCM::Encryption encryption(key, checkedNonce(nonce), metadata.authenticatedData());
    qsizetype total = 0;
    for (const QByteArray& part : plaintext)
        total += part.size();
    QByteArray ciphertext = scratch.take(total);
    ciphertext.resize(total);
    qsizetype at = 0;
    for (QByteArray& part : plaintext) {
        // GCM output is as long as its input, so each part's ciphertext starts where the previous
        // one ended.
        encryption.update(part, ciphertext.data() + at);
        at += part.size();
        scratch.giveBack(std::move(part));
    }

    QByteArray head;
    appendTextHead(nonce, head);
    QByteArray tail;
    // The tag exists only once all parts are encrypted, so the tail is built after the loop.
    appendTextTail(encryption.finish(), tail);
    const qsizetype encoded = base64URLEncodedSize(total);
    QByteArray text = scratch.take(head.size() + encoded + tail.size());
    text.resize(head.size() + encoded + tail.size());
    char* const out = text.data();
    std::memcpy(out, head.constData(), std::size_t(head.size()));
    // Leaves a gap of exactly the encoded size between head and tail, which the helpers fill
    // below.
    std::memcpy(out + head.size() + encoded, tail.constData(), std::size_t(tail.size()));

    // Parts of whole three-byte groups, one a helper, each written at four thirds of its offset.
    constexpr qsizetype smallestPartBytes = 3 * 64 * 1024;
    const qsizetype parts = std::clamp<qsizetype>(total / smallestPartBytes, 1, std::max(helpers.maxThreadCount(), 1));
    // Rounded up to a multiple of three: 1,000,000 bytes on four helpers give 250,002 a part, the
    // last one 249,994. Only the last part can then end in a short group. An empty plaintext gives
    // 0 here, but the loop below is not entered.
    const qsizetype partBytes = (total / parts + 2) / 3 * 3;
    std::vector<qsizetype> starts;
    for (qsizetype start = 0; start < total; start += partBytes)
        starts.push_back(start);
    const QByteArrayView cipherView(ciphertext);
    char* const encodedAt = out + head.size();
    // Blocks until all parts are written, so the captured locals stay alive and the ciphertext can
    // be given back afterwards. The parts write to separate ranges of the text.
    QtConcurrent::blockingMap(&helpers, starts, [&](const qsizetype& start) {
        const QByteArrayView part = cipherView.sliced(start, std::min(partBytes, total - start));
        writeBase64URL(part, encodedAt + start / 3 * 4);
    });
    scratch.giveBack(std::move(ciphertext));
    return text;
}

void EnvelopeTextSealer::append(QByteArrayView plaintext)
{
    const qsizetype carried = m_pending.size();
    m_pending.resize(carried + plaintext.size());
    // The carried bytes are ciphertext already; only the new ones are encrypted, placed behind
    // them. With 2 carried and 5 new, 6 of the 7 bytes are encoded as 8 characters and 1 is
    // carried on.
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
    // The one or two bytes left over form a short group, which may stand only at the very end of
    // the base64url text.
    appendBase64URL(m_pending, m_text);
    m_pending.clear();
    appendTextTail(tag, m_text);
    // Moves the text out, so the sealer is spent after this call.
    return std::move(m_text);
}
