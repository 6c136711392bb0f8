#pragma once

#include <QString>
#include <QStringList>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>

class QScreen;

namespace testsupport {

// What is wrong with a shown widget's layout, one readable line per fault (empty when none):
// a visible label or button whose text does not fit its rectangle (a wrapped label by its
// height; a label that elides on purpose, marked with the property "elidesText", is exempt);
// visible siblings, placed by their parent's layout, that overlap; an icon-only button whose
// symbol is missing, too faint against the button behind it (a contrast below 3:1), smaller than
// 60 % of its icon slot or off its centre; an unchecked check box, an empty text field, a
// picker, a spin box, a plain push button or a segmented picker whose edge stands less than 3:1
// apart from the window; a push button whose label stands less than 4.5:1 apart from it.
QStringList layoutProblems(const QWidget& root);
// The weakest of the four sides of `box`: the strongest contrast across each side, from just
// outside to a little inside, against what lies a little further out. `image` shows the box and
// 4 logical pixels around it, its pixel (0, 0) at `origin` in the box's coordinates and at the
// image's device pixel ratio; a side the image does not reach counts as 21:1.
double edgeContrast(const QImage& image, const QPoint& origin, const QRect& box);
// A scroll area of a shown widget that scrolls sideways, one line per area.
QStringList horizontalScrollProblems(const QWidget& root);
// The WCAG contrast ratio of two colours (1 to 21).
double contrastRatio(const QColor& first, const QColor& second);
// The smallest rectangle holding every pixel where two images of one size differ visibly.
QRect differingArea(const QImage& first, const QImage& second);
// The largest difference in one channel (alpha too) of two colours. The same picture drawn through
// premultiplied alpha, or by another processor's blending code, may differ by one in a channel.
int channelDifference(const QColor& first, const QColor& second);
// Where two images differ by more than rounding (a channel of a pixel by more than one), as
// "x,y: 0xAARRGGBB against 0xAARRGGBB" for the first such pixel; "" where they show the same
// picture; a line saying so where their sizes differ.
QString differenceBeyondRounding(const QImage& first, const QImage& second);

// Where screenshots go: "<build folder>/screenshots".
QString screenshotFolder();

enum class ScreenshotProcess {
    // Both languages render in this process, "language" switched in between.
    same,
    // Each language renders in a child process that runs this same test, for screens with texts
    // fixed at their first use.
    perLanguage,
};

struct ScreenshotOptions {
    ScreenshotProcess process = ScreenshotProcess::same;
    // The window size to render at (a main window's default size); empty: the widget's own.
    QSize size;
    // Also render at the widget's minimum size (its minimumSize(), else its minimumSizeHint()).
    bool minimumSize = false;
};

// Renders a widget in every variant a person may meet, each built anew with `build` and shown:
// per language ("en", then "zh-Hans", setting "language"), in the light and the dark scheme
// (setting "appearance"), at scale 1 and 2 (on the test process's second screen, which has
// twice the pixels, where there is one), at the given size and, when asked, at the minimum
// size. Every variant's layout is checked (layoutProblems(), and horizontalScrollProblems() at
// the given size); one, light at scale 1 and the given size, is written into
// "<screenshotFolder()>/<name>.<en|zh-Hans>.png" for the tests that read it back. With
// OSTREL_SCREENSHOTS=all in the environment every variant is written, as
// "<name>.<language>.<light|dark>.<1x|2x>[.minimum].png", to be looked at. Returns the faults
// found: the checks', a zh-Hans rendering that looked up a key with no zh-Hans text, a failed
// write. The language and appearance in force before are restored afterwards.
QStringList takeScreenshots(const QString& name, const std::function<std::unique_ptr<QWidget>()>& build,
                            const ScreenshotOptions& options);
QStringList takeScreenshots(const QString& name, const std::function<std::unique_ptr<QWidget>()>& build,
                            ScreenshotProcess process = ScreenshotProcess::same);

// The screen whose device pixel ratio is 2, where the test process has one (TestMain gives the
// offscreen platform a second screen at that ratio); null otherwise.
QScreen* doubleRatioScreen();
// Puts a top-level widget that is not shown yet on `screen`.
void placeOnScreen(QWidget& window, QScreen* screen);

// True in a child process that renders one language for takeScreenshots(): it runs the whole
// test again, so checks of both languages' files belong to the parent only.
bool isScreenshotChild();

} // namespace testsupport
