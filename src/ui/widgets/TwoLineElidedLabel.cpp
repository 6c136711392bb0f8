#include "ui/widgets/TwoLineElidedLabel.h"

#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

TwoLineElidedLabel::TwoLineElidedLabel(Qt::TextElideMode mode, QWidget* parent) : ElidedLabel(mode, parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

TwoLineElidedLabel::TwoLineElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : TwoLineElidedLabel(mode, parent)
{
    setFullText(text);
}

QSize TwoLineElidedLabel::sizeHint() const
{
    // As wide as the whole text, which then takes one line.
    return QSize(ElidedLabel::sizeHint().width(), heightOfLines(1));
}

QSize TwoLineElidedLabel::minimumSizeHint() const
{
    return QSize(ElidedLabel::minimumSizeHint().width(), heightOfLines(1));
}

bool TwoLineElidedLabel::hasHeightForWidth() const
{
    return true;
}

int TwoLineElidedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int textWidth = std::max(width - margins.left() - margins.right() - 2 * margin(), 0);
    return heightOfLines(elidedFor(textWidth).contains(QLatin1Char('\n')) ? 2 : 1);
}

int TwoLineElidedLabel::heightOfLines(int lines) const
{
    const QMargins margins = contentsMargins();
    return lines * fontMetrics().lineSpacing() + margins.top() + margins.bottom() + 2 * margin();
}

QString TwoLineElidedLabel::elidedFor(int width) const
{
    const QString text = fullText();
    QTextLayout layout(text, font());
    QTextOption option;
    // A word longer than the line breaks where it must rather than run past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
        layout.endLayout();
        return text;
    }
    first.setLineWidth(width);
    const int firstEnd = first.textStart() + first.textLength();
    layout.endLayout();
    if (firstEnd >= text.size())
        return text;
    // The first line as laid out, the rest on a second line cut to the width.
    const QString head = text.left(firstEnd).trimmed();
    const QString rest = text.mid(firstEnd).trimmed();
    return head + QLatin1Char('\n') + fontMetrics().elidedText(rest, mode(), width);
}
