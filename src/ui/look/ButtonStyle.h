#pragma once

class QAbstractButton;
class QPushButton;
class QString;

// The prominent (filled) style of a screen's main action: the accent colour flat behind its
// text (a darker shade where the text would not read 4.5:1 on it), also while its window is
// inactive, taken again whenever the scheme changes. It stays no default button, so Return does
// not press it.
void applyProminentStyle(QPushButton& button);

// The destructive role's colour (red) for a button's text, in either scheme, standing 4.5:1
// against the button (ColorRole::redOnButton).
void applyDestructiveStyle(QAbstractButton& button);

// Sets a push button's text and keeps the button at least as wide as that text with the
// style's margins on both sides: the style's own size counts one margin only, and its floor of
// 80 pixels then cuts the edges of texts a little longer than that.
void setButtonText(QPushButton& button, const QString& text);
