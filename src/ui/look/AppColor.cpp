#include "ui/look/AppColor.h"

#include <QList>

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

// A little over the wanted ratio, so that rounding to 8-bit channels and anti-aliasing keep it.
QColor appColorStandingApart(const QColor& from, const QColor& towards, const QList<QColor>& against, double wanted)
{
    for (int step = 0; step <= 64; ++step) {
        const QColor color = appColorBlend(from, towards, step / 64.0);
        if (std::all_of(against.begin(), against.end(),
                        [&](const QColor& other) { return contrastRatio(color, other) >= wanted; }))
            return color;
    }
    return towards;
}

// A signal colour (green, orange, red) as the colour of a text: the colour itself where it
// stands 4.5:1 against every surface such a text is drawn on, else moved away from them just far
// enough: darker in a light scheme, lighter in a dark one. The surfaces: the window, a group
// box's card (the window a shade darker), the faint fill of a metric on that card, and a list's
// base. The result is in 8-bit channels, as the screen draws it and as the colour is given.
QColor appColorSignalText(const QColor& signal, const QPalette& palette)
{
    const bool dark = isDarkPalette(palette);
    const QColor window = palette.color(QPalette::Window);
    const QColor card = appColorBlend(window, Qt::black, 0.03);
    const QColor fill = appColor(ColorRole::quaternaryFill, palette);
    const QColor filledCard = appColorBlend(card, fill, fill.alphaF());
    return QColor(appColorStandingApart(signal, dark ? QColor(Qt::white) : QColor(Qt::black),
                                        {window, card, filledCard, palette.color(QPalette::Base)}, 4.6)
                      .rgb());
}

// The accent as a fill behind a label of `label`'s colour: the accent itself where the label
// stands 4.5:1 against it, else darkened behind a light label (lightened behind a dark one)
// just far enough.
QColor appColorFillBehind(const QColor& accent, const QColor& label)
{
    const QColor away = label.lightnessF() > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
    return appColorStandingApart(accent, away, {label}, 4.6);
}

// The palette's accent: its highlight, except in the dark scheme, whose highlight is its
// selection, a deeper shade of the accent.
QColor appColorAccent(const QPalette& palette)
{
    const QColor highlight = palette.color(QPalette::Highlight);
    return highlight == darkSchemeSelection() ? darkSchemeAccent() : highlight;
}

} // namespace

QColor darkSchemeAccent()
{
    return QColor(0x35, 0x84, 0xe4);
}

QColor darkSchemeSelection()
{
    // In 8-bit channels, as the palette holds it and the screen draws it.
    static const QColor selection = QColor(appColorFillBehind(darkSchemeAccent(), Qt::white).rgb());
    return selection;
}

double contrastRatio(const QColor& first, const QColor& second)
{
    const double a = appColorLuminance(first);
    const double b = appColorLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor controlEdgeColor(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    // A control may sit on a card, the window under a faint fill of the text colour.
    const QColor card = appColorBlend(window, text, isDarkPalette(palette) ? 0.12 : 0.07);
    return appColorStandingApart(window, text, {window, palette.color(QPalette::Base), card}, 3.2);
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
        return appColorAccent(palette);
    case ColorRole::green:
        return appColorSignalText(dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x1e, 0x9e, 0x3e), palette);
    case ColorRole::orange:
        return appColorSignalText(dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xd9, 0x73, 0x00), palette);
    case ColorRole::red:
        return appColorSignalText(dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x26, 0x1e), palette);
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
    case ColorRole::redOnButton: {
        // The style fills a button with shades around its colour, lighter under the pointer; half
        // as light again covers the lightest of them.
        const QColor button = palette.color(QPalette::Button);
        return appColorStandingApart(appColor(ColorRole::red, palette), dark ? QColor(Qt::white) : QColor(Qt::black),
                                     {button, button.lighter(150)}, 4.6);
    }
    case ColorRole::accentFill:
        return appColorFillBehind(appColorAccent(palette), palette.color(QPalette::HighlightedText));
    }
    return text;
}
