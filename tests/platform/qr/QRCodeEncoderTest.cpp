/*
 * Checks the encoder from the outside: byte strings go in, and the module image that comes back is
 * tested for shape and pure black or white, then enlarged and handed to a separate decoder whose
 * output must equal the input. A second test pins the longest input that still gives a symbol, and
 * the null image returned for input that is too long or empty. The helpers read the image as one
 * byte per pixel.
 */
#include "platform/qr/QRCodeEncoder.h"

#include "support/QRDecoding.h"

#include <QImage>

#include <gtest/gtest.h>

namespace qrcodeencodertest {

// The module image blown up four times with a quiet zone of four modules, read by zbarimg.
QByteArray decodedByZbar(const QImage& modules)
{
    const int scale = 4;
    const int quiet = 4 * scale;
    // The margin is added on both sides, so a symbol of 21 modules becomes 21 * 4 + 2 * 16 = 116
    // pixels wide.
    QImage printed(modules.width() * scale + 2 * quiet, modules.height() * scale + 2 * quiet, QImage::Format_Grayscale8);
    // White first: the loop writes the symbol alone, and the margin has to stay light.
    printed.fill(255);
    for (int y = 0; y < modules.height() * scale; ++y) {
        for (int x = 0; x < modules.width() * scale; ++x)
            printed.scanLine(quiet + y)[quiet + x] = modules.constScanLine(y / scale)[x / scale];
    }
    return testsupport::zbarDecoded(printed);
}

bool isBlackAndWhite(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const uchar value = image.constScanLine(y)[x];
            if (value != 0 && value != 255)
                return false;
        }
    }
    return true;
}

TEST(QRCodeEncoderTest, EncodedBytesDecodeBackUnchanged)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The last case gives its length, 6 + 1 + 5 = 12, because QByteArray would otherwise stop at
    // the NUL.
    const Case cases[] = {
        {"invite link", QByteArrayLiteral("ostrel://connect?payload=eyJhZ2VudElkIjoiYWdlbnRfMTIzIiwiYmFzZVVybCI6Imh0dHA6Ly8xOTIuMTY4LjIxMy43OjE3MzIxIn0")},
        {"digits only", QByteArrayLiteral("0123456789012345")},
        {"UTF-8 text", QStringLiteral("配对 Ostrel · ünïcode").toUtf8()},
        {"a NUL byte inside", QByteArray("before\0after", 12)},
    };
    for (const Case& c : cases) {
        const QImage modules = QRCodeEncoder::encode(c.bytes);
        ASSERT_FALSE(modules.isNull()) << c.name;
        EXPECT_EQ(modules.width(), modules.height()) << c.name;
        // Versions 1 to 40: 21 to 177 modules in steps of four.
        EXPECT_EQ((modules.width() - 21) % 4, 0) << c.name;
        EXPECT_TRUE(isBlackAndWhite(modules)) << c.name;
        EXPECT_EQ(decodedByZbar(modules), c.bytes) << c.name;
    }
}

TEST(QRCodeEncoderTest, TheLargestSymbolHoldsExactlyTheByteCapacityOfLevelQ)
{
    // 1663 bytes fill version 40 at level Q; levels L and M would hold more, H less.
    const QImage full = QRCodeEncoder::encode(QByteArray(1663, 'x'));
    ASSERT_FALSE(full.isNull());
    EXPECT_EQ(full.width(), 177);
    EXPECT_TRUE(QRCodeEncoder::encode(QByteArray(1664, 'x')).isNull());
    EXPECT_TRUE(QRCodeEncoder::encode(QByteArray()).isNull());
}

} // namespace qrcodeencodertest
