#include "ui/look/ButtonStyle.h"

#include "ui/look/AppColor.h"

#include <QPalette>
#include <QPushButton>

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
