#pragma once

#include <QAbstractButton>

class ElidedLabel;

// The artifact root's path field: a flat, rounded, outlined button showing the path on one line,
// elided in the middle, or a secondary placeholder while there is none. The path cannot be
// typed; pressing the button is how a root is chosen.
class ArtifactRootPathButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int fieldWidth = 360;

    explicit ArtifactRootPathButton(QWidget* parent = nullptr);

    // The path, or the placeholder (shown secondary) when the path is empty.
    void setPath(const QString& path, const QString& placeholder);
    ElidedLabel* pathLabel() const { return m_label; }
    bool showsPlaceholder() const { return m_showsPlaceholder; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTextColor();

    ElidedLabel* m_label;
    bool m_showsPlaceholder = true;
};
