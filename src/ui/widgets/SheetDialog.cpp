#include "ui/widgets/SheetDialog.h"

#include "ui/values/ModalBackground.h"
#include "ui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

namespace {

quint64 sheetDialogNextShownOrder()
{
    static quint64 order = 0;
    return ++order;
}

} // namespace

SheetDialog::SheetDialog(QWidget* parent) : QDialog(parent)
{
    setWindowModality(Qt::WindowModal);
    applyModalBackground(*this);
    keepWindowOnScreen(*this);
}

SheetDialog::~SheetDialog() = default;

void SheetDialog::setDismissable(bool dismissable)
{
    m_dismissable = dismissable;
    setWindowFlag(Qt::CustomizeWindowHint, !dismissable);
    setWindowFlag(Qt::WindowCloseButtonHint, dismissable);
}

void SheetDialog::setFirstField(QWidget* field)
{
    m_firstField = field;
}

QWidget* SheetDialog::firstField() const
{
    if (m_firstField)
        return m_firstField;
    // The first control the Tab key would reach.
    for (QWidget* next = nextInFocusChain(); next && next != this; next = next->nextInFocusChain()) {
        if (next->window() == this && next->isVisibleTo(this) && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus))
            return next;
    }
    return nullptr;
}

QWidget* SheetDialog::coveredWindow() const
{
    QWidget* parent = parentWidget();
    return parent ? parent->window() : nullptr;
}

SheetDialog* SheetDialog::topSheetOf(const QWidget* window)
{
    SheetDialog* top = nullptr;
    for (QWidget* shown : QApplication::topLevelWidgets()) {
        auto* sheet = qobject_cast<SheetDialog*>(shown);
        if (sheet && sheet->isVisible() && sheet->coveredWindow() == window
            && (!top || sheet->m_shownOrder > top->m_shownOrder))
            top = sheet;
    }
    return top;
}

void SheetDialog::openOverWindow()
{
    // The window is being shown but has no place on the screen yet: a sheet shown now would be
    // placed and activated before it, and lose the keyboard to it.
    QWidget* window = coveredWindow();
    QWindow* handle = window ? window->windowHandle() : nullptr;
    if (window && window->isVisible() && handle && !handle->isExposed()) {
        m_openPending = true;
        handle->installEventFilter(this);
        return;
    }
    m_openPending = false;
    open();
}

void SheetDialog::takeKeyboard()
{
    if (!isVisible())
        return;
    raise();
    activateWindow();
    QWidget* field = m_firstField ? m_firstField.data() : focusWidget();
    if (!field || field->window() != this)
        field = firstField();
    if (!field)
        return;
    // Focus given on opening shows its mark, as focus the Tab key moved does.
    setAttribute(Qt::WA_KeyboardFocusChange);
    field->setFocus(Qt::TabFocusReason);
}

void SheetDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    m_shownOrder = sheetDialogNextShownOrder();
    QWidget* window = coveredWindow();
    if (window && window != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window;
        window->installEventFilter(this);
    }
    takeKeyboard();
    // Another sheet of the window may still hold the activation until this one is mapped.
    QTimer::singleShot(0, this, [this] {
        if (QApplication::activeWindow() != this)
            takeKeyboard();
    });
}

void SheetDialog::setVisible(bool visible)
{
    // Asked before hiding: by then the activation may have moved on.
    const bool handsKeyboardBack = !visible && isVisible() && QApplication::activeWindow() == this;
    QDialog::setVisible(visible);
    if (!handsKeyboardBack)
        return;
    // The sheet below, else the window, takes the keyboard back; a window manager would pick
    // any window of the program, or none.
    QWidget* window = coveredWindow();
    if (!window || !window->isVisible())
        return;
    if (SheetDialog* below = topSheetOf(window)) {
        below->takeKeyboard();
    } else {
        window->raise();
        window->activateWindow();
    }
}

bool SheetDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (m_openPending && event->type() == QEvent::Expose) {
        auto* handle = qobject_cast<QWindow*>(watched);
        if (handle && handle->isExposed()) {
            handle->removeEventFilter(this);
            // After the window's own expose has been handled, and its activation asked for.
            QTimer::singleShot(0, this, [this] {
                if (m_openPending)
                    openOverWindow();
            });
        }
    } else if (watched == m_watchedWindow && event->type() == QEvent::WindowActivate && isVisible()
               && topSheetOf(m_watchedWindow) == this) {
        // The covered window cannot take input while the sheet is open.
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && QApplication::activeWindow() == coveredWindow())
                takeKeyboard();
        });
    }
    return QDialog::eventFilter(watched, event);
}

void SheetDialog::closeSheet()
{
    // A sheet still waiting for its window never opens.
    m_openPending = false;
    QDialog::done(QDialog::Rejected);
}

void SheetDialog::reject()
{
    // Escape and the close button come here.
    if (m_dismissable)
        QDialog::reject();
}

void SheetDialog::closeEvent(QCloseEvent* event)
{
    if (!m_dismissable && isVisible()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
