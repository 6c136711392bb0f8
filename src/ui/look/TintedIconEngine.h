#pragma once

#include <QColor>
#include <QIcon>
#include <QIconEngine>

// Draws another icon with every visible pixel in one colour, keeping its shape and opacity, so
// a symbol takes the colour of the role it stands for at whatever size it is drawn.
class TintedIconEngine final : public QIconEngine {
public:
    TintedIconEngine(QIcon source, QColor color);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;

private:
    QIcon m_source;
    QColor m_color;
};
