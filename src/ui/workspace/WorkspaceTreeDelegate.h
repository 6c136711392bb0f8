#pragma once

#include "ui/look/AppColor.h"
#include "ui/workspace/WorkspaceTreeRow.h"

#include <QHash>
#include <QIcon>
#include <QPersistentModelIndex>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

// Draws the rows of the workspace tree from WorkspaceTreeModel::rowRole.
//
// A root or project row is a disclosure header: the folder symbol in the accent colour centred
// in its column, the name over the folder (the name cut at its end, the folder in the middle),
// the count at the trailing side and after it the chevron, pointing down while the body is open.
// A session row has the speech-bubble symbol, the title over the Codex session id (cut in the
// middle, in the fixed font) and the relative time; an empty row its one caption line. Each
// level's body starts one indentation further in. While a header is held down its whole
// rectangle shows the pressed highlight (the accent colour at 16 %, rounded corners of 5); a
// selected root shows the selection behind it. Rows of one kind are all the same height, so a
// long list lays out without measuring texts.
class WorkspaceTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Sizes, in device-independent pixels.
    static constexpr int sideMargin = 8;
    static constexpr int indentation = 28;
    static constexpr int partSpacing = 12;
    static constexpr int lineSpacing = 3;
    static constexpr int symbolColumnWidth = 20;
    static constexpr int symbolSize = 16;
    static constexpr int rowPadding = 3;
    static constexpr int emptyRowPadding = 4;
    static constexpr int chevronSpacing = 10;
    static constexpr int chevronWidth = 16;
    static constexpr int chevronHeight = 20;
    static constexpr int chevronSize = 10;
    static constexpr int headerPadding = 2;
    static constexpr int highlightRadius = 5;
    static constexpr qreal pressedOpacity = 0.16;

    // Where the parts of one row go in `option.rect` and what of each text is shown there.
    struct Layout {
        // What the header's button covers (the pressed highlight), or the row's content.
        QRect area;
        QRect symbol;
        QRect title;
        QRect detail;
        QRect trailing;
        QRect chevron;
        QString shownTitle;
        QString shownDetail;
        QString shownTrailing;
    };
    static Layout layout(const QStyleOptionViewItem& option, const WorkspaceTreeRow& row);
    // The height of a row of this kind in `font`, the list's.
    static int rowHeight(WorkspaceTreeRow::Kind kind, const QFont& font);

    using QStyledItemDelegate::QStyledItemDelegate;

    // The header now held down, if any.
    void setPressedIndex(const QModelIndex& index) { m_pressed = index; }
    QModelIndex pressedIndex() const { return m_pressed; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QIcon tinted(const QString& symbol, ColorRole role) const;

    QPersistentModelIndex m_pressed;
    mutable QHash<QString, QIcon> m_icons;
    // Row heights by kind for the font they were measured in.
    mutable QString m_measuredFont;
    mutable int m_heights[5] = {};
};
