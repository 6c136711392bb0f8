#include "platform/Digest.h"

#include "platform/AgentError.h"

#include <openssl/evp.h>

QByteArray sha256(const QByteArray& data)
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()),
                   reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(), nullptr) != 1
        || length != 32) {
        // Only a broken crypto library gets here; a wrong digest must never be returned.
        throw AgentError(QStringLiteral("SHA-256 is unavailable."));
    }
    return digest;
}
