#pragma once

#include "ui/look/AppColor.h"

#include <QWidget>

class QLabel;
class SymbolLabel;

// A small caption label with its symbol, in the secondary colour, on a rounded control-coloured
// chip.
class ConnectionStatusBadge : public QWidget {
    Q_OBJECT
public:
    ConnectionStatusBadge(const QString& title, const QString& systemImage, QWidget* parent = nullptr);

    // The symbol is drawn in the secondary colour unless given another.
    void setContent(const QString& title, const QString& systemImage, ColorRole symbolColor = ColorRole::secondary);
    QLabel* titleLabel() const { return m_title; }
    const QString& systemImage() const { return m_systemImage; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void drawSymbol();

    QString m_systemImage;
    ColorRole m_symbolColor = ColorRole::secondary;
    SymbolLabel* m_icon = nullptr;
    QLabel* m_title;
};
