#pragma once

class QPushButton;

// The prominent (filled) style of a screen's main action: the accent colour behind its text,
// also while its window is inactive. It stays no default button, so Return does not press it.
void applyProminentStyle(QPushButton& button);
