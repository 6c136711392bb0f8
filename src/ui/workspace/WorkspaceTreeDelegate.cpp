/*
 * Lays out, measures and paints the rows of the tree, each taken whole from the model through
 * rowRole. layout() decides where the parts go and how the texts are cut, and paint() draws what
 * it returns. sizeHint() takes the height from rowHeight() instead, so the paddings and fonts used
 * there and in layout() must stay in step. Row heights and icons are kept between calls in mutable
 * members, which the const methods fill when first needed.
 */
#include "ui/workspace/WorkspaceTreeDelegate.h"

#include "ui/look/AppColor.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppIcons.h"
#include "ui/workspace/WorkspaceTreeModel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

// The fonts of the tree's rows, all taken from the list's own font.
struct WorkspaceTreeFonts {
    QFont title;
    QFont caption;
    QFont identifier;

    explicit WorkspaceTreeFonts(const QFont& base)
        : title(base),
          caption(appFont(FontRole::caption, base)),
          identifier(appFont(FontRole::caption, appFont(FontRole::monospaced, base)))
    {
    }

    // The second line's font for a row of this kind.
    const QFont& detailFont(WorkspaceTreeRow::Kind kind) const
    {
        return kind == WorkspaceTreeRow::Kind::session ? identifier : caption;
    }
};

// Rounded up with two pixels to spare, so that a text given exactly this width is not elided over
// a fraction of a pixel.
int workspaceTreeTextWidth(const QFont& font, const QString& text)
{
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 2;
}

// The height of the two lines of a header or session row.
int workspaceTreeTwoLines(const WorkspaceTreeFonts& fonts, WorkspaceTreeRow::Kind kind)
{
    return QFontMetrics(fonts.title).height() + WorkspaceTreeDelegate::lineSpacing
        + QFontMetrics(fonts.detailFont(kind)).height();
}

} // namespace

// The tallest part sets the height, with the paddings added above and below. With a title 16 and a
// caption 13 pixels high, a header's lines take 16 + 3 + 13 = 32, more than symbol or chevron, and
// the row 4 + 6 + 32 = 42.
int WorkspaceTreeDelegate::rowHeight(WorkspaceTreeRow::Kind kind, const QFont& font)
{
    const WorkspaceTreeFonts fonts(font);
    switch (kind) {
    case WorkspaceTreeRow::Kind::root:
    case WorkspaceTreeRow::Kind::project:
        return 2 * headerPadding + 2 * rowPadding + std::max({workspaceTreeTwoLines(fonts, kind), symbolSize, chevronHeight});
    case WorkspaceTreeRow::Kind::session:
        return 2 * rowPadding + std::max(workspaceTreeTwoLines(fonts, kind), symbolSize);
    case WorkspaceTreeRow::Kind::noProjects:
    case WorkspaceTreeRow::Kind::noSessions:
        return 2 * emptyRowPadding + QFontMetrics(fonts.caption).height();
    }
    return 0;
}

// Works inwards from both edges: chevron and trailing text from the right, symbol from the left,
// the two lines in between. QRect::right() is the last pixel inside, hence the + 1 and - 1. For a
// project row 300 wide at x 0, the left is 8 + 28 = 36 and the last pixel 291; the chevron starts
// at 276, the label ends at 265 and the text starts at 68.
WorkspaceTreeDelegate::Layout WorkspaceTreeDelegate::layout(const QStyleOptionViewItem& option, const WorkspaceTreeRow& row)
{
    const WorkspaceTreeFonts fonts(option.font);
    Layout shown;
    const int left = option.rect.left() + sideMargin + row.depth * indentation;
    const int right = option.rect.right() - sideMargin;
    shown.area = QRect(QPoint(left, option.rect.top()), QPoint(std::max(left, right), option.rect.bottom()));

    // paint() stops early for the same rows, so the parts left null here are not drawn.
    if (row.isEmptyRow()) {
        const QRect content = shown.area.adjusted(0, emptyRowPadding, 0, -emptyRowPadding);
        shown.title = content;
        shown.shownTitle = QFontMetrics(fonts.caption).elidedText(row.title, Qt::ElideRight, content.width());
        return shown;
    }

    // The content of the row inside the header's and the row's own padding.
    const int vertical = row.isHeader() ? headerPadding + rowPadding : rowPadding;
    const QRect content = shown.area.adjusted(0, vertical, 0, -vertical);
    const int middle = content.center().y();
    int labelRight = content.right();
    if (row.isHeader()) {
        shown.chevron = QRect(content.right() + 1 - chevronWidth, middle - chevronHeight / 2 + 1, chevronWidth, chevronHeight);
        labelRight = shown.chevron.left() - 1 - chevronSpacing;
    }
    // center() rounds down for an even height, and the + 1 makes up for it: in 32 pixels from 0
    // the middle is 15 and the symbol takes 8 to 23, with 8 free on each side.
    shown.symbol = QRect(content.left(), middle - symbolSize / 2 + 1, symbolColumnWidth, symbolSize);

    // The trailing text takes its own width (at most half the label), the two lines what is left.
    const int textLeft = shown.symbol.right() + 1 + partSpacing;
    const int labelWidth = std::max(0, labelRight + 1 - textLeft);
    const int trailingWidth = std::min(workspaceTreeTextWidth(fonts.caption, row.trailing), labelWidth / 2);
    const int captionHeight = QFontMetrics(fonts.caption).height();
    shown.trailing = QRect(labelRight + 1 - trailingWidth, middle - captionHeight / 2, trailingWidth, captionHeight);
    // At worst one pixel before the start, which makes the two lines zero wide instead of
    // negative.
    const int textRight = std::max(textLeft - 1, shown.trailing.left() - 1 - partSpacing);

    const QFontMetrics titleMetrics(fonts.title);
    const QFontMetrics detailMetrics(fonts.detailFont(row.kind));
    const int linesHeight = titleMetrics.height() + lineSpacing + detailMetrics.height();
    const int linesTop = content.top() + (content.height() - linesHeight) / 2;
    shown.title = QRect(QPoint(textLeft, linesTop), QPoint(textRight, linesTop + titleMetrics.height() - 1));
    shown.detail = QRect(QPoint(textLeft, shown.title.bottom() + 1 + lineSpacing),
                         QPoint(textRight, shown.title.bottom() + lineSpacing + detailMetrics.height()));

    // Names and titles are cut at their end; folders and session ids in the middle, so both
    // their beginning and their end stay visible.
    shown.shownTitle = titleMetrics.elidedText(row.title, Qt::ElideRight, shown.title.width());
    shown.shownDetail = detailMetrics.elidedText(row.detail, Qt::ElideMiddle, shown.detail.width());
    shown.shownTrailing = QFontMetrics(fonts.caption).elidedText(row.trailing, Qt::ElideRight, shown.trailing.width());
    return shown;
}

