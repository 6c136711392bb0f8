/*
 * Keeps one document in a preallocated file of two equal slots, each able to hold a header and a
 * full document. reserve() allocates both slots and must have succeeded before write(), which
 * refuses a file shorter than that. write() fills the slot that does not hold the newest copy,
 * while read() validates both and returns the one with the higher generation. The newest
 * generation and its slot are remembered between writes, and discard() forgets them as it empties
 * the file.
 */
#include "platform/files/ReservedDocumentFile.h"

#include "platform/crypto/Digest.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each copy: the mark, its generation, the document's length, the SHA-256 of those and of the
// document, then the document.
constexpr char copyMark[8] = {'O', 'S', 'T', 'R', 'D', 'O', 'C', '1'};
// Mark at byte 0, generation at 8, length at 16, checksum at 20: 52 bytes in all. readCopy() and
// write() use these offsets as literals, so a layout change must be made in both.
constexpr qint64 headerSize = 8 + 8 + 4 + 32;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Covers generation and length as well as the document, so a header from one write paired with the
// bytes of another does not pass. The mark is left out because readCopy() compares it directly.
QByteArray checksum(quint64 generation, const QByteArray& document)
{
    QByteArray fields(12, Qt::Uninitialized);
    qToLittleEndian<quint64>(generation, fields.data());
    qToLittleEndian<quint32>(quint32(document.size()), fields.data() + 8);
    return sha256(fields + document);
}

// Loops because pread may return fewer bytes than asked. Reaching the end of the file early counts
// as failure, which is how an emptied file yields no copy.
bool readFully(int fd, char* buffer, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, buffer, size_t(size), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        size -= got;
        offset += got;
    }
    return true;
}

