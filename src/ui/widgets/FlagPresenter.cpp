/*
 * Compares the flag with the dialog at each signal, so a repeated signal opens no second one.
 */
#include "ui/widgets/FlagPresenter.h"

void FlagPresenter::follow()
{
    const bool raised = m_read();
    if (raised && !m_dialog) {
        m_dialog = m_makeDialog();
        if (!m_dialog)
            return;
        m_dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_dialog, &QDialog::finished, this, [this, dialog = m_dialog.data()] {
            if (m_dialog == dialog)
                m_dialog = nullptr;
            // Writing may signal again; m_dialog is already null, so follow() finds nothing to
            // end.
            if (m_read())
                m_write(false);
        });
        m_dialog->open();
    } else if (!raised && m_dialog) {
        QDialog* dialog = m_dialog;
        m_dialog = nullptr;
        dialog->done(QDialog::Rejected);
    }
}
