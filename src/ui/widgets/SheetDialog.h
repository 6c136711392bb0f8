#pragma once

#include <QDialog>

// The base of every sheet: a dialog modal to its window only, on the window background colour,
// opened with open() (never exec(), so no nested event loop runs other work inside a button's
// action). A sheet that must not be dismissed ignores Escape and the window's close button;
// its own buttons end it with closeSheet(), accept() or done().
class SheetDialog : public QDialog {
    Q_OBJECT
public:
    explicit SheetDialog(QWidget* parent = nullptr);

    void setDismissable(bool dismissable);
    bool isDismissable() const { return m_dismissable; }
    // Ends the sheet as rejected, whether or not it may be dismissed.
    void closeSheet();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_dismissable = true;
};
