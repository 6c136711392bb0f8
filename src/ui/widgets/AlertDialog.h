#pragma once

#include "ui/widgets/SheetDialog.h"

class QLabel;
class QPushButton;

// A short message over its window: a bold title, the message and one "OK" button, which (like
// Escape and the close button) ends it. Texts are given already looked up; they show as plain
// text.
class AlertDialog : public SheetDialog {
    Q_OBJECT
public:
    AlertDialog(const QString& title, const QString& message, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* okButton() const { return m_ok; }

private:
    QLabel* m_title;
    QLabel* m_message;
    QPushButton* m_ok;
};
