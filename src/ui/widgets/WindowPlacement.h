#pragma once

class QWidget;

// Keeps a window the app opens wholly inside its screen's available area (the screen less the
// desktop's panels), whatever the scale: each time it is shown it is made no larger than that
// area (down to its least size) and moved inside it. A window with a parent window and no place
// of its own is centred over that window first, as a sheet is; one without is placed by the
// window manager and moved inside only when that left part of it outside. The window's frame
// (title bar and borders) counts as part of it once the window manager has framed it, and is
// estimated from the parent window's before. After it has settled on the screen the window is
// the user's to move, partly off the screen too.
void keepWindowOnScreen(QWidget& window);
