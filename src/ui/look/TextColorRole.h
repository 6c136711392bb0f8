#pragma once

#include "ui/look/AppColor.h"

#include <QPalette>

#include <optional>

class QWidget;

// A widget's text (or another colour of its palette) drawn in one of the named colours
// (AppColor) keeps that colour's role rather than a colour: whenever the palette it inherits
// changes (a change of scheme, a new parent) the colour is taken again from the palette of the
// widget's window, so no screen recolours anything by hand. Roles apply to the active and
// inactive colour groups; a disabled widget keeps its palette's disabled colour.
void setTextColorRole(QWidget& widget, ColorRole role);
// The same for one colour of the palette (ButtonText red for a destructive button, Button in
// the accent for a prominent one).
void setPaletteColorRole(QWidget& widget, QPalette::ColorRole entry, ColorRole role);
// The role given to a widget's text; none when it has its palette's own text colour.
std::optional<ColorRole> textColorRole(const QWidget& widget);
