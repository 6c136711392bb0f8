/*
 * Shows a title and a value on a painted rounded fill, with an optional dot that repeats the
 * value's colour. The constructor and setValue both end in applyColors, which is the one place
 * that colours the labels and the dot. A palette change leads there too.
 */
#include "ui/screens/connection/ConnectionStatusMetric.h"

#include "ui/look/AppFont.h"
#include "ui/widgets/PlainText.h"
#include "ui/look/TextColorRole.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

// The filled circle before a status value.
class ConnectionStatusMetricDot : public QWidget {
public:
    explicit ConnectionStatusMetricDot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }
    // Invalid until applyColors sets it, which the metric's constructor does before the first
    // paint. A new colour shows only after update().
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(rect());
    }
};

} // namespace

ConnectionStatusMetric::ConnectionStatusMetric(const QString& title, const QString& value, ColorRole valueColor,
                                               bool showsStatusIndicator, QWidget* parent)
    : QWidget(parent), m_title(plainLabel(title, this)), m_value(plainLabel(value, this)), m_valueColor(valueColor)
{
    m_title->setFont(appFont(FontRole::caption));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(12);
    layout->addWidget(m_title, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    auto* valueRow = new QHBoxLayout;
    valueRow->setSpacing(6);
    if (showsStatusIndicator) {
        m_dot = new ConnectionStatusMetricDot(this);
        valueRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    }
    valueRow->addWidget(m_value, 0, Qt::AlignVCenter);
    layout->addLayout(valueRow);
    // Joins both texts so that they are read together, as in "Total Workspaces: 3"; setValue must
    // rebuild it with each value.
    setAccessibleName(title + QStringLiteral(": ") + value);
    // Comes last because it needs the dot, if there is one, to exist.
    applyColors();
}

void ConnectionStatusMetric::setValue(const QString& value, ColorRole valueColor)
{
    setPlainText(*m_value, value);
    m_valueColor = valueColor;
    // The title is kept nowhere but in its label, so it is read back from there.
    setAccessibleName(m_title->text() + QStringLiteral(": ") + value);
    applyColors();
}

void ConnectionStatusMetric::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, appColor(ColorRole::quaternaryFill, palette()));
}

// The dot holds a finished colour, not a role, and would keep the old palette's shade without
// this. The fill needs no such step, as paintEvent looks its colour up each time.
void ConnectionStatusMetric::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

void ConnectionStatusMetric::applyColors()
{
    const QPalette own = palette();
    setTextColorRole(*m_title, ColorRole::secondary);
    setTextColorRole(*m_value, m_valueColor);
    // m_dot is only ever given a ConnectionStatusMetricDot, which is what makes the static cast
    // valid. Without a status indicator it is null, the cast stays null and the block is skipped.
    if (auto* dot = static_cast<ConnectionStatusMetricDot*>(m_dot)) {
        dot->color = appColor(m_valueColor, own);
        dot->update();
    }
}
