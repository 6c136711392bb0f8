/*
 * Lays out a screen's title and action buttons in a bar of fixed height, and sizes and paints
 * those buttons itself. One helper measures a sample button through the style, and each button
 * takes its height from it, with or without text. ScreenHeader measures a probe button the same
 * way, so its height is settled in the constructor before an action is added.
 */
#include "ui/main/ScreenHeader.h"

#include "ui/look/AppFont.h"
#include "ui/look/AppIcons.h"
#include "ui/widgets/PlainText.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <algorithm>

namespace {

// How tall every header button is: a bordered button with a line of text.
int screenHeaderButtonHeight(const QWidget& button)
{
    QStyleOptionToolButton option;
    option.initFrom(&button);
    option.toolButtonStyle = Qt::ToolButtonTextBesideIcon;
    option.iconSize = QSize(ScreenHeaderButton::iconSide, ScreenHeaderButton::iconSide);
    // The sample text stands in for the button's own, so a button with only a symbol comes out as
    // tall as one with text.
    option.text = QStringLiteral("X");
    const QFontMetrics metrics(button.font());
    const QSize content(ScreenHeaderButton::iconSide + 4 + metrics.horizontalAdvance(option.text),
                        std::max(ScreenHeaderButton::iconSide, metrics.height()));
    // Only the height of the style's answer is used, and it is never below 16 + 12 = 28.
    return std::max(button.style()->sizeFromContents(QStyle::CT_ToolButton, &option, content, &button).height(),
                    ScreenHeaderButton::iconSide + 12);
}

} // namespace

ScreenHeaderButton::ScreenHeaderButton(const QString& symbol, const QString& text, QWidget* parent)
    : QToolButton(parent)
{
    setButtonSymbol(*this, symbol);
    setIconSize(QSize(iconSide, iconSide));
    setText(text);
    // The style is chosen once, from the first text. A button created without text stays icon-only
    // even if setText() is called later.
    setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    setAutoRaise(false);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ScreenHeaderButton::sizeHint() const
{
    const int height = screenHeaderButtonHeight(*this);
    if (toolButtonStyle() == Qt::ToolButtonIconOnly || text().isEmpty())
        return QSize(height, height);
    const int content = iconSide + 4 + fontMetrics().horizontalAdvance(text());
    // A text 50 wide gives 16 + 4 + 50 = 70 of content, then 2 * 8 of padding and 2 more: 88 in
    // all.
    return QSize(content + 2 * horizontalPadding + 2, height);
}

QSize ScreenHeaderButton::minimumSizeHint() const
{
    return sizeHint();
}

void ScreenHeaderButton::paintEvent(QPaintEvent*)
{
    // The frame as the style draws it, then the symbol and text inside the padding: the style
    // would put the symbol against the frame's left edge.
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The frame is a copy without text and icon, so the style draws the border and background
    // alone; the untouched option still serves the label below.
    QStyleOptionToolButton frame = option;
    frame.text.clear();
    frame.icon = QIcon();
    painter.drawComplexControl(QStyle::CC_ToolButton, frame);

    QStyleOptionToolButton label = option;
    if (option.toolButtonStyle == Qt::ToolButtonIconOnly || option.text.isEmpty()) {
        // Centres the symbol: in a button 28 wide and high it starts at (28 - 16) / 2 = 6 from the
        // left and the top.
        label.rect = QRect(QPoint(0, 0), iconSize()).translated((width() - iconSide) / 2, (height() - iconSide) / 2);
        label.toolButtonStyle = Qt::ToolButtonIconOnly;
    } else {
        label.rect = rect().adjusted(horizontalPadding, 0, -horizontalPadding, 0);
    }
    // The label is drawn as at rest: the frame already shows the press.
    label.state &= ~(QStyle::State_Sunken | QStyle::State_On);
    painter.drawControl(QStyle::CE_ToolButtonLabel, label);
}

ScreenHeader::ScreenHeader(const QString& title, QWidget* parent)
    : QWidget(parent), m_title(plainLabel(title, this)), m_layout(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("screen.header"));
    m_title->setObjectName(QStringLiteral("screen.title"));
    m_title->setFont(appFont(FontRole::title2, semibold(font())));
    m_layout->setContentsMargins(sideMargin, topMargin, sideMargin, bottomMargin);
    m_layout->setSpacing(actionSpacing);
    m_layout->addWidget(m_title, 0, Qt::AlignVCenter);
    // The stretch sits between the title and whatever addActionWidget() appends, which pushes the
    // actions to the right edge.
    m_layout->addStretch(1);

    // One height in every section, actions or none: a header button's height or the title's.
    const ScreenHeaderButton probe(QStringLiteral("arrow.clockwise"), QStringLiteral("X"));
    const int row = std::max(QFontMetrics(m_title->font()).height(), probe.sizeHint().height());
    // With a row of 28, the header is 28 + 20 + 4 = 52 high.
    setFixedHeight(row + topMargin + bottomMargin);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ScreenHeader::setTitle(const QString& title)
{
    setPlainText(*m_title, title);
}

void ScreenHeader::addActionWidget(QWidget* action)
{
    action->setParent(this);
    m_layout->addWidget(action, 0, Qt::AlignVCenter);
}

ScreenHeaderButton* ScreenHeader::addButton(const QString& objectName, const QString& symbol, const QString& text)
{
    auto* button = new ScreenHeaderButton(symbol, text, this);
    button->setObjectName(objectName);
    addActionWidget(button);
    return button;
}

QVBoxLayout* stackUnderHeader(QWidget& screen, ScreenHeader* header)
{
    // The screen must not have a layout yet, because Qt does not replace an existing one. Adding
    // the header makes it the screen's child.
    auto* layout = new QVBoxLayout(&screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    return layout;
}
