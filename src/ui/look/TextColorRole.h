#pragma once

#include "ui/look/AppColor.h"

#include <optional>

class QWidget;

// A label drawn in one of the named colours (AppColor) keeps that colour's role, so that a
// change of appearance can draw it again in the new palette's colour: the screen that holds such
// labels calls applyTextColorRoles() on itself when its palette changes. The colour is taken
// from the palette of the screen, never from the label's own, which the role overrides.
void setTextColorRole(QWidget& label, ColorRole role, const QPalette& from);
// The role given to a label; none when it has its palette's own text colour.
std::optional<ColorRole> textColorRole(const QWidget& label);
// Draws every labelled descendant of `root` in its role's colour of root's palette.
void applyTextColorRoles(QWidget& root);