bool writeFully(int fd, const char* buffer, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, buffer, size_t(size), off_t(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        buffer += put;
        size -= put;
        offset += put;
    }
    return true;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

ReservedDocumentFile::ReservedDocumentFile(QString path, qint64 capacity)
    : m_path(std::move(path)), m_capacity(capacity)
{
}

// With a capacity of 1000 a slot takes 1052 bytes: slot 0 starts at 0, slot 1 at 1052, and the
// file needs 2104. Changing the capacity moves slot 1, so an existing file must be opened with the
// capacity it was reserved with.
qint64 ReservedDocumentFile::slotSize() const
{
    return headerSize + m_capacity;
}

bool ReservedDocumentFile::reserve(QString* error, Sync sync)
{
    Descriptor file{::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
    if (file.fd < 0) {
        if (error)
            *error = systemReason(errno);
        return false;
    }
    // Blocks on the disk, not only a length: a later write in place needs no new space.
    const int failed = ::posix_fallocate(file.fd, 0, off_t(2 * slotSize()));
    // posix_fallocate returns its error number instead of setting errno. It leaves bytes already
    // in the file alone, so reserving again keeps the stored document.
    if (failed != 0) {
        if (error)
            *error = systemReason(failed);
        return false;
    }
    if (sync == Sync::now && ::fsync(file.fd) != 0) {
        if (error)
            *error = systemReason(errno);
        return false;
    }
    return true;
}

bool ReservedDocumentFile::sync(QString* error) const
{
    Descriptor file{::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC)};
    // The file's length and blocks are part of what a later write needs: fsync, not fdatasync.
    if (file.fd < 0 || ::fsync(file.fd) != 0) {
        if (error)
            *error = systemReason(errno);
        return false;
    }
    return true;
}

bool ReservedDocumentFile::discard(QString* error)
{
    // Forgotten before the cut, so that the next write looks at the slots again instead of
    // trusting a remembered one.
    m_newest.reset();
    m_newestSlot = -1;
    if (::truncate(QFile::encodeName(m_path).constData(), 0) != 0 && errno != ENOENT) {
        if (error)
            *error = systemReason(errno);
        return false;
    }
    return true;
}

std::optional<ReservedDocumentFile::Copy> ReservedDocumentFile::readCopy(int fd, int slot) const
{
    QByteArray header(headerSize, Qt::Uninitialized);
    const qint64 offset = slot * slotSize();
    if (!readFully(fd, header.data(), headerSize, offset) || std::memcmp(header.constData(), copyMark, 8) != 0)
        return std::nullopt;
    Copy copy;
    copy.generation = qFromLittleEndian<quint64>(header.constData() + 8);
    const qint64 length = qFromLittleEndian<quint32>(header.constData() + 16);
    // Checked before the buffer is allocated: a damaged length field could otherwise ask for up to
    // 4 GiB.
    if (length > m_capacity)
        return std::nullopt;
    copy.document = QByteArray(length, Qt::Uninitialized);
    if (!readFully(fd, copy.document.data(), length, offset + headerSize))
        return std::nullopt;
    if (checksum(copy.generation, copy.document) != header.mid(20, 32))
        return std::nullopt;
    return copy;
}

std::optional<QByteArray> ReservedDocumentFile::read() const
{
    Descriptor file{::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return std::nullopt;
    std::optional<Copy> newest;
    for (int slot = 0; slot < 2; ++slot) {
        std::optional<Copy> copy = readCopy(file.fd, slot);
        if (copy && (!newest || copy->generation > newest->generation))
            newest = std::move(copy);
    }
    if (!newest)
        return std::nullopt;
    return newest->document;
}

bool ReservedDocumentFile::write(const QByteArray& document, QString* error, Sync sync)
{
    if (document.size() > m_capacity) {
        if (error)
            *error = QStringLiteral("The document is larger than the file's reserved space.");
        return false;
    }
    // O_CREAT is left out: a file that is not there has no space reserved to write into.
    Descriptor file{::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CLOEXEC)};
    if (file.fd < 0) {
        if (error)
            *error = systemReason(errno);
        return false;
    }
    struct stat status {};
    // A file emptied by discard() or reserved for a smaller capacity stops here, since writing to
    // it would need new disk space.
    if (::fstat(file.fd, &status) != 0 || status.st_size < 2 * slotSize()) {
        if (error)
            *error = QStringLiteral("The file has no reserved space.");
        return false;
    }
    // Runs until a newest slot is known. If neither slot validates, the document goes to slot 0 as
    // generation 1; if slot 0 holds generation 7 and slot 1 holds 6, slot 1 is overwritten as
    // generation 8.
    if (m_newestSlot < 0) {
        for (int slot = 0; slot < 2; ++slot) {
            std::optional<Copy> copy = readCopy(file.fd, slot);
            if (copy && (!m_newest || copy->generation > m_newest->generation)) {
                m_newest = std::move(copy);
                m_newestSlot = slot;
            }
        }
    }
    // The other slot: the newest copy stays whole until this one is.
    const int slot = m_newestSlot == 0 ? 1 : 0;
    const quint64 generation = m_newest ? m_newest->generation + 1 : 1;
    QByteArray bytes(copyMark, 8);
    bytes.resize(headerSize);
    qToLittleEndian<quint64>(generation, bytes.data() + 8);
    qToLittleEndian<quint32>(quint32(document.size()), bytes.data() + 16);
    const QByteArray sum = checksum(generation, document);
    std::memcpy(bytes.data() + 20, sum.constData(), 32);
    bytes += document;
    // fdatasync is enough here because the write stays within the length already reserved.
    if (!writeFully(file.fd, bytes.constData(), bytes.size(), slot * slotSize())
        || (sync == Sync::now && ::fdatasync(file.fd) != 0)) {
        if (error)
            *error = systemReason(errno);
        return false;
    }
    // Updated only after success, so a retry after a failure aims at the same slot and leaves the
    // last good copy alone. The document itself is not kept in memory, as only its generation is
    // needed.
    m_newest = Copy{generation, {}};
    m_newestSlot = slot;
    return true;
}
