/*
 * Turns a string into a QR code and paints it on a rounded card. setValue encodes the string into
 * a small module image and drops the cached pixmap; the next paint scales that image for the
 * screen's pixel ratio and keeps the result until the value or the ratio changes. While there is
 * no module image, paintEvent draws nothing and the busy bar has the space to itself.
 */
#include "ui/screens/overview/AgentQRCodeImageView.h"

#include "core/text/Localisation.h"
#include "platform/qr/QRCodeEncoder.h"

#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int qrImageMargin = 8;
constexpr qreal qrCardRadius = 16;
// Modules of white a reader wants around the code.
constexpr int qrQuietModules = 4;

} // namespace

AgentQRCodeImageView::AgentQRCodeImageView(int size, QWidget* parent)
    : QWidget(parent), m_size(size), m_busy(new QProgressBar(this))
{
    setFixedSize(sizeHint());
    setAccessibleName(localizedString(QStringLiteral("agent.connection.qrAccessibility")));
    // A range of 0 to 0 makes Qt show an endless busy animation instead of a percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedWidth(120);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_busy, 0, Qt::AlignCenter);
}

QSize AgentQRCodeImageView::sizeHint() const
{
    return {m_size + 2 * qrImageMargin, m_size + 2 * qrImageMargin};
}

void AgentQRCodeImageView::setValue(const QString& value)
{
    // The count lets a first call with an empty string through, since m_value starts out empty
    // too.
    if (value == m_value && m_renderCount > 0)
        return;
    m_value = value;
    ++m_renderCount;
    const QImage modules = QRCodeEncoder::encode(value.toUtf8());
    // A failed encoding leaves the busy indicator in place of any code.
    m_modules = modules;
    m_drawn = QPixmap();
    m_drawnRatio = 0;
    m_busy->setVisible(m_modules.isNull());
    update();
}

QImage AgentQRCodeImageView::drawnCode(qreal devicePixelRatio) const
{
    return drawnCode(m_modules, m_size, qrImageMargin, devicePixelRatio);
}

QImage AgentQRCodeImageView::drawnCode(const QImage& modules, int side, int margin, qreal devicePixelRatio)
{
    if (modules.isNull() || side <= 0 || devicePixelRatio <= 0)
        return {};
    const int square = static_cast<int>(std::lround(side * devicePixelRatio));
    const int border = static_cast<int>(std::lround(margin * devicePixelRatio));
    const int count = modules.width();
    // For 33 modules in 280 pixels with a border of 8, the first guess of 8 pixels leaves 16 of
    // white where 32 are needed; 7 pixels leave 32 where 28 are needed, so 7 is kept.
    int perModule = square / count;
    while (perModule > 1 && (square - count * perModule) / 2 + border < qrQuietModules * perModule)
        --perModule;
    if (perModule < 1)
        return {};

    const int pixels = square + 2 * border;
    QImage drawn(pixels, pixels, QImage::Format_Grayscale8);
    drawn.fill(255);
    const int offset = border + (square - count * perModule) / 2;
    // Whole pixels per module, copied without any smoothing, so every edge stays sharp.
    for (int y = 0; y < count * perModule; ++y) {
        // One byte is read per module, so the module image must hold 8 bits per pixel.
        const uchar* source = modules.constScanLine(y / perModule);
        uchar* line = drawn.scanLine(offset + y) + offset;
        for (int x = 0; x < count * perModule; ++x)
            line[x] = source[x / perModule];
    }
    drawn.setDevicePixelRatio(devicePixelRatio);
    return drawn;
}

void AgentQRCodeImageView::paintEvent(QPaintEvent*)
{
    if (m_modules.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    if (m_drawn.isNull() || m_drawnRatio != ratio) {
        m_drawn = QPixmap::fromImage(drawnCode(ratio));
        m_drawnRatio = ratio;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a unit in, so that the border line, one unit wide, lies wholly inside the widget.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, qrCardRadius, qrCardRadius);
    painter.save();
    painter.setClipPath(shape);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawPixmap(QPointF(0, 0), m_drawn);
    // Lifts the clip, which would cut off the outer half of the border line.
    painter.restore();
    painter.setPen(QPen(QColor(0, 0, 0, qRound(255 * 0.08)), 1));
    painter.drawPath(shape);
}
