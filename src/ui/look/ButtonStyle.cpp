/*
 * Colours buttons through palette roles, which setPaletteColorRole() stores and applies again on a
 * scheme change, and sizes push buttons to their text.
 */
#include "ui/look/ButtonStyle.h"

#include "ui/look/AppStyle.h"
#include "ui/look/TextColorRole.h"

#include <QPalette>
#include <QAbstractButton>
#include <QPushButton>
#include <QStyle>

void applyProminentStyle(QPushButton& button)
{
    setPaletteColorRole(button, QPalette::Button, ColorRole::accentFill);
    setPaletteColorRole(button, QPalette::ButtonText, ColorRole::selected);
    // Drawn flat in that fill, so that its text stands 4.5:1 against every pixel behind it.
    button.setProperty(AppStyle::prominentButtonProperty, true);
    // In a dialog an auto-default button becomes the default one when it takes the focus, so
    // clearing the default alone would not last.
    button.setAutoDefault(false);
    button.setDefault(false);
}

void applyDestructiveStyle(QAbstractButton& button)
{
    setPaletteColorRole(button, QPalette::ButtonText, ColorRole::redOnButton);
}

void setButtonText(QPushButton& button, const QString& text)
{
    button.setText(text);
    const QStyle* style = button.style();
    int width = button.fontMetrics().horizontalAdvance(text);
    // The icon must be set before this call: one 16 pixels wide adds 16 + 4 = 20 to the minimum.
    if (!button.icon().isNull())
        width += button.iconSize().width() + 4;
    width += 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button)
        + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button);
    button.setMinimumWidth(width);
}
