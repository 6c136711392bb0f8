#pragma once

#include <QColor>
#include <QPalette>

// The colours the screens name, taken from a palette so they follow its light or dark scheme:
// text in three strengths, the accent, three signal colours (each reads 4.5:1 as text on the
// window, on a card, on a faint fill on a card and on a list; red is also the destructive one),
// a faint fill, the background of controls,
// the separator line, text on the accent (a selected row, a filled button), the text of a
// disabled control, and the fill of a button or segment filled with the accent.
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
    // The accent as a fill behind a label: the accent itself where the label's colour (the
    // selected role) stands 4.5:1 against it, else the accent darkened just far enough. A dark
    // scheme's lighter accent reads well as a line or a symbol but not behind white text.
    accentFill,
    // The red as a label on a button (a destructive action): the red itself where it stands
    // 4.5:1 against the button's colour, else moved away from that colour just far enough. A
    // dark scheme's red reads as a symbol on its window but not as text on its lighter button.
    redOnButton,
};

QColor appColor(ColorRole role, const QPalette& palette);
// The dark scheme's accent, for symbols, lines and focus rings on its dark window.
QColor darkSchemeAccent();
// The dark scheme's selection: its accent deepened until white text reads 4.5:1 on it, as a
// selected row's, selected text's or a menu's chosen item's does. The look gives it to the dark
// palette as its highlight; the accent (above) stays what every other use of it draws.
QColor darkSchemeSelection();
// Whether a palette is a dark one (its window darker than its text).
bool isDarkPalette(const QPalette& palette);
// The WCAG contrast ratio of two opaque colours, from 1 to 21.
double contrastRatio(const QColor& first, const QColor& second);
// The edge of a check box, text field, picker, spin box, plain push button or segmented picker:
// its text blended into its window just far enough to stand 3:1 against the window, the fields'
// base and a card on the window (the contrast non-text controls need to be seen at all). The
// style's own shades of grey stand barely apart, in the light scheme as in the dark one.
QColor controlEdgeColor(const QPalette& palette);
