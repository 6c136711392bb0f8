/*
 * Shortens a combo box's current text to the room its style leaves for it, and gives the whole
 * text as a tooltip only while it is shortened. Painting and tooltip both go through shownText(),
 * so they agree on what fits. The tooltip is worked out again when the text, size, font or style
 * changes.
 */
#include "ui/environment/sheets/CodexProjectPicker.h"

#include "ui/widgets/PlainText.h"

#include <QEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

CodexProjectPicker::CodexProjectPicker(QWidget* parent) : QComboBox(parent)
{
    // The index can move between items of equal text, and an item's text can change under the same
    // index.
    connect(this, &QComboBox::currentIndexChanged, this, &CodexProjectPicker::updateToolTip);
    connect(this, &QComboBox::currentTextChanged, this, &CodexProjectPicker::updateToolTip);
}

int CodexProjectPicker::textWidth() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // An icon takes its width and a 4 pixel gap from the left: a field 120 wide with a 16 pixel
    // icon leaves 100, then 98.
    if (!option.currentIcon.isNull())
        field.adjust(option.iconSize.width() + 4, 0, 0, 0);
    // The style draws the label a pixel in from each side of its field.
    return std::max(0, field.width() - 2);
}

QString CodexProjectPicker::shownText() const
{
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, textWidth());
}

void CodexProjectPicker::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void CodexProjectPicker::resizeEvent(QResizeEvent* event)
{
    QComboBox::resizeEvent(event);
    updateToolTip();
}

void CodexProjectPicker::changeEvent(QEvent* event)
{
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateToolTip();
}

void CodexProjectPicker::updateToolTip()
{
    const QString text = currentText();
    setToolTip(shownText() == text ? QString() : plainToolTip(text));
}
