/*
 * Ties entries of a widget's palette to colour roles instead of fixed colours.
 * setPaletteColorRole() records the role in a property on the widget and applies it. One event
 * filter, shared by these widgets, reads the property again and reapplies the colours when the
 * palette or parent changes or the widget is shown.
 */
#include "ui/look/TextColorRole.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QVariant>
#include <QWidget>

namespace {

constexpr const char* colorRolesProperty = "ostrelColorRoles";

// The roles of a widget's palette entries, kept in a property: entry → role.
using ColorRoles = QHash<int, int>;

ColorRoles colorRolesOf(const QWidget& widget)
{
    return widget.property(colorRolesProperty).value<ColorRoles>();
}

// The palette the roles are read from: the window's, which carries the scheme (the widget's own
// holds the colours the roles put there).
QPalette colorRolesSource(const QWidget& widget)
{
    const QWidget* window = widget.window();
    // A top-level widget is its own window, and its palette may already hold role colours, so it
    // reads the application's palette for its class instead.
    if (window && window != &widget)
        return window->palette();
    return QApplication::palette(&widget);
}

void colorRolesApply(QWidget& widget)
{
    const ColorRoles roles = colorRolesOf(widget);
    if (roles.isEmpty())
        return;
    const QPalette from = colorRolesSource(widget);
    QPalette palette = widget.palette();
    bool changed = false;
    for (auto it = roles.cbegin(); it != roles.cend(); ++it) {
        const auto entry = static_cast<QPalette::ColorRole>(it.key());
        const QColor color = appColor(static_cast<ColorRole>(it.value()), from);
        // The Disabled group is left as it is, so a disabled widget does not take the role's
        // colour.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            // A colour that matches but is merely inherited is still set, since it would otherwise
            // follow the inherited palette and not the role.
            if (palette.color(group, entry) != color || !palette.isBrushSet(group, entry)) {
                palette.setColor(group, entry, color);
                changed = true;
            }
        }
    }
    if (changed)
        widget.setPalette(palette);
}

// Takes the roles' colours again whenever what they come from may have changed.
class ColorRolesFollower final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::ApplicationPaletteChange:
        case QEvent::ParentChange:
        case QEvent::Show:
            // setPalette() sends PaletteChange back through this filter before it returns; the
            // flag stops that from applying the roles again inside the first pass.
            if (watched->isWidgetType() && !m_applying) {
                m_applying = true;
                colorRolesApply(*static_cast<QWidget*>(watched));
                m_applying = false;
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool m_applying = false;
};

ColorRolesFollower& colorRolesFollower()
{
    static auto* follower = new ColorRolesFollower;
    return *follower;
}

} // namespace

void setPaletteColorRole(QWidget& widget, QPalette::ColorRole entry, ColorRole role)
{
    ColorRoles roles = colorRolesOf(widget);
    // No roles yet means no filter yet, so the first role given installs it and later ones do not.
    if (roles.isEmpty())
        widget.installEventFilter(&colorRolesFollower());
    roles.insert(int(entry), int(role));
    // Stored before applying, since colorRolesApply() reads the roles from the property.
    widget.setProperty(colorRolesProperty, QVariant::fromValue(roles));
    colorRolesApply(widget);
}

void setTextColorRole(QWidget& widget, ColorRole role)
{
    setPaletteColorRole(widget, QPalette::WindowText, role);
}

std::optional<ColorRole> textColorRole(const QWidget& widget)
{
    const ColorRoles roles = colorRolesOf(widget);
    const auto found = roles.constFind(int(QPalette::WindowText));
    if (found == roles.cend())
        return std::nullopt;
    return static_cast<ColorRole>(*found);
}
