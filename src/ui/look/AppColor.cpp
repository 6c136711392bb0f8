#include "ui/look/AppColor.h"

#include <algorithm>
#include <cmath>

namespace {

QColor appColorWithAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

double appColorLuminance(const QColor& color)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

QColor appColorBlend(const QColor& from, const QColor& to, double amount)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount),
                            float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                            float(from.blueF() + (to.blueF() - from.blueF()) * amount));
}

} // namespace

double contrastRatio(const QColor& first, const QColor& second)
{
    const double a = appColorLuminance(first);
    const double b = appColorLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor controlEdgeColor(const QPalette& palette)
{
    // A little over 3:1, so that rounding to 8-bit channels and anti-aliasing keep it there.
    constexpr double wanted = 3.2;
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::WindowText);
    for (int step = 1; step <= 64; ++step) {
        const QColor edge = appColorBlend(window, text, step / 64.0);
        if (contrastRatio(edge, window) >= wanted && contrastRatio(edge, base) >= wanted)
            return edge;
    }
    return text;
}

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