QSize WorkspaceTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Asked once per row whenever the list lays out: measured once per font.
    const QString font = option.font.key();
    if (font != m_measuredFont) {
        m_measuredFont = font;
        // The kinds are measured together. The 5 here, the size of m_heights and the clamp to 4
        // below belong together: a further kind has to change all three.
        for (int kind = 0; kind < 5; ++kind)
            m_heights[kind] = rowHeight(WorkspaceTreeRow::Kind(kind), option.font);
    }
    const int kind = std::clamp(index.data(WorkspaceTreeModel::kindRole).toInt(), 0, 4);
    return {2 * sideMargin + symbolColumnWidth, m_heights[kind]};
}

QIcon WorkspaceTreeDelegate::tinted(const QString& symbol, ColorRole role) const
{
    // The icon takes its colour from the list it is painted on, when it is painted.
    const QString key = symbol + QLatin1Char('/') + QString::number(int(role));
    // One icon for each pair of symbol and role, keyed as "folder/" followed by the role's number,
    // and made at the first painting that needs it.
    auto found = m_icons.constFind(key);
    if (found == m_icons.cend())
        found = m_icons.insert(key, AppIcons::icon(symbol, role));
    return *found;
}

void WorkspaceTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto row = index.data(WorkspaceTreeModel::rowRole).value<WorkspaceTreeRow>();
    const Layout shown = layout(option, row);
    const WorkspaceTreeFonts fonts(option.font);
    const QPalette& palette = option.palette;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // Behind a header: the selection of a root, then the pressed highlight over the whole header.
    const auto highlight = [&](QColor color) {
        QPainterPath path;
        path.addRoundedRect(QRectF(shown.area), highlightRadius, highlightRadius);
        painter->fillPath(path, color);
    };
    if (row.isHeader() && (option.state & QStyle::State_Selected)) {
        QColor selection = appColor(ColorRole::accent, palette);
        selection.setAlphaF((option.state & QStyle::State_HasFocus) || (option.state & QStyle::State_Active) ? 0.30 : 0.18);
        highlight(selection);
    }
    // Painted over the selection, so a selected root held down shows both. The index is
    // persistent: it follows its header when rows are inserted or removed above it and turns
    // invalid on a model reset.
    if (row.isHeader() && m_pressed.isValid() && m_pressed == index) {
        QColor pressed = appColor(ColorRole::accent, palette);
        pressed.setAlphaF(pressedOpacity);
        highlight(pressed);
    }

    const QColor secondary = appColor(ColorRole::secondary, palette);
    const auto line = [&](const QRect& rect, const QFont& font, const QColor& color, const QString& text,
                          Qt::Alignment alignment = Qt::AlignLeft) {
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(rect, int(alignment | Qt::AlignVCenter | Qt::TextSingleLine), text);
    };

    if (row.isEmptyRow()) {
        line(shown.title, fonts.caption, secondary, shown.shownTitle);
        // This early way out needs its own restore() for the save() above, or the pen and font set
        // here would reach the next row.
        painter->restore();
        return;
    }

    const ColorRole symbolRole = row.kind == WorkspaceTreeRow::Kind::session ? ColorRole::secondary : ColorRole::accent;
    // The column is wider than the symbol, so (20 - 16) / 2 sets the symbol in by 2 pixels.
    const QRect symbolRect(shown.symbol.left() + (shown.symbol.width() - symbolSize) / 2, shown.symbol.top(), symbolSize,
                           symbolSize);
    tinted(row.symbol, symbolRole).paint(painter, symbolRect);

    line(shown.title, fonts.title, appColor(ColorRole::primary, palette), shown.shownTitle);
    line(shown.detail, fonts.detailFont(row.kind), secondary, shown.shownDetail);
    line(shown.trailing, fonts.caption, secondary, shown.shownTrailing, Qt::AlignRight);

    if (row.isHeader()) {
        const QRect chevronRect(shown.chevron.left() + (chevronWidth - chevronSize) / 2,
                                shown.chevron.top() + (chevronHeight - chevronSize) / 2, chevronSize, chevronSize);
        tinted(row.expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
               ColorRole::tertiary)
            .paint(painter, chevronRect);
    }
    painter->restore();
}
