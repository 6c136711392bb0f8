#pragma once

class QScrollArea;
class QWidget;

// A screen's page: `column` at the leading edge (as wide as there is room for, up to its own
// maximum), inside a frameless scroll area that scrolls when the window is smaller than the page.
QScrollArea* leadingScrollPage(QWidget* column, QWidget* parent);
