#pragma once

#include <QString>
#include <QToolButton>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// A button of a screen header: its symbol, and its text beside it when it has one, with room
// on both sides of them inside the frame. Every header button is as tall as the others, so a
// screen's actions line up with those of the next screen.
class ScreenHeaderButton : public QToolButton {
    Q_OBJECT
public:
    // Room between the frame and the symbol or text, on each side.
    static constexpr int horizontalPadding = 8;
    static constexpr int iconSide = 16;

    ScreenHeaderButton(const QString& symbol, const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The top of every screen of the main window (and of the settings form): the title on the
// left, the screen's actions on the right. Each screen has one, at the top of the screen and
// outside anything that scrolls, so titles and actions sit in the same place in every section
// whether or not the screen has actions.
class ScreenHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int sideMargin = 32;
    static constexpr int topMargin = 20;
    static constexpr int bottomMargin = 4;
    static constexpr int actionSpacing = 6;

    explicit ScreenHeader(const QString& title, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    void setTitle(const QString& title);
    // Adds an action after those added before; the header takes it as its child.
    void addActionWidget(QWidget* action);
    // Adds a header button after the actions added before.
    ScreenHeaderButton* addButton(const QString& objectName, const QString& symbol, const QString& text = QString());

private:
    QLabel* m_title;
    QHBoxLayout* m_layout;
};

// Gives `screen` its layout: edge to edge, the header at the top and nothing between it and what
// the caller adds below.
QVBoxLayout* stackUnderHeader(QWidget& screen, ScreenHeader* header);
