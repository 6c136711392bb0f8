// A text of megabytes is checked in pieces: the verdict is the one-shot decoder's wherever a
// character, or a fault, falls against the pieces' edges.
#include "core/text/UTF8Validity.h"
#include "platform/memory/KeptScratch.h"

#include <QStringDecoder>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

namespace {

// The reference verdict: decodes all bytes in one call. Stateless makes a character cut off at the
// end an error instead of something kept for a next call, and ConvertInitialBom treats a leading
// byte order mark as an ordinary character.
bool decodesWhole(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // The decoder's call operator only prepares the work; the conversion to QString does it. The
    // unused variable is therefore needed before hasError() can tell anything.
    const QString decoded = decoder(bytes);
    return !decoder.hasError();
}

TEST(UTF8Validity, AgreesWithTheWholeTextsDecoderAtEveryPieceEdge)
{
    struct Sequence {
        const char* name;
        QByteArray bytes;
        bool text;
    };
    // In the last row F0 9F 98 80 is already a complete character, so the two bytes after it are
    // strays.
    const Sequence sequences[] = {
        {"two-byte letter", "\xC3\xA9", true},
        {"three-byte letter", "\xE2\x82\xAC", true},
        {"four-byte letter", "\xF0\x9F\x98\x80", true},
        {"byte order mark", "\xEF\xBB\xBF", true},
        {"stray continuation byte", "\x80", false},
        {"letter cut short", "\xE2\x82", false},
        {"four-byte letter cut short", "\xF0\x9F\x98", false},
        {"overlong slash", "\xC0\xAF", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"byte FF", "\xFF", false},
        {"five continuation bytes", "\xF0\x9F\x98\x80\x80\x80", false},
    };
    // The shifts below are measured from this length; were the checker's pieces of another size,
    // they could miss its edges.
    constexpr qsizetype piece = 64 * 1024;
    for (const Sequence& sequence : sequences) {
        // A four-byte letter at shift -5 ends one byte before the edge, at -3 it is split three to
        // one, and from 0 on it lies wholly behind the edge.
        for (qsizetype shift = -5; shift <= 2; ++shift) {
            for (const QByteArray& after : {QByteArray(), QByteArray("tail"), QByteArray("\xC3\xA9 tail")}) {
                SCOPED_TRACE(testing::Message() << sequence.name << " starting " << shift << " from the edge, then "
                                                << after.size() << " bytes");
                const QByteArray bytes = QByteArray(piece + shift, 'a') + sequence.bytes + after;
                // Two checks, because agreeing with the decoder alone would not show that the
                // decoder's verdict is the expected one.
                EXPECT_EQ(isUTF8Text(bytes), decodesWhole(bytes));
                EXPECT_EQ(isUTF8Text(bytes), sequence.text);
            }
        }
        SCOPED_TRACE(sequence.name);
        EXPECT_EQ(isUTF8Text(sequence.bytes), sequence.text);
        // 70000 repeats take even a one-byte sequence past 65536 bytes. With three-byte letters
        // the first edge falls inside one, as 65536 = 3 * 21845 + 1.
        EXPECT_EQ(isUTF8Text(sequence.bytes.repeated(70000)), decodesWhole(sequence.bytes.repeated(70000)));
    }
    EXPECT_TRUE(isUTF8Text(QByteArrayView()));
}

// A pool thread that checked one text of megabytes keeps no more than the small bound for the
// next check, whatever that text's length; one that checked nothing yet keeps nothing.
TEST(UTF8Validity, APoolThreadKeepsOnlyTheSmallBoundAfterALargeText)
{
    // A new pool with one thread, so the thread has checked nothing before this run.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    // Eight bytes repeated a million times, about 122 pieces of 64 KiB.
    const QByteArray text = QByteArray("\xC3\xA9 text ").repeated(1'000'000);
    ASSERT_GE(text.size(), 8'000'000);
    // Both counts are read inside the job, because the buffer belongs to the thread that did the
    // check. result() waits for the job, so the captured text outlives it.
    const auto [before, valid, after] = QtConcurrent::run(&pool, [&text] {
        const std::size_t kept = utf8CheckKeptBytes();
        const bool isText = isUTF8Text(text);
        return std::tuple(kept, isText, utf8CheckKeptBytes());
    }).result();
    EXPECT_EQ(before, 0u);
    EXPECT_TRUE(valid);
    EXPECT_GT(after, 0u) << "the thread keeps its buffer for the next check";
    EXPECT_LE(after, keptScratchBytes);
}

} // namespace
