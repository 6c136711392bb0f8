#pragma once

#include <QString>
#include <QTextEdit>

// A read-only text over as many lines as its width needs: it breaks between words and, where
// one word is wider than the line (a long file name, a command with a long argument), inside
// that word, so nothing is cut off and nothing runs past its column. Unlike a wrapping label it
// asks its layout for the height of its text at the width it is given. The text is plain, never
// read as markup; a selectable one can be selected and copied as it is, and none takes a place
// in the Tab order. It has no frame, no background and never scrolls.
class WrappingText : public QTextEdit {
    Q_OBJECT
public:
    WrappingText(const QString& text, bool selectable, QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    bool isSelectable() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The text's height when laid out `width` wide, or its natural width with none (-1).
    QSizeF laidOutSize(qreal width) const;
    void adoptPalette();
};
