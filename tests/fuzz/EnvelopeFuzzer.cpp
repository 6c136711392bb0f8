// Feeds outside input to the envelope's two readers, the way the envelope front uses them: the
// request's method, path, query, request id and sequence header become the metadata whose JSON
// is the authenticated data, and the body is read as an envelope and opened with a device key.
// Besides the sanitizers' findings it checks what both ends rely on: the metadata's JSON reads
// back to the same metadata, the canonical target of a query is plain printable ASCII, anything that does
// not open is an AgentError and nothing else, a request sealed the phone's way opens to its
// body, and the same envelope under other metadata does not open.
#include "api/front/AgentEnvelopeSealing.h"
#include "api/front/CanonicalPath.h"
#include "core/json/JSONNumberText.h"
#include "core/json/JSONObjectReader.h"
#include "platform/AgentError.h"
#include "security/envelope/EnvelopeCipher.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Names the broken expectation's line before stopping, so a finding says which one it is.
void requireAt(bool condition, int line)
{
    if (condition)
        return;
    std::fprintf(stderr, "EnvelopeFuzzer: expectation at line %d failed\n", line);
    std::abort();
}
#define require(condition) requireAt((condition), __LINE__)

QString text(FuzzedDataProvider& input, std::size_t length)
{
    return QString::fromStdString(input.ConsumeRandomLengthString(length));
}

const QByteArray& key()
{
    static const QByteArray value(32, '\x5a');
    return value;
}

const QByteArray& nonce()
{
    static const QByteArray value(12, '\x11');
    return value;
}

bool opens(const EncryptedEnvelopePayload& payload, const EnvelopeMetadata& metadata, QByteArray* body = nullptr)
{
    try {
        const QByteArray opened = openEnvelope(payload, metadata, key());
        if (body)
            *body = opened;
        return true;
    } catch (const AgentError&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString method = text(input, 16);
    const QString path = text(input, 256);
    QMap<QString, QString> query;
    for (int items = input.ConsumeIntegralInRange(0, 4); items > 0; --items) {
        const QString name = text(input, 32);
        query.insert(name, text(input, 64));
    }
    const QString requestID = text(input, 64);
    const std::optional<quint64> sequence = parseUnsignedDecimalText(text(input, 24));
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray body(rest.data(), qsizetype(rest.size()));

    // Without a query the target is the path as decoded, as the phone builds it; with one, every
    // part is encoded again into printable ASCII.
    const QString target = canonicalPath(path, query);
    if (query.isEmpty())
        require(target == path);
    else
        for (QChar c : target)
            require(c.unicode() > 0x20 && c.unicode() < 0x7f && c != QLatin1Char('#') && c != QLatin1Char(' '));

    const EnvelopeMetadata metadata{QStringLiteral("dev_fuzz"), requestID, sequence.value_or(0), method, target,
                                    QStringLiteral("http.request")};
    const QByteArray authenticated = metadata.authenticatedData();
    require(EnvelopeMetadata::fromJSON(authenticated) == metadata);

    // The body as the front reads it: an envelope that opens or an AgentError.
    try {
        opens(EncryptedEnvelopePayload::fromJSON(parseJSON(body)), metadata);
    } catch (const AgentError&) {
    }
    // The body as the peer's metadata text.
    try {
        EnvelopeMetadata::fromJSON(body);
    } catch (const AgentError&) {
    }

    // The body as an authentic plaintext: whatever it holds, opening ends in a body or an error.
    opens(EnvelopeCipher::seal(body, metadata, key(), nonce()), metadata);

    // Sealed the phone's way, it opens to its body, and only under its own metadata.
    const QByteArray plaintext = QByteArrayLiteral("{\"body\":\"") + body.toBase64() + QByteArrayLiteral("\"}");
    const EncryptedEnvelopePayload sealed = EnvelopeCipher::seal(plaintext, metadata, key(), nonce());
    QByteArray opened;
    require(opens(sealed, metadata, &opened) && opened == body);
    EnvelopeMetadata replayed = metadata;
    replayed.sequence ^= 1;
    require(!opens(sealed, replayed));
    EnvelopeMetadata elsewhere = metadata;
    elsewhere.path += QLatin1Char('x');
    require(!opens(sealed, elsewhere));
    return 0;
}
