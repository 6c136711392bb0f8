#pragma once

#include <QDialog>
#include <QPointer>

// The base of every sheet: a dialog modal to its window only, on the window background colour,
// opened with open() (never exec(), so no nested event loop runs other work inside a button's
// action). A sheet that must not be dismissed ignores Escape and the window's close button;
// its own buttons end it with closeSheet(), accept() or done(). A sheet takes the keyboard when
// it opens, also over another sheet of the same window: it becomes the active window and its
// first field (setFirstField(), else the first control in the tab order) has the focus, its
// focus mark showing.
class SheetDialog : public QDialog {
    Q_OBJECT
public:
    explicit SheetDialog(QWidget* parent = nullptr);

    void setDismissable(bool dismissable);
    void setFirstField(QWidget* field);
    QWidget* firstField() const;
    bool isDismissable() const { return m_dismissable; }
    // Ends the sheet as rejected, whether or not it may be dismissed.
    void closeSheet();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void takeKeyboard();

    bool m_dismissable = true;
    QPointer<QWidget> m_firstField;
};
