#pragma once

#include <QComboBox>

// The pop-up of Codex projects in the association sheets. A chosen name wider than the picker
// is shown up to an ellipsis rather than cut through a glyph at the arrow, and the whole name
// is the picker's tooltip while it is shortened.
class CodexProjectPicker : public QComboBox {
    Q_OBJECT
public:
    explicit CodexProjectPicker(QWidget* parent = nullptr);

    // The chosen option's text as the picker shows it now.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateToolTip();
    int textWidth() const;
};
