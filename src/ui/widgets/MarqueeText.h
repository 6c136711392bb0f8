#pragma once

#include <QFont>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>

// A one-line label 22 high across the whole width it is given, for a text that may be wider
// than that (a path). A text that fits shows still; one that does not first shows cut at its
// end, then, after a wait, slides left until its end stands 24 inside the right edge, slides
// back, and repeats for as long as the label is shown. The text is shown as it is, never read
// as markup or looked up.
//
// The cycle starts over (one line, then the wait) when the label is shown and whenever the
// whole numbers of the two widths change, not for a change within the same whole number, so a
// width that jitters by fractions never restarts it. Hiding or destroying the label ends the
// wait and the sliding: the wait is a timer the label owns. Main thread.
class MarqueeText : public QWidget {
    Q_OBJECT
public:
    static constexpr int stripHeight = 22;
    // Where the text's end stops, inside the right edge.
    static constexpr double endMargin = 24;
    // An overflow up to this much still counts as fitting (widths are fractional).
    static constexpr double fitTolerance = 0.5;
    // The slide's speed, and the shortest pass however short the distance.
    static constexpr double pointsPerSecond = 32;
    static constexpr double shortestPassSeconds = 4;

    MarqueeText(const QString& text, const QFont& font, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    QFont textFont() const { return m_font; }
    void setTextFont(const QFont& font);

    // The text's natural one-line width and the width the label is given.
    double textWidth() const { return m_textWidth; }
    double containerWidth() const { return m_containerWidth; }
    // Whether the sliding presentation is shown, and its shift now (negative: to the left).
    bool isMarqueeActive() const { return m_isMarqueeActive; }
    double offset() const { return m_offset; }
    // The distance of the running slide (0 before the first).
    double distance() const { return m_distance; }
    // Whether the one-line wait is running.
    bool isWaiting() const { return m_wait.isActive(); }

    // The wait before sliding, read as each cycle starts: 2 seconds unless tests make it shorter.
    static std::chrono::milliseconds waitBeforeScrolling();
    static void setWaitBeforeScrolling(std::chrono::milliseconds wait);

    // The cycle's numbers, pure.
    // "<container>-<text>", each width truncated toward zero: only a change of this restarts.
    static QString restartKey(double containerWidth, double textWidth);
    // Whether the text overflows by more than the tolerance.
    static bool shouldScroll(double containerWidth, double textWidth);
    // How far the text slides: the overflow plus the end margin.
    static double scrollDistance(double containerWidth, double textWidth);
    // One pass, in seconds: the distance at the slide's speed, never less than the shortest pass.
    static double passDuration(double distance);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void measureText();
    // Starts the cycle afresh when the key differs from the running cycle's (or always).
    void restartIfKeyChanged();
    void startCycle();
    void startScrolling();
    void stopCycle();

    QString m_text;
    QFont m_font;
    double m_textWidth = 0;
    double m_containerWidth = 0;
    bool m_isMarqueeActive = false;
    double m_offset = 0;
    double m_distance = 0;
    QString m_cycleKey;
    bool m_cycleRunning = false;
    QTimer m_wait;
    QVariantAnimation m_slide;
};
