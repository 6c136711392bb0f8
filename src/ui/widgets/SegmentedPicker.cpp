#include "ui/widgets/SegmentedPicker.h"

#include "ui/look/AppColor.h"
#include "ui/look/AppStyle.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>

namespace {

// One segment, drawn by itself so that the chosen one shows plainly in either scheme: filled
// with the accent, its text in the colour of text on the accent, the others on the button
// colour with an outline that stands 3:1 apart from the window, as a field's edge does; the
// outer ends of the row rounded.
class SegmentedPickerSegment final : public QToolButton {
public:
    SegmentedPickerSegment(QString text, QWidget* parent) : QToolButton(parent), m_text(std::move(text))
    {
        // A tool button's text is never read as markup; a lone "&" would become a mnemonic.
        setText(QString(m_text).replace(QLatin1Char('&'), QLatin1String("&&")));
    }

    bool roundsStart = false;
    bool roundsEnd = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        constexpr qreal radius = 5.0;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& colours = palette();
        const bool left = isRightToLeft() ? roundsEnd : roundsStart;
        const bool right = isRightToLeft() ? roundsStart : roundsEnd;
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath rounded;
        rounded.addRoundedRect(area, radius, radius);
        // The inner ends, where the neighbours join, are square.
        QPainterPath squared;
        if (!left)
            squared.addRect(QRectF(area.left(), area.top(), area.width() / 2, area.height()));
        // On the right the fill reaches the segment's last pixel, where the neighbour's line
        // follows (see below).
        if (!right)
            squared.addRect(QRectF(area.center().x(), area.top(), width() - area.center().x(), area.height()));
        const QPainterPath shape = rounded.united(squared).simplified();
        const bool chosen = isChecked();
        QColor fill = chosen ? appColor(isEnabled() ? ColorRole::accentFill : ColorRole::disabled, colours)
                             : colours.color(QPalette::Button);
        if (isDown() && !chosen)
            fill = isDarkPalette(colours) ? fill.lighter(125) : fill.darker(110);
        painter.fillPath(shape, fill);
        const QColor edge = isEnabled() ? controlEdgeColor(colours) : appColor(ColorRole::separator, colours);
        painter.setPen(QPen(chosen ? fill : edge, 1.0));
        // Two neighbours share one line between them: the one on the right draws it.
        painter.save();
        if (!right)
            painter.setClipRect(rect().adjusted(0, 0, -1, 0));
        painter.drawPath(shape);
        painter.restore();
        painter.setPen(chosen ? appColor(ColorRole::selected, colours)
                              : (isEnabled() ? colours.color(QPalette::ButtonText) : appColor(ColorRole::disabled, colours)));
        painter.setFont(font());
        painter.drawText(rect(), int(Qt::AlignCenter | Qt::TextSingleLine), m_text);
        if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange))
            AppStyle::drawFocusRing(painter, rect(), colours, radius);
    }

private:
    QString m_text;
};

} // namespace

SegmentedPicker::SegmentedPicker(const QString& label, const QList<Segment>& segments, const QString& selected,
                                 QWidget* parent)
    : QWidget(parent), m_segments(segments), m_group(new QButtonGroup(this))
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_group->setExclusive(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int position = 0; position < m_segments.size(); ++position) {
        auto* button = new SegmentedPickerSegment(m_segments[position].text, this);
        button->roundsStart = position == 0;
        button->roundsEnd = position == m_segments.size() - 1;
        button->setAccessibleName(m_segments[position].text);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        button->installEventFilter(this);
        m_group->addButton(button, position);
        layout->addWidget(button);
        if (m_segments[position].value == selected)
            button->setChecked(true);
    }
    // Equal segments, each as wide as the widest text needs.
    int widest = 0;
    for (QAbstractButton* button : m_group->buttons())
        widest = std::max(widest, button->sizeHint().width());
    for (QAbstractButton* button : m_group->buttons())
        button->setMinimumWidth(widest);
    connect(m_group, &QButtonGroup::idToggled, this, [this](int position, bool checked) {
        if (checked)
            emit selectedValueChanged(m_segments[position].value);
    });
}

QString SegmentedPicker::selectedValue() const
{
    const int position = m_group->checkedId();
    return position < 0 ? QString() : m_segments[position].value;
}

void SegmentedPicker::setSelectedValue(const QString& value)
{
    for (int position = 0; position < m_segments.size(); ++position) {
        if (m_segments[position].value == value) {
            m_group->button(position)->setChecked(true);
            return;
        }
    }
}

QAbstractButton* SegmentedPicker::segment(const QString& value) const
{
    for (int position = 0; position < m_segments.size(); ++position) {
        if (m_segments[position].value == value)
            return m_group->button(position);
    }
    return nullptr;
}

void SegmentedPicker::choose(int position)
{
    QAbstractButton* button = m_group->button(std::clamp(position, 0, int(m_segments.size()) - 1));
    if (!button)
        return;
    button->setFocus(Qt::OtherFocusReason);
    button->setChecked(true);
}

bool SegmentedPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* button = qobject_cast<QAbstractButton*>(watched);
        const int position = button ? m_group->id(button) : -1;
        // Left goes to the segment drawn on the left, whichever way the text runs.
        const int leftward = layoutDirection() == Qt::RightToLeft ? 1 : -1;
        if (position >= 0) {
            switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Left:
                choose(position + leftward);
                return true;
            case Qt::Key_Right:
                choose(position - leftward);
                return true;
            case Qt::Key_Up:
                choose(position - 1);
                return true;
            case Qt::Key_Down:
                choose(position + 1);
                return true;
            default:
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
