#pragma once

#include <QByteArray>
#include <QImage>

// Encodes bytes as a QR code with error correction level Q, the symbol version and the encoding
// modes being the encoder's choice. The result has one pixel per module (black on white,
// without a quiet zone): whoever draws it scales it by a whole factor and leaves the quiet zone
// around it. A null image when the bytes do not fit in the largest symbol or the encoder
// fails. Any thread.
namespace QRCodeEncoder {

QImage encode(const QByteArray& bytes);

} // namespace QRCodeEncoder
