#include "ui/look/TextColorRole.h"

#include <QVariant>
#include <QWidget>

namespace {

constexpr const char* textColorRoleProperty = "ostrelTextColorRole";

} // namespace

void setTextColorRole(QWidget& label, ColorRole role, const QPalette& from)
{
    label.setProperty(textColorRoleProperty, static_cast<int>(role));
    QPalette palette = label.palette();
    const QColor color = appColor(role, from);
    if (palette.color(QPalette::WindowText) == color && palette.isBrushSet(QPalette::Active, QPalette::WindowText))
        return;
    palette.setColor(QPalette::WindowText, color);
    label.setPalette(palette);
}

std::optional<ColorRole> textColorRole(const QWidget& label)
{
    const QVariant role = label.property(textColorRoleProperty);
    if (!role.isValid())
        return std::nullopt;
    return static_cast<ColorRole>(role.toInt());
}

void applyTextColorRoles(QWidget& root)
{
    const QPalette from = root.palette();
    for (QWidget* label : root.findChildren<QWidget*>()) {
        if (const std::optional<ColorRole> role = textColorRole(*label))
            setTextColorRole(*label, *role, from);
    }
}
