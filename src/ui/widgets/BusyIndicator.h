#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

// An indeterminate progress bar with a line of text beside it, for work whose length is not
// known ("Loading…", "Scanning…").
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(const QString& text, QWidget* parent = nullptr);

    void setText(const QString& text);
    QLabel* label() const { return m_label; }

private:
    QProgressBar* m_bar;
    QLabel* m_label;
};
