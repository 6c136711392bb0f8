/*
 * Covers a window with a dimming child widget that swallows the mouse and key events it receives.
 * setLabel() drives it: a text shows the cover and moves the keyboard focus onto it, and none
 * hides it and hands the focus back. An event filter on the window keeps the cover at the window's
 * size and above children added while it is visible.
 */
#include "ui/main/BusyOverlay.h"

#include "ui/widgets/BusyIndicator.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace {

constexpr int busyOverlayDimAlpha = 31; // 12 % of 255
constexpr int busyOverlayPanelPadding = 24;
constexpr int busyOverlayPanelRadius = 8;

} // namespace

BusyOverlay::BusyOverlay(QWidget* window)
    : QWidget(window), m_panel(new QFrame(this)), m_indicator(new BusyIndicator(QString(), m_panel))
{
    setObjectName(QStringLiteral("busyOverlay"));
    setFocusPolicy(Qt::StrongFocus);
    m_panel->setObjectName(QStringLiteral("busyOverlay.panel"));
    // The panel reads as a translucent sheet of the window's own colour over the dimmed window.
    m_panel->setStyleSheet(QStringLiteral("QFrame#busyOverlay\\.panel { background-color: palette(window); "
                                          "border-radius: %1px; }")
                               .arg(busyOverlayPanelRadius));
    m_indicator->label()->setObjectName(QStringLiteral("busyOverlay.label"));
    auto* panelLayout = new QHBoxLayout(m_panel);
    panelLayout->setContentsMargins(busyOverlayPanelPadding, busyOverlayPanelPadding, busyOverlayPanelPadding,
                                    busyOverlayPanelPadding);
    panelLayout->addWidget(m_indicator);
    auto* layout = new QGridLayout(this);
    layout->addWidget(m_panel, 0, 0, Qt::AlignCenter);
    // A child widget is not told of its parent's resize or new children, so eventFilter() watches
    // the window for both.
    window->installEventFilter(this);
    setGeometry(window->rect());
    hide();
}

void BusyOverlay::setLabel(const std::optional<QString>& text)
{
    if (!text) {
        if (isVisible()) {
            hide();
            // The QPointer reads null if that widget was destroyed while the overlay was up; then
            // no focus is restored.
            if (m_focusBefore)
                m_focusBefore->setFocus(Qt::OtherFocusReason);
            m_focusBefore = nullptr;
        }
        return;
    }
    m_indicator->setText(*text);
    // A new text on a visible overlay changes the label alone. Running this part again could
    // record the overlay itself as the widget to give the focus back to.
    if (!isVisible()) {
        setGeometry(parentWidget()->rect());
        raise();
        QWidget* focused = QApplication::focusWidget();
        // Focus held outside this window is stored as null, so hiding the overlay later does not
        // pull it over here.
        m_focusBefore = focused && parentWidget()->isAncestorOf(focused) ? focused : nullptr;
        show();
        setFocus(Qt::OtherFocusReason);
    }
}

std::optional<QString> BusyOverlay::label() const
{
    if (!isVisible())
        return std::nullopt;
    return m_indicator->label()->text();
}

bool BusyOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // A part the window adds later (a central widget put in place) stays under the overlay.
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded && isVisible())
        raise();
    return QWidget::eventFilter(watched, event);
}

void BusyOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, busyOverlayDimAlpha));
}

void BusyOverlay::mousePressEvent(QMouseEvent* event)
{
    // An ignored mouse event would travel on to the parent widget, which is the window; accepting
    // it ends it here.
    event->accept();
}

void BusyOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void BusyOverlay::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}

void BusyOverlay::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void BusyOverlay::keyPressEvent(QKeyEvent* event)
{
    // Keys arrive here because setLabel() gave the overlay the focus; accepted, they are not
    // passed up to the window.
    event->accept();
}

void BusyOverlay::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
}

bool BusyOverlay::focusNextPrevChild(bool)
{
    // Tab must not carry the focus to a widget under the overlay.
    return false;
}
