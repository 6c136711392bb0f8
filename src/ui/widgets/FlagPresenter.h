#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>

// Shows a dialog for as long as a view model's boolean flag is true: the dialog is made and
// opened when the flag turns true (or at once when it already is), and when the dialog ends by
// any means (its buttons, Escape, the close button) the flag is written false. A flag turned
// false meanwhile ends the dialog. The presenter lives as long as `parent`.
class FlagPresenter : public QObject {
    Q_OBJECT
public:
    using Read = std::function<bool()>;
    using Write = std::function<void(bool)>;
    using MakeDialog = std::function<QDialog*()>;

    // `changed` is the sender's signal that the flag may have changed.
    template <typename Sender, typename Signal>
    FlagPresenter(Sender* sender, Signal changed, Read read, Write write, MakeDialog makeDialog, QObject* parent)
        : QObject(parent), m_read(std::move(read)), m_write(std::move(write)), m_makeDialog(std::move(makeDialog))
    {
        connect(sender, changed, this, &FlagPresenter::follow);
        follow();
    }

    // The dialog now shown, if any.
    QDialog* dialog() const { return m_dialog; }

private:
    void follow();

    Read m_read;
    Write m_write;
    MakeDialog m_makeDialog;
    QPointer<QDialog> m_dialog;
};
