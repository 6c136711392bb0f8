#include "core/text/UTF8Validity.h"

#include "platform/memory/KeptScratch.h"

#include <QStringDecoder>

#include <algorithm>
#include <vector>

namespace {

bool isUTF8ContinuationByte(char byte)
{
    return (uchar(byte) & 0xC0) == 0x80;
}

std::vector<QChar>& keptDecodingBuffer()
{
    thread_local std::vector<QChar> buffer;
    return buffer;
}

} // namespace

bool isUTF8Text(QByteArrayView bytes)
{
    constexpr qsizetype pieceBytes = 64 * 1024;
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // Kept by each thread: a fresh one for every file read took its pages from the system each
    // time, which cost more than the decoding. It holds one piece, within the kept bound.
    std::vector<QChar>& buffer = keptDecodingBuffer();
    qsizetype at = 0;
    while (at < bytes.size()) {
        qsizetype end = std::min(at + pieceBytes, bytes.size());
        // A piece ends before a character's first byte, so no character is cut in two. A run of
        // more than three continuation bytes is never text: cut anywhere in it, the next piece
        // begins with a stray one.
        for (int step = 0; step < 3 && end < bytes.size() && isUTF8ContinuationByte(bytes[end]); ++step)
            ++end;
        const QByteArrayView piece = bytes.sliced(at, end - at);
        buffer.resize(size_t(decoder.requiredSpace(piece.size())));
        decoder.appendToBuffer(buffer.data(), piece);
        if (decoder.hasError()) {
            keepScratchWithinBound(buffer);
            return false;
        }
        at = end;
    }
    keepScratchWithinBound(buffer);
    return true;
}

std::size_t utf8CheckKeptBytes()
{
    return keptDecodingBuffer().capacity() * sizeof(QChar);
}
