/*
 * Turns a symbol's shape into a pixmap of one colour. paint() and the pixmap methods settle on a
 * size in pixels, have color() pick the colour from a palette, and pass both to tinted(), which
 * answers from QPixmapCache or renders and stores the result. The colour is picked afresh on each
 * call and is part of the cache key, so a changed palette colour leads to another pixmap, not a
 * stale one.
 */
#include "ui/look/SymbolIconEngine.h"

#include <QApplication>
#include <QPainter>
#include <QPixmapCache>

#include <cmath>

SymbolIconEngine::SymbolIconEngine(QString symbol, QIcon shape, ColorRole role, QWidget* paintsFor)
    : m_symbol(std::move(symbol)), m_shape(std::move(shape)), m_role(role), m_paintsFor(paintsFor),
      m_hasWidget(paintsFor != nullptr)
{
}

QColor SymbolIconEngine::color(QIcon::Mode mode, const QPaintDevice* device) const
{
    const QWidget* widget = m_paintsFor.data();
    // m_hasWidget stays true after the widget given is destroyed and the QPointer turns null; the
    // icon then takes the application's palette, not that of the widget it is painted on.
    if (!widget && !m_hasWidget && device && device->devType() == QInternal::Widget)
        widget = static_cast<const QWidget*>(device);
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    switch (mode) {
    case QIcon::Disabled:
        return appColor(ColorRole::disabled, palette);
    case QIcon::Selected:
        return appColor(ColorRole::selected, palette);
    case QIcon::Normal:
    case QIcon::Active:
        break;
    }
    return appColor(m_role, palette);
}

QPixmap SymbolIconEngine::tinted(const QSize& pixels, const QColor& color, QIcon::State state) const
{
    if (pixels.isEmpty())
        return {};
    // Rendering a symbol is cheap but not free, and lists draw the same few symbols in many rows.
    const QString cacheKey = QStringLiteral("ostrel.symbol/%1/%2x%3/%4/%5")
                                 .arg(m_symbol)
                                 .arg(pixels.width())
                                 .arg(pixels.height())
                                 .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                                 .arg(int(state));
    // The mode is left out of the key because it acts only through the colour: "folder" at 32 by
    // 32 in opaque #eeeef0, state Off, gives ostrel.symbol/folder/32x32/ffeeeef0/1.
    QPixmap cached;
    if (QPixmapCache::find(cacheKey, &cached))
        return cached;

    // The shape at exactly the pixels asked for (a scalable icon renders at any size; a theme's
    // fixed-size image is scaled), square symbols centred in a rectangle of another shape.
    const int side = std::min(pixels.width(), pixels.height());
    QImage shape = m_shape.pixmap(QSize(side, side), 1.0, QIcon::Normal, state).toImage();
    QImage canvas(pixels, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    if (!shape.isNull()) {
        QSize drawn = shape.size();
        if (drawn != QSize(side, side))
            drawn = drawn.scaled(QSize(side, side), Qt::KeepAspectRatio);
        // A 16 by 8 image on a 32 by 24 canvas: side is 24, drawn becomes 24 by 12, and its corner
        // lands at (4, 6).
        const QRect target(QPoint((pixels.width() - drawn.width()) / 2, (pixels.height() - drawn.height()) / 2), drawn);
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        shape.setDevicePixelRatio(1.0);
        painter.drawImage(target, shape);
        // SourceIn keeps the alpha already on the canvas and replaces the colour, so soft edges
        // stay soft and the empty surroundings stay transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(canvas.rect(), color);
    }
    QPixmap result = QPixmap::fromImage(std::move(canvas));
    QPixmapCache::insert(cacheKey, result);
    return result;
}

QPixmap SymbolIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state)
{
    // QIcon asks for device pixels here and sets the ratio itself.
    return tinted(size, color(mode, nullptr), state);
}

QPixmap SymbolIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale)
{
    const QSize pixels(qRound(size.width() * scale), qRound(size.height() * scale));
    QPixmap result = tinted(pixels, color(mode, nullptr), state);
    result.setDevicePixelRatio(scale);
    return result;
}

void SymbolIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state)
{
    const QPaintDevice* device = painter->device();
    const qreal scale = device ? device->devicePixelRatioF() : 1.0;
    const QSize pixels(qRound(rect.width() * scale), qRound(rect.height() * scale));
    QPixmap drawn = tinted(pixels, color(mode, device), state);
    if (drawn.isNull())
        return;
    drawn.setDevicePixelRatio(scale);
    // The target is in logical units, the source in the pixmap's own pixels: at scale 2 a 16 by 16
    // rectangle takes the whole of a 32 by 32 pixmap.
    painter->drawPixmap(QRectF(rect), drawn, QRectF(drawn.rect()));
}

QSize SymbolIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State)
{
    // tinted() fills out the size with transparent margins, so the size asked for is the size
    // given.
    return size;
}

QIconEngine* SymbolIconEngine::clone() const
{
    return new SymbolIconEngine(m_symbol, m_shape, m_role, m_paintsFor.data());
}

QString SymbolIconEngine::key() const
{
    return QStringLiteral("SymbolIconEngine");
}
