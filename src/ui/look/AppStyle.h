#pragma once

#include <QProxyStyle>

// Fusion with a focus mark that shows in both schemes: a two-pixel ring in the accent colour
// of the palette being drawn with, around the text field that has the focus and, once the
// keyboard has moved the focus in a window, around its focused button, picker or check box
// (Fusion's own mark is a faint tint of the accent that a dark scheme all but hides). Prominent
// buttons are filled flat with their button colour, and the edges of check boxes, text fields,
// pickers, spin boxes and plain push buttons stand 3:1 apart from the window.
class AppStyle final : public QProxyStyle {
    Q_OBJECT
public:
    // A push button with this property true is a prominent one (applyProminentStyle()).
    static constexpr const char* prominentButtonProperty = "ostrelProminent";

    AppStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    // The folder chooser's navigation symbols, drawn in the scheme's text colour like every other
    // symbol (Fusion's own are dark grey in either scheme).
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

    // Draws the focus ring inside `rect` in the accent of `palette`.
    static void drawFocusRing(QPainter& painter, const QRect& rect, const QPalette& palette, qreal radius = 4.0);
};
