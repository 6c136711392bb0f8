#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// What a screen shows where a list has nothing yet: a large secondary-coloured symbol, a title,
// a description and, optionally, one button; centred, and at least `minimumHeight` tall. Texts
// are given already looked up; they show as plain text.
class EmptyStatePanel : public QWidget {
    Q_OBJECT
public:
    EmptyStatePanel(const QString& symbol, const QString& title, const QString& description, QWidget* parent = nullptr);

    // Adds the one button; `action` runs when it is pressed.
    QPushButton* setButton(const QString& text, std::function<void()> action);
    void setMinimumPanelHeight(int height) { setMinimumHeight(height); }

    QLabel* titleLabel() const { return m_title; }
    QLabel* descriptionLabel() const { return m_description; }
    QPushButton* button() const { return m_button; }

protected:
    void changeEvent(QEvent* event) override;

private:

    QString m_symbol;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_description;
    QPushButton* m_button = nullptr;
};
