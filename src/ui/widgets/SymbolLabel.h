#pragma once

#include "ui/look/AppColor.h"

#include <QString>
#include <QLabel>

// A symbol standing on its own (a heading's mark, a badge, an empty state's picture): drawn
// when the widget paints, at the screen's pixel ratio, centred in a square of `side` points,
// in its role's colour of the widget's palette at that moment, so it follows a change of scheme
// or of screen by itself. It is a label that shows no text, so that code looking for a
// screen's labels finds it; its property "symbol" names what it draws.
class SymbolLabel : public QLabel {
    Q_OBJECT
public:
    SymbolLabel(const QString& symbol, ColorRole role, int side, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    ColorRole role() const { return m_role; }
    void setRole(ColorRole role);
    int side() const { return m_side; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    ColorRole m_role;
    int m_side;
};
