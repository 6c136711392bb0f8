#pragma once

#include <QFont>

// The text styles the screens use, each relative to a base font (the application font unless
// given): title 2 and title 3 larger, headline bold at body size, caption and caption 2
// smaller, monospaced (the system's fixed font at body size) and monospaced digits.
enum class FontRole { title2, title3, headline, body, caption, caption2, monospaced, monospacedDigits };

QFont appFont(FontRole role);
QFont appFont(FontRole role, const QFont& base);
// The same font in a semibold or medium weight.
QFont semibold(QFont font);
QFont medium(QFont font);

// The family Chinese text is drawn in: a CJK font with a real bold face, so headings keep their
// weight in Chinese (Qt synthesises no semibold for a font that has only a regular face).
inline constexpr const char* appChineseFontFamily = "Noto Sans CJK SC";
// Puts the Chinese family behind the application font's own, so that Chinese text anywhere in
// the windows (texts of the Chinese table, names in either language) takes it and its weights.
void installAppFonts();
