#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class BusyIndicator;
class QFrame;

// Dims a whole window while its project lists are busy: black at 12 % over everything, and in
// the middle a rounded panel with a busy indicator and a label. While shown it takes every
// click and key meant for the window's widgets (the menus' shortcuts still work) and follows
// the window's size; hidden, it gives the keyboard focus back to where it was.
class BusyOverlay : public QWidget {
    Q_OBJECT
public:
    explicit BusyOverlay(QWidget* window);

    // Shows the overlay with this (already looked-up) label, or hides it for none.
    void setLabel(const std::optional<QString>& text);
    std::optional<QString> label() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QFrame* m_panel;
    BusyIndicator* m_indicator;
    QPointer<QWidget> m_focusBefore;
};
