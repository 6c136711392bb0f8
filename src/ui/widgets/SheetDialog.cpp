#include "ui/widgets/SheetDialog.h"

#include "ui/values/ModalBackground.h"

#include <QApplication>
#include <QCloseEvent>
#include <QShowEvent>
#include <QTimer>

SheetDialog::SheetDialog(QWidget* parent) : QDialog(parent)
{
    setWindowModality(Qt::WindowModal);
    applyModalBackground(*this);
}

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
    takeKeyboard();
    // Another sheet of the window may still hold the activation until this one is mapped.
    QTimer::singleShot(0, this, [this] {
        if (QApplication::activeWindow() != this)
            takeKeyboard();
    });
}

void SheetDialog::closeSheet()
{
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
