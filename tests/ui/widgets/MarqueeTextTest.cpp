/*
 * Checks a one-line label that slides a text too wide for it, from the arithmetic up to the
 * painted pixels. The plain tests call the static functions for whether to scroll, how far, how
 * long and when to start over. The fixture tests then put real labels in a parent and follow the
 * cycle from still line to wait to slide, through resizing, hiding and deletion. The wait is a
 * setting shared by all labels, so the fixture shortens it before a test and puts it back
 * afterwards.
 */
#include "ui/widgets/MarqueeText.h"

#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

const QString marqueeTestPath =
    QStringLiteral("/Users/someone/Developer/clients/northwind/mobile/ios/NorthwindTraders/NorthwindTraders.xcodeproj");

TEST(MarqueeTextNumbers, ScrollOnlyPastTheToleranceByTheOverflowPlusTheMarginAtLeastFourSeconds)
{
    // The distance and seconds of a row that does not scroll are never read, because the loop
    // skips them.
    struct Case {
        const char* name;
        double container;
        double text;
        bool scrolls;
        double distance;
        double seconds;
    };
    // The rows pin three rules: an overflow of up to 0.5 stays still, the distance is the overflow
    // plus 24, and a pass takes distance / 32 seconds but no less than 4. An overflow of 104 gives
    // 128, and 128 / 32 is exactly 4; an overflow of 200 gives 224 and so 7 seconds.
    const Case cases[] = {
        {"narrower text", 300, 120, false, 0, 0},
        {"equal widths", 300, 300, false, 0, 0},
        {"overflow of exactly the tolerance", 300, 300.5, false, 0, 0},
        {"overflow just past the tolerance", 300, 300.51, true, 24.51, 4},
        {"overflow of 50", 300, 350, true, 74, 4},
        {"overflow of 104, the last four-second pass", 300, 404, true, 128, 4},
        {"overflow of 105", 300, 405, true, 129, 129.0 / 32},
        {"overflow of 200", 300, 500, true, 224, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MarqueeText::shouldScroll(c.container, c.text), c.scrolls);
        if (!c.scrolls)
            continue;
        const double distance = MarqueeText::scrollDistance(c.container, c.text);
        EXPECT_DOUBLE_EQ(distance, c.distance);
        EXPECT_DOUBLE_EQ(MarqueeText::passDuration(distance), c.seconds);
    }
}

TEST(MarqueeTextNumbers, TheRestartKeyChangesOnlyWithTheWholeNumbersOfTheWidths)
{
    // Fractions are cut off, not rounded: 310.6 gives 310, where rounding would give 311.
    EXPECT_EQ(MarqueeText::restartKey(310.6, 402.2), QStringLiteral("310-402"));
    EXPECT_EQ(MarqueeText::restartKey(0, 0), QStringLiteral("0-0"));
    struct Case {
        const char* name;
        double containerBefore;
        double textBefore;
        double containerAfter;
        double textAfter;
        bool restarts;
    };
    // Going from 300.2 to 300.9 keeps the whole number 300, so tiny layout changes do not restart
    // a slide. Going from 300.9 to 301.1 is a smaller step but crosses to 301 and does restart it.
    const Case cases[] = {
        {"container 300.2 to 300.9", 300.2, 500, 300.9, 500, false},
        {"container 300.9 to 301.1", 300.9, 500, 301.1, 500, true},
        {"a new text of the same whole width", 300, 500.1, 300, 500.8, false},
        {"a new text one point wider", 300, 500.8, 300, 501.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MarqueeText::restartKey(c.containerBefore, c.textBefore)
                      != MarqueeText::restartKey(c.containerAfter, c.textAfter),
                  c.restarts);
    }
}

// Labels inside a plain parent, with the wait cut to a few milliseconds.
class MarqueeTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before it is changed, so that TearDown can restore the value that was in force.
        before = MarqueeText::waitBeforeScrolling();
        MarqueeText::setWaitBeforeScrolling(std::chrono::milliseconds(20));
        parent.resize(400, 120);
    }
    void TearDown() override { MarqueeText::setWaitBeforeScrolling(before); }

    MarqueeText* addLabel(int x, int y, int width)
    {
        // The parent owns the label and deletes it, so tests keep plain pointers.
        auto* label = new MarqueeText(marqueeTestPath, QFontDatabase::systemFont(QFontDatabase::FixedFont), &parent);
        label->setGeometry(x, y, width, MarqueeText::stripHeight);
        return label;
    }

    std::chrono::milliseconds before{};
    QWidget parent;
};

