#include "ui/widgets/SheetDialog.h"

#include "ui/values/ModalBackground.h"

#include <QCloseEvent>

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
