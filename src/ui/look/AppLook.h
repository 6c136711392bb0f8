#pragma once

#include "core/preferences/AppearancePreference.h"

#include <QPalette>

class QWidget;

// The application's look: the Fusion style everywhere, Adwaita as the icon theme standing in
// for symbols the desktop's theme lacks, and the light and dark palettes of the appearance
// preference. installAppLook() runs once, after the application object exists and before any
// window; it keeps the palette the platform gave at that moment as the "system" one (Qt 6.4
// tells no later change of the desktop's scheme).
void installAppLook();

// The palette for an appearance: the platform's start-up palette for `system`, else a Fusion
// light or dark one.
QPalette appearancePalette(AppearancePreference appearance);
// Gives one window (and its children) the appearance's palette; other windows keep theirs.
void applyAppearance(QWidget& window, AppearancePreference appearance);
