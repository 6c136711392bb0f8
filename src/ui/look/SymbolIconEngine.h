#pragma once

#include "ui/look/AppColor.h"

#include <QIcon>
#include <QIconEngine>
#include <QPointer>
#include <QWidget>

// Draws one symbol in one colour: the colour its role has in the palette of the widget it is
// drawn for, read each time it is drawn, so a symbol follows a change of scheme without anyone
// handing out a new icon. The shape (a drawn SVG or the theme's icon) is rendered at the target's
// device pixels and centred in the rectangle it is given, keeping its proportions. A disabled
// control draws it in the disabled text colour and a selected row in the colour of text on the
// accent. With no widget given it reads the palette of the widget being painted on, else the
// application's. Main thread (QIcon, QPixmapCache).
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString symbol, QIcon shape, ColorRole role, QWidget* paintsFor);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;

    // The colour the symbol takes in `mode` when drawn on `device` (may be null).
    QColor color(QIcon::Mode mode, const QPaintDevice* device) const;

private:
    // The symbol in `color`, `pixels` device pixels large, centred.
    QPixmap tinted(const QSize& pixels, const QColor& color, QIcon::State state) const;

    QString m_symbol;
    QIcon m_shape;
    ColorRole m_role;
    QPointer<QWidget> m_paintsFor;
    bool m_hasWidget;
};
