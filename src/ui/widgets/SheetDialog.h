#pragma once

#include <QDialog>
#include <QPointer>

// The base of every sheet: a dialog modal to its window only, on the window background colour,
// opened with open() (never exec(), so no nested event loop runs other work inside a button's
// action). A sheet that must not be dismissed ignores Escape and the window's close button;
// its own buttons end it with closeSheet(), accept() or done().
//
// A sheet takes the keyboard when it opens, also over another sheet of the same window: it
// becomes the active window and its first field (setFirstField(), else the first control in the
// tab order) has the focus, its focus mark showing. A sheet that may come up while its window is
// still on its way to the screen (a request already pending at start) opens with
// openOverWindow(): once the window is there, so that it is placed over it and the window's own
// activation does not take the keyboard back from it. Whenever its window becomes active while sheets cover it (a window manager's own
// choice, a click on it), the sheet opened last takes the keyboard again; when a sheet that has
// the keyboard closes, the sheet below it, else its window, gets it back.
class SheetDialog : public QDialog {
    Q_OBJECT
public:
    explicit SheetDialog(QWidget* parent = nullptr);
    ~SheetDialog() override;

    void setDismissable(bool dismissable);
    void setFirstField(QWidget* field);
    QWidget* firstField() const;
    bool isDismissable() const { return m_dismissable; }
    // Ends the sheet as rejected, whether or not it may be dismissed.
    void closeSheet();

    // Opens the sheet now, or, while its window is being shown but not on the screen yet, as
    // soon as it is.
    void openOverWindow();
    void reject() override;
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeKeyboard();
    // The window the sheet covers.
    QWidget* coveredWindow() const;
    // The shown sheet of `window` opened last; null when none covers it.
    static SheetDialog* topSheetOf(const QWidget* window);

    bool m_dismissable = true;
    // Waiting for the covered window to reach the screen before opening.
    bool m_openPending = false;
    // When the sheet was last shown, in the order of all sheets' showings.
    quint64 m_shownOrder = 0;
    QPointer<QWidget> m_firstField;
    QPointer<QWidget> m_watchedWindow;
};
