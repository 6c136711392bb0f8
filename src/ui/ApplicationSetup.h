#pragma once

// Gives the running application the names, version, desktop file name and window icon it is
// known by: the settings and data folders follow the organisation and application names, and
// the desktop matches the windows to the installed entry by the desktop file name (Wayland) and
// by the application name, which the windows carry as their class (X11). main() calls it right
// after the application object exists; tests call it to see what the program does.
void setUpApplication();
