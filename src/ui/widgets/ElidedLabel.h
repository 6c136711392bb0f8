#pragma once

#include <QLabel>

// A one-line label that shows as much of its text as fits, eliding the rest in the middle (paths,
// ids) or at the end (titles), again at every resize. Its text is plain, selectable with the
// mouse, its tooltip is the whole text, and copying (the shortcut or the context menu) copies
// the whole text, not what is shown. It asks for the room of its whole text but takes less.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);
    ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);

    QString fullText() const { return m_fullText; }
    void setFullText(const QString& text);
    // What is shown now (the whole text when it fits).
    QString shownText() const { return QLabel::text(); }
    // Puts the whole text on the clipboard.
    void copyFullText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    // What to show of the whole text in this width.
    virtual QString elidedFor(int width) const;
    Qt::TextElideMode mode() const { return m_mode; }
    void elide();

private:

    QString m_fullText;
    Qt::TextElideMode m_mode;
};
