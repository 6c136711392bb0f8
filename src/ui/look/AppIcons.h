#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

// The symbols the windows draw, looked up by name ("folder", "checkmark.circle.fill",
// "arrow.clockwise"…) through one table. A symbol is an icon of the desktop's freedesktop icon
// theme (its symbolic variant where the theme has one), Adwaita standing in for a theme that
// lacks it; a symbol with no fitting freedesktop name is a small monochrome SVG drawn for this
// application (resources/icons/). Main thread (QIcon).
namespace AppIcons {

// Every symbol the table knows, in no particular order.
QStringList symbols();
// The symbol's icon as the theme or the drawing gives it; a null icon for an unknown symbol.
QIcon icon(const QString& symbol);
// The same icon drawn in one colour (a role colour, see AppColor), at any size it is asked for.
QIcon icon(const QString& symbol, const QColor& color);
// The freedesktop name a symbol maps to; empty for a drawn or unknown symbol.
QString themeName(const QString& symbol);

} // namespace AppIcons
