#pragma once

// Gives the running application the names, version, desktop file name and window icon it is
// known by: the settings and data folders follow the organisation and application names, and
// the desktop matches the windows to the installed entry by the desktop file name (Wayland) and
// by the application name, which the windows carry as their class (X11). main() calls it right
// after the application object exists; tests call it to see what the program does. It also
// installs Qt's own translations (installQtTranslations()).
void setUpApplication();

// Qt's own texts (the folder choosers' labels, buttons, column headers and messages, standard
// buttons) in the application's language: Qt's Simplified Chinese translations (qtbase_zh_CN
// from the system's Qt translations) while the app speaks Chinese, none while it speaks
// English, following the "language" preference; the default locale (QLocale()) follows the same
// preference. Safe to call more than once.
void installQtTranslations();
