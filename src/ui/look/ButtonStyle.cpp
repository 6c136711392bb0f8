#include "ui/look/ButtonStyle.h"

#include "ui/look/AppColor.h"

#include <QPalette>
#include <QPushButton>
#include <QStyle>

void applyProminentStyle(QPushButton& button)
{
    QPalette palette = button.palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, appColor(ColorRole::accent, palette));
        palette.setColor(group, QPalette::ButtonText, palette.color(QPalette::HighlightedText));
    }
    button.setPalette(palette);
    button.setAutoDefault(false);
    button.setDefault(false);
}

void setButtonText(QPushButton& button, const QString& text)
{
    button.setText(text);
    const QStyle* style = button.style();
    int width = button.fontMetrics().horizontalAdvance(text);
    if (!button.icon().isNull())
        width += button.iconSize().width() + 4;
    width += 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button)
        + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button);
    button.setMinimumWidth(width);
}
