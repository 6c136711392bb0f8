/*
 * Draws one line of text and, when it overflows, slides it left and back in a loop. Showing the
 * widget starts a cycle: it records a key of both widths, resets the offset and, if the text
 * overflows, starts the single-shot timer. The timer starts the animation, whose values move the
 * offset that painting reads. Changes of text, font or size update the widths and restart a
 * running cycle when that key differs. Hiding stops both the timer and the animation.
 */
#include "ui/widgets/MarqueeText.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace {

std::chrono::milliseconds marqueeTextWait{2000};

} // namespace

MarqueeText::MarqueeText(const QString& text, const QFont& font, QWidget* parent)
    : QWidget(parent), m_text(text), m_font(font)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(stripHeight);
    QWidget::setFont(font);
    setAccessibleName(text);
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, &MarqueeText::startScrolling);
    m_slide.setEasingCurve(QEasingCurve::Linear);
    m_slide.setLoopCount(-1);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_offset = value.toDouble();
        update();
    });
    measureText();
}

void MarqueeText::setText(const QString& text)
{
    m_text = text;
    setAccessibleName(text);
    // Measured before the key is compared, since the key is built from this width.
    measureText();
    updateGeometry();
    update();
    restartIfKeyChanged();
}

void MarqueeText::setTextFont(const QFont& font)
{
    m_font = font;
    QWidget::setFont(font);
    measureText();
    updateGeometry();
    update();
    restartIfKeyChanged();
}

std::chrono::milliseconds MarqueeText::waitBeforeScrolling()
{
    return marqueeTextWait;
}

void MarqueeText::setWaitBeforeScrolling(std::chrono::milliseconds wait)
{
    marqueeTextWait = wait;
}

QString MarqueeText::restartKey(double containerWidth, double textWidth)
{
    // Widths 200.7 and 310.2 give 200-310, and so do 200.1 and 310.9.
    return QStringLiteral("%1-%2")
        .arg(static_cast<qint64>(std::trunc(containerWidth)))
        .arg(static_cast<qint64>(std::trunc(textWidth)));
}

bool MarqueeText::shouldScroll(double containerWidth, double textWidth)
{
    return textWidth > containerWidth + fitTolerance;
}

double MarqueeText::scrollDistance(double containerWidth, double textWidth)
{
    // Text 300 wide in 200 slides 100 + 24 = 124, so its end stops at 176.
    return textWidth - containerWidth + endMargin;
}

double MarqueeText::passDuration(double distance)
{
    // 124 / 32 is 3.875 seconds, raised to 4; from 128 on the speed sets the time.
    return std::max(distance / pointsPerSecond, shortestPassSeconds);
}

QSize MarqueeText::sizeHint() const
{
    return QSize(static_cast<int>(std::ceil(m_textWidth)), stripHeight);
}

QSize MarqueeText::minimumSizeHint() const
{
    return QSize(0, stripHeight);
}

void MarqueeText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setFont(m_font);
    painter.setPen(palette().color(foregroundRole()));
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    if (m_isMarqueeActive) {
        // The whole text at its natural width, shifted; the clip hides what is outside.
        painter.drawText(QRectF(m_offset, 0, m_textWidth + 1, stripHeight), flags, m_text);
        return;
    }
    const QString shown = QFontMetricsF(m_font).elidedText(m_text, Qt::ElideRight, width());
    painter.drawText(QRectF(0, 0, width(), stripHeight), flags, shown);
}

void MarqueeText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_containerWidth = width();
    restartIfKeyChanged();
}

void MarqueeText::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_containerWidth = width();
    m_cycleRunning = true;
    startCycle();
}

void MarqueeText::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stopCycle();
}

void MarqueeText::measureText()
{
    m_textWidth = QFontMetricsF(m_font).horizontalAdvance(m_text);
}

void MarqueeText::restartIfKeyChanged()
{
    // While hidden no cycle runs, so a change starts nothing here; showing starts one anyway.
    if (m_cycleRunning && restartKey(m_containerWidth, m_textWidth) != m_cycleKey)
        startCycle();
}

void MarqueeText::startCycle()
{
    m_cycleKey = restartKey(m_containerWidth, m_textWidth);
    m_wait.stop();
    m_slide.stop();
    m_isMarqueeActive = false;
    m_offset = 0;
    update();
    // Text that fits leaves the cycle marked as running, so a later resize can still start the
    // slide.
    if (!shouldScroll(m_containerWidth, m_textWidth))
        return;
    m_wait.setInterval(marqueeTextWait);
    m_wait.start();
}

void MarqueeText::startScrolling()
{
    if (!m_cycleRunning)
        return;
    m_isMarqueeActive = true;
    // The widths as they are now, after the wait.
    m_distance = scrollDistance(m_containerWidth, m_textWidth);
    const double pass = passDuration(m_distance);
    // Out and back in one loop of the animation: the same time each way.
    m_slide.setStartValue(0.0);
    // The loop ends at the offset it began with, so repeating it causes no jump.
    m_slide.setKeyValueAt(0.5, -m_distance);
    m_slide.setEndValue(0.0);
    // Two passes, in milliseconds: a pass of 4 seconds gives 8000.
    m_slide.setDuration(static_cast<int>(std::lround(2 * pass * 1000)));
    m_slide.start();
    update();
}

void MarqueeText::stopCycle()
{
    m_cycleRunning = false;
    m_wait.stop();
    // The offset and active flag keep their values here; the next show resets them through
    // startCycle().
    m_slide.stop();
}
