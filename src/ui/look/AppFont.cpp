#include "ui/look/AppFont.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>

#include <algorithm>

namespace {

// Sizes in proportion to a 13-point body, never below 8 points so captions stay legible.
QFont appFontScaled(QFont font, qreal factor)
{
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    font.setPointSizeF(std::max<qreal>(8.0, base * factor));
    return font;
}

} // namespace

QFont appFont(FontRole role)
{
    return appFont(role, QApplication::font());
}

QFont appFont(FontRole role, const QFont& base)
{
    switch (role) {
    case FontRole::title2:
        return appFontScaled(base, 17.0 / 13.0);
    case FontRole::title3:
        return appFontScaled(base, 15.0 / 13.0);
    case FontRole::headline: {
        QFont font = base;
        font.setWeight(QFont::Bold);
        return font;
    }
    case FontRole::body:
        return base;
    case FontRole::caption:
        return appFontScaled(base, 11.0 / 13.0);
    case FontRole::caption2:
        return appFontScaled(base, 10.0 / 13.0);
    case FontRole::monospaced: {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if (base.pointSizeF() > 0)
            font.setPointSizeF(base.pointSizeF());
        return font;
    }
    case FontRole::monospacedDigits: {
        // Qt 6.4 cannot ask a font for its tabular figures; the fixed font's digits line up.
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        if (base.pointSizeF() > 0)
            font.setPointSizeF(base.pointSizeF());
        return font;
    }
    }
    return base;
}

QFont semibold(QFont font)
{
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont medium(QFont font)
{
    font.setWeight(QFont::Medium);
    return font;
}

void installAppFonts()
{
    QFont font = QApplication::font();
    const QString chinese = QString::fromLatin1(appChineseFontFamily);
    if (font.families().contains(chinese))
        return;
    // The family the platform's font really resolves to: a list of families skips names that
    // are only aliases ("Sans Serif"), which would leave the Chinese family drawing Latin too.
    const QStringList families{QFontInfo(font).family(), chinese};
    font.setFamilies(families);
    QApplication::setFont(font);
}
