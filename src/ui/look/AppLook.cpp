#include "ui/look/AppLook.h"

#include "core/preferences/AppPreferences.h"
#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppStyle.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>
#include <QWidget>

namespace {

QPalette& appLookSystemPalette()
{
    static QPalette palette;
    return palette;
}

QPalette appLookLightPalette()
{
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    QPalette palette = fusion->standardPalette();
    delete fusion;
    palette.setColor(QPalette::Highlight, QColor(0x1c, 0x71, 0xd8));
    palette.setColor(QPalette::Link, QColor(0x1c, 0x71, 0xd8));
    return palette;
}

QPalette appLookDarkPalette()
{
    QPalette palette;
    const QColor window(0x2b, 0x2b, 0x2e);
    const QColor base(0x1f, 0x1f, 0x22);
    const QColor text(0xee, 0xee, 0xf0);
    const QColor disabledText(0x80, 0x80, 0x86);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x29));
    palette.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3e));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x38, 0x38, 0x3c));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(0xff, 0x45, 0x3a));
    palette.setColor(QPalette::Light, QColor(0x48, 0x48, 0x4d));
    palette.setColor(QPalette::Midlight, QColor(0x3c, 0x3c, 0x40));
    palette.setColor(QPalette::Mid, QColor(0x24, 0x24, 0x27));
    palette.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    palette.setColor(QPalette::Shadow, QColor(0x0c, 0x0c, 0x0d));
    // Selected rows, selected text and menus: white on a blue that carries it. The lighter
    // accent stays for symbols and lines (appColor's accent).
    palette.setColor(QPalette::Highlight, darkSchemeSelection());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x62, 0xa0, 0xea));
    palette.setColor(QPalette::LinkVisited, QColor(0x91, 0x41, 0xac));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x50, 0x50, 0x55));
    return palette;
}

// The icon theme folders the freedesktop specification names, which platforms without a desktop
// theme (offscreen) leave out of Qt's search.
QStringList appLookIconThemeFolders()
{
    QStringList folders{QDir::homePath() + QStringLiteral("/.icons")};
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share"));
    folders << dataHome + QStringLiteral("/icons");
    const QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    for (const QString& folder : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << QDir::cleanPath(folder) + QStringLiteral("/icons");
    return folders;
}

} // namespace

void installAppLook()
{
    QApplication::setStyle(new AppStyle);
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    // Without a desktop theme (offscreen, a bare window manager) Qt looks up no theme at all,
    // not even the fallback; the freedesktop base theme makes it fall through to Adwaita.
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("hicolor"));
    QStringList searchPaths = QIcon::themeSearchPaths();
    for (const QString& folder : appLookIconThemeFolders()) {
        if (!searchPaths.contains(folder) && QFileInfo(folder).isDir())
            searchPaths << folder;
    }
    QIcon::setThemeSearchPaths(searchPaths);
    appLookSystemPalette() = QApplication::palette();
    installAppFonts();
    applyAppearance(AppPreferences::shared().appearance());
    QObject::connect(&AppPreferences::shared(), &AppPreferences::changed, qApp, [](const QString& key) {
        if (key == AppPreferences::appearanceKey)
            applyAppearance(AppPreferences::shared().appearance());
    });
}

QPalette appearancePalette(AppearancePreference appearance)
{
    switch (appearance) {
    case AppearancePreference::light:
        return appLookLightPalette();
    case AppearancePreference::dark:
        return appLookDarkPalette();
    case AppearancePreference::system:
        break;
    }
    return appLookSystemPalette();
}

void applyAppearance(AppearancePreference appearance)
{
    const QPalette palette = appearancePalette(appearance);
    // Setting the application's palette repolishes every widget; an unchanged one is left be.
    if (palette == QApplication::palette() && palette.resolveMask() == QApplication::palette().resolveMask())
        return;
    QApplication::setPalette(palette);
    QToolTip::setPalette(palette);
    // Qt hands the change to each widget through posted events; delivered now, every window
    // (and whoever reads a palette next) has the new scheme when this returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationPaletteChange);
}

void applyAppearance(QWidget& window, AppearancePreference appearance)
{
    // A palette of the window's own would hide the application's from it and its children.
    if (window.testAttribute(Qt::WA_SetPalette))
        window.setPalette(QPalette());
    applyAppearance(appearance);
}
