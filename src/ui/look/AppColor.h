#pragma once

#include <QColor>
#include <QPalette>

// The colours the screens name, taken from a palette so they follow its light or dark scheme:
// text in three strengths, the accent, three signal colours, a faint fill, the background of
// controls and the separator line.
enum class ColorRole { primary, secondary, tertiary, accent, green, orange, red, quaternaryFill, controlBackground, separator };

QColor appColor(ColorRole role, const QPalette& palette);
// Whether a palette is a dark one (its window darker than its text).
bool isDarkPalette(const QPalette& palette);
