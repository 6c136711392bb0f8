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

// The frame the window manager gives the window, as its native window knows it. A widget learns
// of its frame only when it moves, so a window framed where it already stood would keep a bare
// frameGeometry(); the native window asks again after every configure notice.
QMargins windowPlacementFrame(const QWidget& widget)
{
    const QWindow* handle = widget.windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

QRect windowPlacementOuter(const QWidget& widget)
{
    return widget.geometry().marginsAdded(windowPlacementFrame(widget));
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
        if (watched == m_window) {
            switch (event->type()) {
            case QEvent::Show:
                // Sent before the window is mapped: its first place and size go with the mapping.
                if (!event->spontaneous()) {
                    m_checksLeft = settlingChecks;
                    watchHandle();
                    place(true);
                }
                break;
            case QEvent::Move:
            case QEvent::Resize:
                scheduleCheck();
                break;
            case QEvent::Hide:
                m_checksLeft = 0;
                break;
            default:
                break;
            }
        } else if (watched == m_handle && event->type() == QEvent::Expose) {
            scheduleCheck();
        }
        return false;
    }

private:
    // How many times the window is looked at after a showing before it is the user's to move.
    static constexpr int settlingChecks = 20;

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

    void watchHandle()
    {
        QWindow* handle = m_window->windowHandle();
        if (!handle || handle == m_handle)
            return;
        if (m_handle)
            m_handle->removeEventFilter(this);
        m_handle = handle;
        handle->installEventFilter(this);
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
        if (showing && !m_window->testAttribute(Qt::WA_Moved)) {
            QWidget* parent = parentWindow();
            if (!parent || !parent->isVisible())
                return;
            outer.moveCenter(windowPlacementOuter(*parent).center());
        }
        // Inside on the right and bottom first, so that a window larger than the area keeps its
        // title bar on the screen.
        outer.moveRight(std::min(outer.right(), area.right()));
        outer.moveBottom(std::min(outer.bottom(), area.bottom()));
        outer.moveLeft(std::max(outer.left(), area.left()));
        outer.moveTop(std::max(outer.top(), area.top()));
        const QPoint inner = outer.marginsRemoved(margins).topLeft();
        // move() places the frame where the window knows its frame, else the window itself.
        const QPoint frameOffset = m_window->geometry().topLeft() - m_window->pos();
        if (inner != m_window->geometry().topLeft())
            m_window->move(inner - frameOffset);
    }

    void scheduleCheck()
    {
        if (m_pending || m_checksLeft <= 0 || !m_window->isVisible())
            return;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            if (m_checksLeft <= 0 || !m_window->isVisible())
                return;
            --m_checksLeft;
            const QScreen* target = screen();
            if (target && !target->availableGeometry().contains(windowPlacementOuter(*m_window))) {
                place(false);
                return;
            }
            // Framed and inside: settled.
            if (!windowPlacementFrame(*m_window).isNull())
                m_checksLeft = 0;
        });
    }

    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    int m_checksLeft = 0;
    bool m_pending = false;
};

} // namespace

void keepWindowOnScreen(QWidget& window)
{
    new WindowPlacementFollower(window);
}
