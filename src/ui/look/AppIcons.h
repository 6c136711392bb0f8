#pragma once

#include "ui/look/AppColor.h"

#include <QIcon>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QWidget;

// The symbols the windows draw, looked up by name ("folder", "checkmark.circle.fill",
// "arrow.clockwise"…) through one table. A symbol is an icon of the desktop's freedesktop icon
// theme (its symbolic variant where the theme has one), Adwaita standing in for a theme that
// lacks it; a symbol with no fitting freedesktop name is a small monochrome SVG drawn for this
// application (resources/icons/). Main thread (QIcon).
namespace AppIcons {

// Every symbol the table knows, in no particular order.
QStringList symbols();
// The symbol drawn in its role's colour (SymbolIconEngine): the colour is read when the icon is
// drawn, from the palette of `paintsFor` when given (a button hands itself, so its icon follows
// its own palette), else from the widget painted on or the application's. A null icon for an
// unknown symbol.
QIcon icon(const QString& symbol, ColorRole role = ColorRole::primary, QWidget* paintsFor = nullptr);
// The symbol's shape as the theme or the drawing gives it, in its own colours.
QIcon shape(const QString& symbol);
// The freedesktop name a symbol maps to; empty for a drawn or unknown symbol.
QString themeName(const QString& symbol);

} // namespace AppIcons

// Gives an icon-only or labelled button the symbol, drawn for the button in its role's colour.
void setButtonSymbol(QAbstractButton& button, const QString& symbol, ColorRole role = ColorRole::primary);
