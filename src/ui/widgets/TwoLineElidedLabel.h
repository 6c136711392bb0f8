#pragma once

#include "ui/widgets/ElidedLabel.h"

// An elided label over at most two lines: the text wraps at word boundaries onto a second line,
// and what does not fit there is elided (in the middle or at the end). It is as tall as the lines
// it shows at its width: a text that fits on one line leaves no empty line under it. Copying and
// the tooltip give the whole text, as for ElidedLabel.
class TwoLineElidedLabel : public ElidedLabel {
    Q_OBJECT
public:
    explicit TwoLineElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);
    TwoLineElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    QString elidedFor(int width) const override;

private:
    int heightOfLines(int lines) const;
};