TEST_F(MarqueeTextTest, WaitsOnOneLineThenSlidesAndReturnsToOneLineWhenTheTextFits)
{
    MarqueeText* label = addLabel(10, 10, 120);
    EXPECT_DOUBLE_EQ(label->textWidth(), QFontMetricsF(label->textFont()).horizontalAdvance(marqueeTestPath));
    parent.show();
    EXPECT_DOUBLE_EQ(label->containerWidth(), 120);
    EXPECT_FALSE(label->isMarqueeActive());
    EXPECT_TRUE(label->isWaiting());
    EXPECT_EQ(label->offset(), 0);

    // The offset runs from 0 down to minus the distance, so a negative one shows that the slide
    // has really moved.
    ASSERT_TRUE(testsupport::waitUntil([&] { return label->isMarqueeActive() && label->offset() < 0; }));
    EXPECT_DOUBLE_EQ(label->distance(), label->textWidth() - 120 + MarqueeText::endMargin);
    EXPECT_GE(label->offset(), -label->distance());

    // A narrower area starts the cycle over: one line again, then the wait.
    label->resize(100, MarqueeText::stripHeight);
    EXPECT_FALSE(label->isMarqueeActive());
    EXPECT_EQ(label->offset(), 0);
    EXPECT_TRUE(label->isWaiting());
    ASSERT_TRUE(testsupport::waitUntil([&] { return label->isMarqueeActive() && label->offset() < 0; }));
    EXPECT_DOUBLE_EQ(label->distance(), label->textWidth() - 100 + MarqueeText::endMargin);

    // Room for the whole text: back to the still line at once, and no wait.
    label->resize(static_cast<int>(label->textWidth()) + 2, MarqueeText::stripHeight);
    // The cast drops less than one point and 2 is added, so the label is more than one point wider
    // than its text.
    EXPECT_FALSE(label->isMarqueeActive());
    EXPECT_EQ(label->offset(), 0);
    EXPECT_FALSE(label->isWaiting());
    EXPECT_EQ(label->height(), MarqueeText::stripHeight);
}

TEST_F(MarqueeTextTest, HidingOrDestroyingDuringTheWaitNeverStartsTheSlide)
{
    MarqueeText* hidden = addLabel(10, 10, 120);
    MarqueeText* destroyed = addLabel(10, 40, 120);
    // Made last, so its wait ends after the other two would have.
    MarqueeText* witness = addLabel(10, 70, 120);
    parent.show();
    ASSERT_TRUE(hidden->isWaiting() && destroyed->isWaiting() && witness->isWaiting());

    hidden->hide();
    // Deleting a child also takes it out of its parent, which therefore will not delete it again.
    delete destroyed;
    ASSERT_TRUE(testsupport::waitUntil([&] { return witness->isMarqueeActive(); }));
    EXPECT_FALSE(hidden->isMarqueeActive());
    EXPECT_FALSE(hidden->isWaiting());

    // Shown again, it starts a fresh cycle with the wait.
    hidden->show();
    EXPECT_FALSE(hidden->isMarqueeActive());
    EXPECT_TRUE(hidden->isWaiting());
    EXPECT_TRUE(testsupport::waitUntil([&] { return hidden->isMarqueeActive(); }));
}

TEST_F(MarqueeTextTest, PaintsOnlyInsideItsStrip)
{
    parent.setAutoFillBackground(true);
    MarqueeText* label = addLabel(60, 40, 120);
    parent.show();
    // Waits until the text has moved more than 4 points to the left, so that letters would show
    // beyond the strip's left edge if painting were not clipped.
    ASSERT_TRUE(testsupport::waitUntil([&] { return label->isMarqueeActive() && label->offset() < -4; }));
    const QImage image = parent.grab().toImage();
    const QRect strip = label->geometry();
    // The corner lies outside the label, which starts at 60, 40, and so gives the parent's plain
    // background colour.
    const QRgb background = image.pixel(0, 0);
    int outside = 0;
    int inside = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const bool differs = image.pixel(x, y) != background;
            (strip.contains(x, y) ? inside : outside) += differs ? 1 : 0;
        }
    }
    EXPECT_EQ(outside, 0);
    // Without this check a label that painted nothing at all would pass.
    EXPECT_GT(inside, 0);
}

} // namespace
