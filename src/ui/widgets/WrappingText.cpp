/*
 * Shows plain text in a text edit set up to behave like a label and to report the height it needs
 * at a given width. The constructor turns off frame, margins and scrolling; the preferred size and
 * the height for a width are measured by laidOutSize(), with the contents margins added around its
 * result. A change of palette or font comes in through changeEvent(), which refreshes the colours
 * where needed and has the layout ask for the sizes again.
 */
#include "ui/widgets/WrappingText.h"

#include <QEvent>
#include <QPalette>
#include <QTextDocument>
#include <QTextOption>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <memory>

WrappingText::WrappingText(const QString& text, bool selectable, QWidget* parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTabChangesFocus(true);
    document()->setDocumentMargin(0);
    setViewportMargins(0, 0, 0, 0);
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                       : Qt::NoTextInteraction);
    // Reached by the mouse only, as a label is.
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    if (!selectable)
        viewport()->setCursor(Qt::ArrowCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    adoptPalette();
    setPlainText(text);
}

bool WrappingText::isSelectable() const
{
    return textInteractionFlags() & Qt::TextSelectableByMouse;
}

QSizeF WrappingText::laidOutSize(qreal width) const
{
    // Measured on a clone, so that setting font, wrap mode and width leaves the shown document and
    // its layout alone. A negative width turns wrapping off, which gives the natural width of the
    // widest line.
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setDefaultFont(font());
    QTextOption option = copy->defaultTextOption();
    option.setWrapMode(width < 0 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    copy->setDefaultTextOption(option);
    copy->setTextWidth(width);
    return copy->size();
}

int WrappingText::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // Kept at 1 or more, since laidOutSize() takes a negative width as no wrapping: with margins
    // of 4 a side, a width of 6 gives 1, not -2.
    const int inner = std::max(1, width - margins.left() - margins.right());
    return static_cast<int>(std::ceil(laidOutSize(inner).height())) + margins.top() + margins.bottom();
}

QSize WrappingText::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // Rounded up, since a width cut to whole pixels could wrap the longest line and add to the
    // height.
    const int width = static_cast<int>(std::ceil(laidOutSize(-1).width())) + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

QSize WrappingText::minimumSizeHint() const
{
    // Any width will do: the text takes more lines instead.
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().averageCharWidth() * 4, fontMetrics().height() + margins.top() + margins.bottom());
}

void WrappingText::wheelEvent(QWheelEvent* event)
{
    // Nothing to scroll here: the sheet or list around it gets the wheel.
    event->ignore();
}

void WrappingText::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        if (event->type() == QEvent::PaletteChange)
            adoptPalette();
        updateGeometry();
    }
}

void WrappingText::adoptPalette()
{
    // The text takes the window-text colour a label would, on no background of its own.
    QPalette own = palette();
    const QColor text = own.color(QPalette::WindowText);
    const QColor base = QColor(Qt::transparent);
    // setPalette() sends another PaletteChange, which comes back here through changeEvent(); this
    // return ends that loop once both colours match.
    if (own.color(QPalette::Text) == text && own.color(QPalette::Base) == base)
        return;
    own.setColor(QPalette::Text, text);
    own.setColor(QPalette::Base, base);
    setPalette(own);
    viewport()->setAutoFillBackground(false);
}
