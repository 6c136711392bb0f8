/*
 * Maps symbol names to icons, taken from the desktop theme or from drawn SVG files in the
 * resources. Lookups go through one constant table: shape() picks the source from it, and icon()
 * wraps that source in a SymbolIconEngine with the colour role and the widget it is meant for.
 * setButtonSymbol() puts the result on a button and names the button itself as that widget. An
 * unknown symbol gives a null icon.
 */
#include "ui/look/AppIcons.h"

#include "ui/look/SymbolIconEngine.h"

#include <QAbstractButton>

#include <QFile>
#include <QHash>

// Stands at global scope because Q_INIT_RESOURCE declares a function and cannot be used inside a
// namespace. shape() calls it for each drawn symbol; registering the same data again adds nothing.
static void initAppIconsResource()
{
    // The drawn symbols live in this static library's resources, linked in only when something
    // initialises them by name.
    Q_INIT_RESOURCE(AppIcons);
}

namespace {

// Each symbol's freedesktop name; an empty name means the symbol is drawn (":/symbols/<symbol>.svg").
const QHash<QString, QString>& appIconTable()
{
    // Built on the first call and constant from then on, so iterators into it stay valid. Symbols
    // may share a theme name, as smartphone and iphone share "phone".
    static const QHash<QString, QString> table{
        {QStringLiteral("rectangle.3.group"), QString()},
        {QStringLiteral("square.grid.2x2"), QStringLiteral("view-grid")},
        {QStringLiteral("shippingbox"), QStringLiteral("package-x-generic")},
        {QStringLiteral("network"), QStringLiteral("network-workgroup")},
        {QStringLiteral("slider.horizontal.3"), QString()},
        {QStringLiteral("gearshape"), QStringLiteral("preferences-system")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        {QStringLiteral("viewfinder"), QStringLiteral("edit-find")},
        {QStringLiteral("hammer"), QStringLiteral("applications-engineering")},
        {QStringLiteral("smartphone"), QStringLiteral("phone")},
        {QStringLiteral("globe"), QStringLiteral("web-browser")},
        {QStringLiteral("message"), QString()},
        {QStringLiteral("desktopcomputer"), QStringLiteral("computer")},
        {QStringLiteral("macbook"), QString()},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("folder.fill"), QString()},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new")},
        {QStringLiteral("checkmark.circle.fill"), QString()},
        {QStringLiteral("circle"), QString()},
        {QStringLiteral("checkmark.circle"), QString()},
        {QStringLiteral("xmark.circle"), QString()},
        {QStringLiteral("pencil"), QStringLiteral("document-edit")},
        {QStringLiteral("info.circle"), QStringLiteral("help-about")},
        {QStringLiteral("trash"), QStringLiteral("user-trash")},
        {QStringLiteral("lock.shield"), QString()},
        {QStringLiteral("lock.shield.fill"), QString()},
        {QStringLiteral("checkmark.shield"), QString()},
        {QStringLiteral("iphone"), QStringLiteral("phone")},
        {QStringLiteral("ipad"), QStringLiteral("tablet")},
        {QStringLiteral("qrcode"), QString()},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("wifi"), QStringLiteral("network-wireless")},
        {QStringLiteral("clock"), QStringLiteral("document-open-recent")},
        {QStringLiteral("terminal"), QStringLiteral("utilities-terminal")},
        {QStringLiteral("brain.head.profile"), QString()},
        {QStringLiteral("text.bubble"), QString()},
        {QStringLiteral("chevron.right"), QStringLiteral("go-next")},
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous")},
        {QStringLiteral("arrow.up"), QStringLiteral("go-up")},
        {QStringLiteral("list.bullet"), QStringLiteral("view-list-bullet")},
        {QStringLiteral("list.dash"), QStringLiteral("view-list")},
        {QStringLiteral("chevron.down"), QStringLiteral("go-down")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic")},
        {QStringLiteral("doc"), QString()},
    };
    return table;
}

} // namespace

namespace AppIcons {

// A hash keeps no set order, so sort the result where order matters.
QStringList symbols()
{
    return appIconTable().keys();
}

// Empty for a drawn symbol and for an unknown one alike; shape() looks the entry up itself to tell
// them apart.
QString themeName(const QString& symbol)
{
    return appIconTable().value(symbol);
}

QIcon shape(const QString& symbol)
{
    const auto found = appIconTable().constFind(symbol);
    if (found == appIconTable().constEnd())
        return {};
    // The resource is registered before its path is used. For example, circle has no theme name
    // and becomes ":/symbols/circle.svg", while plus asks the theme for "list-add-symbolic".
    if (found->isEmpty()) {
        initAppIconsResource();
        return QIcon(QStringLiteral(":/symbols/%1.svg").arg(symbol));
    }
    // The symbolic variant is one-coloured, as symbols are; Qt falls back to the plain name
    // when a theme has no symbolic one.
    return QIcon::fromTheme(*found + QStringLiteral("-symbolic"));
}

QIcon icon(const QString& symbol, ColorRole role, QWidget* paintsFor)
{
    QIcon source = shape(symbol);
    // A null icon is handed back unwrapped, so the caller can still test it with isNull().
    if (source.isNull())
        return source;
    // QIcon takes ownership of the engine.
    return QIcon(new SymbolIconEngine(symbol, std::move(source), role, paintsFor));
}

} // namespace AppIcons

void setButtonSymbol(QAbstractButton& button, const QString& symbol, ColorRole role)
{
    // A symbol that gives a null icon leaves the button without one.
    button.setIcon(AppIcons::icon(symbol, role, &button));
}
