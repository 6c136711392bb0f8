#include "ui/look/AppColor.h"

namespace {

QColor appColorWithAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

} // namespace

bool isDarkPalette(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

QColor appColor(ColorRole role, const QPalette& palette)
{
    const bool dark = isDarkPalette(palette);
    const QColor text = palette.color(QPalette::WindowText);
    switch (role) {
    case ColorRole::primary:
        return text;
    case ColorRole::secondary:
        return appColorWithAlpha(text, dark ? 0.62 : 0.58);
    case ColorRole::tertiary:
        return appColorWithAlpha(text, dark ? 0.40 : 0.34);
    case ColorRole::accent:
        return palette.color(QPalette::Highlight);
    case ColorRole::green:
        return dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x1e, 0x9e, 0x3e);
    case ColorRole::orange:
        return dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xd9, 0x73, 0x00);
    case ColorRole::red:
        return dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x26, 0x1e);
    case ColorRole::quaternaryFill:
        return appColorWithAlpha(text, dark ? 0.12 : 0.07);
    case ColorRole::controlBackground:
        return palette.color(QPalette::Base);
    case ColorRole::separator:
        return appColorWithAlpha(text, dark ? 0.22 : 0.16);
    case ColorRole::selected:
        return palette.color(QPalette::HighlightedText);
    case ColorRole::disabled:
        return palette.color(QPalette::Disabled, QPalette::WindowText);
    }
    return text;
}
