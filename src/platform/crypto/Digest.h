#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// SHA-256 of a byte string: 32 bytes. Any thread.
QByteArray sha256(const QByteArray& data);

// SHA-256 fed piece by piece, so content read in pieces (a large file) is hashed without ever
// being held whole. Feeding the pieces of a byte string gives the digest of the whole string.
// One object per digest; it may move between threads but is used by one at a time.
class SHA256 {
public:
    SHA256();
    ~SHA256();
    SHA256(SHA256&&) noexcept;
    SHA256& operator=(SHA256&&) noexcept;

    void update(QByteArrayView data);
    // The 32-byte digest of everything fed so far. The object is spent afterwards: a further
    // update or finalize throws.
    QByteArray finalize();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};
