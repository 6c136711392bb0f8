/*
 * Paints an artifact row by hand from the texts the model prepared. One set of fonts, derived from
 * the view's font, serves both the size hint and the painting, so the height reserved and the
 * height drawn agree. Painting goes from the icon to the trailing column's width, gives the
 * leading texts what is left, and then draws both text blocks line by line, each centred in the
 * row's height.
 */
#include "ui/screens/artifacts/ArtifactsScreenDelegate.h"

#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppIcons.h"
#include "ui/screens/artifacts/ArtifactsScreenModel.h"
#include "ui/screens/artifacts/ArtifactsScreenRow.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The fonts of a row, all taken from the list's own font.
struct ArtifactsRowFonts {
    QFont name;
    QFont detail;
    // Built in two steps, the monospaced role on the list's font and then the caption2 role on
    // that result.
    QFont checksum;
    QFont created;
    QFont status;
    // Side of the square icon, taken from the line height of the title3 font so that it grows with
    // the text.
    int iconSize;

    explicit ArtifactsRowFonts(const QFont& base)
        : name(appFont(FontRole::headline, base)),
          detail(appFont(FontRole::caption, base)),
          checksum(appFont(FontRole::caption2, appFont(FontRole::monospaced, base))),
          created(appFont(FontRole::caption, base)),
          status(medium(appFont(FontRole::caption, base))),
          iconSize(QFontMetrics(appFont(FontRole::title3, base)).height())
    {
    }

    int leadingHeight() const
    {
        // Three lines of text with two gaps between them.
        return QFontMetrics(name).height() + QFontMetrics(detail).height() + QFontMetrics(checksum).height()
            + 2 * ArtifactsScreenDelegate::lineSpacing;
    }
    int trailingHeight() const
    {
        return QFontMetrics(created).height() + ArtifactsScreenDelegate::lineSpacing + QFontMetrics(status).height();
    }
    // The tallest of the three parts sets the height. The trailing part counts a status line even
    // for rows that have none, which keeps the height independent of the artifact.
    int contentHeight() const { return std::max({iconSize, leadingHeight(), trailingHeight()}); }
};

// The width `text` takes in `font`, rounded up, with room for the eliding's own rounding.
int artifactsRowTextWidth(const QFont& font, const QString& text)
{
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 2;
}

// Draws `text` on one line at the top of `rect`, elided at its end when it does not fit;
// returns the height of the line.
int artifactsRowLine(QPainter& painter, const QRect& rect, const QFont& font, const QColor& color,
                     const QString& text, Qt::Alignment alignment = Qt::AlignLeft)
{
    const QFontMetrics metrics(font);
    // Only the top, left and width of `rect` matter here; its height is ignored, so a caller may
    // pass what remains of a block after moving its top down.
    const QRect line(rect.left(), rect.top(), rect.width(), metrics.height());
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(line, int(alignment | Qt::AlignVCenter | Qt::TextSingleLine),
                     metrics.elidedText(text, Qt::ElideRight, line.width(), Qt::TextSingleLine));
    return line.height();
}

} // namespace

// The index is not used, as uniform item sizes require. The width covers just the icon column and
// the paddings, 28 + 2 * 12 = 52, because the texts are elided to whatever width the row really
// gets.
QSize ArtifactsScreenDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const ArtifactsRowFonts fonts(option.font);
    return {iconColumnWidth + 2 * horizontalPadding, fonts.contentHeight() + 2 * verticalPadding};
}

void ArtifactsScreenDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    const auto row = index.data(ArtifactsScreenModel::rowRole).value<ArtifactsScreenRow>();
    const ArtifactsRowFonts fonts(option.font);
    const QPalette& palette = option.palette;
    const QRect content = option.rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);

    // The view paints its rows with one shared painter, so the font, pen and render hints changed
    // below must be undone before returning.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The type's symbol, centred in its column.
    const QRect iconColumn(content.left(), content.top(), iconColumnWidth, content.height());
    const QSize iconSize(fonts.iconSize, fonts.iconSize);
    // QRect::center() rounds down, hence the + 1. In a column 28 wide starting at 0 the centre is
    // 13; a 20 pixel icon starts at 13 - 10 + 1 = 4 and leaves 4 pixels on either side.
    const QRect iconRect(QPoint(iconColumn.center().x() - iconSize.width() / 2 + 1,
                                iconColumn.center().y() - iconSize.height() / 2 + 1),
                         iconSize);
    AppIcons::icon(row.symbol, ColorRole::accent).paint(painter, iconRect);

    // The trailing column takes the width of its longer line; the leading one what is left.
    const QFontMetrics createdMetrics(fonts.created);
    int trailingWidth = artifactsRowTextWidth(fonts.created, row.created);
    if (row.status)
        trailingWidth = std::max(trailingWidth, artifactsRowTextWidth(fonts.status, row.statusText));
    // At most half the content, so that a long date cannot push the name out.
    trailingWidth = std::min(trailingWidth, content.width() / 2);
    // QRect::right() is the last pixel inside, so + 1 gives the edge. For a row 400 wide at 0, the
    // content spans 12 to 387 and the texts start at 39 + 1 + 14 = 54. With a trailing width of
    // 120 that column starts at 268, leaving 268 - 14 - 54 = 200 for the leading one.
    const int leadingLeft = iconColumn.right() + 1 + partSpacing;
    const int trailingLeft = content.right() + 1 - trailingWidth;
    // A very narrow row would make this negative; it is held at zero.
    const int leadingWidth = std::max(0, trailingLeft - partSpacing - leadingLeft);

    const QColor secondary = appColor(ColorRole::secondary, palette);
    QRect leading(leadingLeft, content.top() + (content.height() - fonts.leadingHeight()) / 2, leadingWidth,
                  fonts.leadingHeight());
    // Each line returns its height, and the top moves down by that and the gap, ready for the next
    // line.
    leading.setTop(leading.top() + artifactsRowLine(*painter, leading, fonts.name, appColor(ColorRole::primary, palette), row.name)
                   + lineSpacing);
    leading.setTop(leading.top() + artifactsRowLine(*painter, leading, fonts.detail, secondary, row.detail) + lineSpacing);
    artifactsRowLine(*painter, leading, fonts.checksum, secondary, row.checksum);

    // Without a status the date stands alone and is centred by its own height.
    const int trailingHeight = row.status ? fonts.trailingHeight() : createdMetrics.height();
    QRect trailing(trailingLeft, content.top() + (content.height() - trailingHeight) / 2, trailingWidth, trailingHeight);
    trailing.setTop(trailing.top()
                    + artifactsRowLine(*painter, trailing, fonts.created, appColor(ColorRole::primary, palette),
                                       row.created, Qt::AlignRight)
                    + lineSpacing);
    if (row.status) {
        const ColorRole color = *row.status == ArtifactsScreenRow::Status::available ? ColorRole::green : ColorRole::red;
        artifactsRowLine(*painter, trailing, fonts.status, appColor(color, palette), row.statusText, Qt::AlignRight);
    }

    // A hairline under every row but the last, starting under the texts as inset lists do.
    if (index.row() + 1 < index.model()->rowCount()) {
        // Antialiasing would blur a one pixel line over two pixel rows.
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(appColor(ColorRole::separator, palette));
        painter->drawLine(leadingLeft, option.rect.bottom(), option.rect.right() - horizontalPadding, option.rect.bottom());
    }
    painter->restore();
}
