#include "platform/qr/QRCodeEncoder.h"

#include <qrencode.h>

#include <memory>

namespace QRCodeEncoder {

QImage encode(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    // The string entry point picks the modes per stretch of text, but reads up to the first NUL;
    // bytes holding one go through the data entry point, all in byte mode.
    const auto release = [](QRcode* code) { QRcode_free(code); };
    std::unique_ptr<QRcode, decltype(release)> code(
        bytes.contains('\0')
            ? QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()),
                                0, QR_ECLEVEL_Q)
            : QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_Q, QR_MODE_8, 1),
        release);
    if (!code || code->width <= 0)
        return {};

    const int width = code->width;
    QImage image(width, width, QImage::Format_Grayscale8);
    for (int y = 0; y < width; ++y) {
        uchar* line = image.scanLine(y);
        const unsigned char* modules = code->data + static_cast<qsizetype>(y) * width;
        // The lowest bit of each module byte tells a dark module.
        for (int x = 0; x < width; ++x)
            line[x] = (modules[x] & 1) ? 0 : 255;
    }
    return image;
}

} // namespace QRCodeEncoder
