#pragma once

#include <QColor>
#include <QPalette>

// The colours the screens name, taken from a palette so they follow its light or dark scheme:
// text in three strengths, the accent, three signal colours (red is also the destructive one), a
// faint fill, the background of controls, the separator line, text on the accent (a selected
// row, a filled button) and the text of a disabled control.
enum class ColorRole {
    primary,
    secondary,
    tertiary,
    accent,
    green,
    orange,
    red,
    quaternaryFill,
    controlBackground,
    separator,
    selected,
    disabled,
};

QColor appColor(ColorRole role, const QPalette& palette);
// Whether a palette is a dark one (its window darker than its text).
bool isDarkPalette(const QPalette& palette);
