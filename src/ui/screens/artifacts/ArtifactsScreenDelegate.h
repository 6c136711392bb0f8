#pragma once

#include <QStyledItemDelegate>

// Draws one artifact row from the model's ArtifactsScreenModel::rowRole: the type's symbol in
// the accent colour in a column of its own, the name, the type and size, and the checksum on one
// line each, then at the trailing edge the creation date and the status (green while available,
// red once expired), with a hairline between rows. Every row is the same height, so the list can
// lay out thousands of rows without measuring them. Texts that do not fit are elided on one line.
class ArtifactsScreenDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Spacing of a row, in device-independent pixels.
    static constexpr int verticalPadding = 8;
    static constexpr int horizontalPadding = 12;
    static constexpr int partSpacing = 14;
    static constexpr int lineSpacing = 4;
    static constexpr int iconColumnWidth = 28;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
