#pragma once

class QWidget;

// Puts the window background colour behind a sheet's whole content, edge to edge, so a sheet
// reads as a window of its own whatever its parent draws. Applied to every modal sheet.
void applyModalBackground(QWidget& sheet);
