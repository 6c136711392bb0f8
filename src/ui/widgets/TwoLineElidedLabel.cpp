#include "ui/widgets/TwoLineElidedLabel.h"

#include <QTextLayout>
#include <QTextOption>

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
    return QSize(ElidedLabel::sizeHint().width(), minimumSizeHint().height());
}

QSize TwoLineElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(ElidedLabel::minimumSizeHint().width(),
                 2 * fontMetrics().lineSpacing() + margins.top() + margins.bottom() + 2 * margin());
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
