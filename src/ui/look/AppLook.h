#pragma once

#include "core/preferences/AppearancePreference.h"

#include <QPalette>

class QWidget;

// The application's look: Fusion with a visible focus mark (AppStyle) everywhere, Adwaita as
// the icon theme standing in for symbols the desktop's theme lacks, fonts that have a bold
// face in both languages, and the light and dark palettes of the appearance preference, set
// application-wide so that every window (sheets, alerts, choosers, the Settings window) takes
// the scheme and changes with it. installAppLook() runs once, after the application object
// exists and before any window; it keeps the palette the platform gave at that moment as the
// "system" one (Qt 6.4 tells no later change of the desktop's scheme), applies the stored
// appearance and follows its changes.
void installAppLook();

// The palette for an appearance: the platform's start-up palette for `system`, else a Fusion
// light or dark one.
QPalette appearancePalette(AppearancePreference appearance);
// Gives the whole application the appearance's palette.
void applyAppearance(AppearancePreference appearance);
// The same, for a window that asks for its appearance: the scheme is the application's.
void applyAppearance(QWidget& window, AppearancePreference appearance);
