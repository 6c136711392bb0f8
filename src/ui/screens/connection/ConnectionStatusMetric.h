#pragma once

#include "ui/look/AppColor.h"

#include <QWidget>

class QLabel;

// One line of the overview's status column: a caption title on the left and, on the right, the
// value in its colour, after a small dot of that colour when it shows a status. Drawn on a faint
// rounded fill; read by assistive tools as one element.
class ConnectionStatusMetric : public QWidget {
    Q_OBJECT
public:
    ConnectionStatusMetric(const QString& title, const QString& value, ColorRole valueColor, bool showsStatusIndicator,
                           QWidget* parent = nullptr);

    void setValue(const QString& value, ColorRole valueColor);
    QLabel* titleLabel() const { return m_title; }
    QLabel* valueLabel() const { return m_value; }
    ColorRole valueColor() const { return m_valueColor; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    QLabel* m_title;
    QLabel* m_value;
    QWidget* m_dot = nullptr;
    ColorRole m_valueColor;
};
