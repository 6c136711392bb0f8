#pragma once

#include "ui/look/AppColor.h"

#include <QWidget>

class ElidedLabel;
class QLabel;

// One line of the connection screen's LAN card: its label on the left and, after a gap of at
// least 20 points, its value on the right, in the value's colour and selectable for copying.
// A value too long for the line is cut at its end, the whole of it in the tooltip.
class ConnectionInfoRow : public QWidget {
    Q_OBJECT
public:
    ConnectionInfoRow(const QString& label, bool monospaced, QWidget* parent = nullptr);

    void setValue(const QString& value, ColorRole color);
    QLabel* label() const { return m_label; }
    ElidedLabel* valueLabel() const { return m_value; }
    ColorRole valueColor() const { return m_color; }

private:
    QLabel* m_label;
    ElidedLabel* m_value;
    ColorRole m_color = ColorRole::secondary;
};
