#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QProgressBar;

// The invite link as a QR code on a white card: `size` points of code with 8 points of white
// around it, 16-point corners and a faint border. The code is encoded once per distinct value
// and kept; the card's per-second redraws reuse it. Until a value has been encoded, and when
// encoding fails, a busy indicator stands in its place. Main thread.
class AgentQRCodeImageView : public QWidget {
    Q_OBJECT
public:
    explicit AgentQRCodeImageView(int size = 280, QWidget* parent = nullptr);

    // Encodes the value when it differs from the current one; the previous code stays on
    // screen until the new one is ready.
    void setValue(const QString& value);
    const QString& value() const { return m_value; }
    bool hasImage() const { return !m_modules.isNull(); }
    // How many times a value was encoded.
    int renderCount() const { return m_renderCount; }
    QProgressBar* busyIndicator() const { return m_busy; }

    // The card's white face as drawn at this device pixel ratio: `side` points of code square
    // with `margin` points around it. The code takes a whole number of device pixels per module,
    // the most that fit in the square while the white left around it (the margin included)
    // stays a quiet zone of four modules; the rest of the square is white margin too. A null
    // image when the modules do not fit at one pixel each.
    static QImage drawnCode(const QImage& modules, int side, int margin, qreal devicePixelRatio);
    QImage drawnCode(qreal devicePixelRatio) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
    QString m_value;
    QImage m_modules;
    int m_renderCount = 0;
    // The drawn code at the ratio it was last drawn at.
    QPixmap m_drawn;
    qreal m_drawnRatio = 0;
    QProgressBar* m_busy;
};
