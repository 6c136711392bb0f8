#include "ui/widgets/WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

QMargins windowPlacementFrame(const QWidget& widget)
{
    const QRect frame = widget.frameGeometry();
    const QRect inner = widget.geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

// Places the window of the follower at every showing, and again while the window manager frames
// and places it.
class WindowPlacementFollower final : public QObject {
public:
    explicit WindowPlacementFollower(QWidget& window) : QObject(&window), m_window(&window)
    {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            // Sent before the window is mapped: its first place and size go with the mapping.
            if (!event->spontaneous()) {
                m_settling = true;
                place(true);
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (m_settling && m_window->isVisible())
                followSettling();
            break;
        case QEvent::Hide:
            m_settling = false;
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget* parentWindow() const
    {
        QWidget* parent = m_window->parentWidget();
        return parent ? parent->window() : nullptr;
    }

    QScreen* screen() const
    {
        if (QWidget* parent = parentWindow(); parent && parent->isVisible())
            return parent->screen();
        return m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    }

    // The frame the window manager gives the window; before it has, the parent window's.
    QMargins frame() const
    {
        const QMargins own = windowPlacementFrame(*m_window);
        if (own.isNull()) {
            if (QWidget* parent = parentWindow(); parent && parent->isVisible())
                return windowPlacementFrame(*parent);
        }
        return own;
    }

    void place(bool showing)
    {
        QScreen* target = screen();
        if (!target)
            return;
        const QRect area = target->availableGeometry();
        const QMargins margins = frame();
        // No larger than the area, frame included, unless its least size is.
        const QSize room = area.size().shrunkBy(margins);
        const QSize size(std::max(std::min(m_window->width(), room.width()), m_window->minimumWidth()),
                         std::max(std::min(m_window->height(), room.height()), m_window->minimumHeight()));
        if (size != m_window->size())
            m_window->resize(size);
        QRect outer = QRect(m_window->geometry().topLeft(), size).marginsAdded(margins);
        QWidget* parent = parentWindow();
        if (showing && !m_window->testAttribute(Qt::WA_Moved) && parent && parent->isVisible())
            outer.moveCenter(parent->frameGeometry().center());
        else if (showing && !m_window->testAttribute(Qt::WA_Moved))
            return;
        // Inside on the right and bottom first, so that a window larger than the area keeps its
        // title bar on the screen.
        outer.moveRight(std::min(outer.right(), area.right()));
        outer.moveBottom(std::min(outer.bottom(), area.bottom()));
        outer.moveLeft(std::max(outer.left(), area.left()));
        outer.moveTop(std::max(outer.top(), area.top()));
        const QPoint inner = outer.marginsRemoved(margins).topLeft();
        if (inner != m_window->geometry().topLeft())
            m_window->move(outer.topLeft());
    }

    // The window manager frames the window and may move it after it is shown: it is moved
    // inside again until it has been seen on the screen and inside.
    void followSettling()
    {
        if (m_pending)
            return;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            if (!m_settling || !m_window->isVisible())
                return;
            const QScreen* target = screen();
            if (target && !target->availableGeometry().contains(m_window->frameGeometry())) {
                place(false);
                return;
            }
            // Inside once it is on the screen (framed by then, where a window manager frames).
            const QWindow* handle = m_window->windowHandle();
            if (handle && handle->isExposed())
                m_settling = false;
        });
    }

    QPointer<QWidget> m_window;
    bool m_settling = false;
    bool m_pending = false;
};

} // namespace

void keepWindowOnScreen(QWidget& window)
{
    new WindowPlacementFollower(window);
}
