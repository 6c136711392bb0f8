#include "core/json/JSONParsing.h"

#include <QByteArrayView>

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr QByteArrayView byteOrderMark("\xEF\xBB\xBF", 3);
constexpr QByteArrayView escapedByteOrderMark("\\ufeff", 6);

// Where the next byte-order mark begins, from `from` on; -1 when there is none. Compared 16
// places at a time where the processor can: a search keyed on the lead byte alone crawls through
// Chinese text, whose fullwidth punctuation shares it.
qsizetype nextByteOrderMark(const QByteArray& bytes, qsizetype from)
{
    const char* const begin = bytes.constData();
    const char* const end = begin + bytes.size();
    const char* at = begin + from;
#if defined(__SSE2__)
    const __m128i lead = _mm_set1_epi8(byteOrderMark[0]);
    const __m128i second = _mm_set1_epi8(byteOrderMark[1]);
    const __m128i third = _mm_set1_epi8(byteOrderMark[2]);
    for (; end - at >= 16 + 2; at += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        const __m128i afterNext = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
        const __m128i marks = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(here, lead), _mm_cmpeq_epi8(next, second)),
                                            _mm_cmpeq_epi8(afterNext, third));
        if (const int places = _mm_movemask_epi8(marks))
            return at - begin + std::countr_zero(unsigned(places));
    }
#endif
    const void* found = ::memmem(at, size_t(end - at), byteOrderMark.data(), size_t(byteOrderMark.size()));
    return found ? static_cast<const char*>(found) - begin : -1;
}

// Whether the byte at `at` follows a backslash that escapes it: an odd run of backslashes.
bool isEscaped(const QByteArray& bytes, qsizetype at)
{
    qsizetype backslashes = 0;
    while (at - backslashes > 0 && bytes.at(at - backslashes - 1) == '\\')
        ++backslashes;
    return backslashes % 2 == 1;
}

} // namespace

QJsonDocument parseJSONDocument(const QByteArray& bytes, QJsonParseError* error)
{
    // One before the document is a byte-order mark indeed, and Qt skips it.
    const qsizetype start = bytes.startsWith(byteOrderMark) ? byteOrderMark.size() : 0;
    qsizetype found = nextByteOrderMark(bytes, start);
    if (found < 0)
        return QJsonDocument::fromJson(bytes, error);

    QByteArray kept;
    kept.reserve(bytes.size() + 16);
    qsizetype copied = 0;
    for (; found >= 0; found = nextByteOrderMark(bytes, found + byteOrderMark.size())) {
        // After a lone backslash it is a broken escape, and stays one.
        if (isEscaped(bytes, found))
            continue;
        kept.append(bytes.constData() + copied, found - copied);
        kept.append(escapedByteOrderMark);
        copied = found + byteOrderMark.size();
    }
    kept.append(bytes.constData() + copied, bytes.size() - copied);
    return QJsonDocument::fromJson(kept, error);
}
